// SPDX-License-Identifier: Apache-2.0
// glyphon.exe: the desktop program on Windows. It takes no arguments of its own; --version and
// --help answer on the console it was started from, if any.
#include <windows.h>

#include <cstring>
#include <exception>
#include <string>

#include "app/glyphon_app_gui.h"
#include "platform/win32_text.h"
#include "ui/operator.h"
#include "ui/win32/common_controls.h"

namespace {

constexpr const char* kHelp =
    "Glyphon: TrueType fonts into label printers' flash memory (the desktop program)\n"
    "Usage: glyphon [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "  --version                   Display program version information and exit\n"
    "\n"
    "Opens the main window: compose download files from TrueType fonts in C:\\ZEFTTFONT,\n"
    "download them into a printer over USB, LAN, COM1, COM2 or LPT1, divide its flash\n"
    "memory into areas and set its network address for the run. The printer models come\n"
    "from %GLYPHON_INI%, else %LOCALAPPDATA%\\glyphon\\Glyphon.ini, else Glyphon.ini beside\n"
    "glyphon.exe.\n";

// A program of the windows subsystem has no console of its own: it writes where its output
// was sent, else to the console it was started from, if any.
void Say(const char* text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    bool attached = false;
    if ((out == nullptr || out == INVALID_HANDLE_VALUE) &&
        AttachConsole(ATTACH_PARENT_PROCESS) != FALSE) {
        attached = true;
        out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    }
    if (out != nullptr && out != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(out, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
        if (attached) {
            CloseHandle(out);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        Say(kHelp);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        Say("glyphon " GLYPHON_VERSION "\n");
        return 0;
    }
    glyphon::RegisterCommonControls();
    try {
        glyphon::CGlyphonApp app(glyphon::SystemOperator());
        app.InitInstance();
    } catch (const std::exception& error) {
        // Whatever escaped the dialogs is said before the program ends, never swallowed.
        const std::wstring text = glyphon::Widen(error.what());
        MessageBoxW(nullptr, text.c_str(), L"Glyphon", MB_ICONERROR | MB_OK | MB_TASKMODAL);
        return 1;
    }
    return 0;
}
