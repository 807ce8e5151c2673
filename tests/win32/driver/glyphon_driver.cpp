// SPDX-License-Identifier: Apache-2.0
// Drives a running glyphon.exe from outside, as an operator would, through window messages to
// its windows (found by caption and by control identifier): answers the working folder
// question, opens a download file through File > Open..., chooses LAN, downloads, confirms, and
// waits for the final message, which it prints. Exits 0 when that message is "COMPLETED".
//   glyphon_driver.exe DOWNLOAD-FILE
// Used by tools/test-windows-gui.sh under wine; not part of the program.
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "res/resource_ids.h"

namespace {

using glyphon::kCmdFileOpen;
using glyphon::kIdDevice;
using glyphon::kIdDownload;
using glyphon::kIdFileName;

constexpr DWORD kStepLimitMs = 30000;
constexpr DWORD kDownloadLimitMs = 120000;

std::wstring Widen(const std::string& text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), length);
    wide.resize(wide.size() - 1);
    return wide;
}

std::string Narrow(const std::wstring& text) {
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, narrow.data(), length, nullptr, nullptr);
    narrow.resize(narrow.size() - 1);
    return narrow;
}

std::string TextOf(HWND window) {
    wchar_t text[1024] = {};
    SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_BLOCK, 5000,
                        nullptr);
    return Narrow(text);
}

std::string ClassOf(HWND window) {
    wchar_t name[128] = {};
    GetClassNameW(window, name, 128);
    return Narrow(name);
}

// The visible top-level dialogs of other processes with caption `caption`.
std::vector<HWND> Dialogs(const std::string& caption) {
    struct Search {
        std::string caption;
        std::vector<HWND> found;
    } search{caption, {}};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (process != GetCurrentProcessId() && IsWindowVisible(window) &&
                ClassOf(window) == "#32770" && TextOf(window) == s.caption) {
                s.found.push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Waits until `find` returns a window; nullptr at the limit.
HWND WaitFor(const std::function<HWND()>& find, DWORD limitMs) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < limitMs) {
        if (HWND window = find()) {
            return window;
        }
        Sleep(100);
    }
    return nullptr;
}

// The text of a message box: its static texts that are not empty (the icon is a static too).
std::string BoxText(HWND box) {
    std::string text;
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (ClassOf(child) == "Static") {
            const std::string part = TextOf(child);
            if (!part.empty()) {
                text += text.empty() ? part : "\n" + part;
            }
        }
    }
    return text;
}

// A message box captioned "Glyphon" (not the main window, which has a Download button).
HWND FindBox() {
    for (HWND window : Dialogs("Glyphon")) {
        if (GetDlgItem(window, kIdDownload) == nullptr) {
            return window;
        }
    }
    return nullptr;
}

HWND FindMain() {
    for (HWND window : Dialogs("Glyphon")) {
        if (GetDlgItem(window, kIdDownload) != nullptr) {
            return window;
        }
    }
    return nullptr;
}

void Press(HWND dialog, int button) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
}

// Waits for a box, checks its text and answers OK.
bool AnswerBox(const std::string& expected, DWORD limitMs) {
    HWND box = WaitFor(FindBox, limitMs);
    if (box == nullptr) {
        std::fprintf(stderr, "no message box came (waited for \"%s\")\n", expected.c_str());
        return false;
    }
    Sleep(200);  // the box has its text once it is shown
    const std::string text = BoxText(box);
    std::printf("box: %s\n", text.c_str());
    std::fflush(stdout);
    Press(box, IDOK);
    WaitFor([box]() -> HWND { return IsWindow(box) && IsWindowVisible(box) ? nullptr : box; },
            kStepLimitMs);
    if (text != expected) {
        std::fprintf(stderr, "expected \"%s\"\n", expected.c_str());
        return false;
    }
    return true;
}

bool Run(const std::string& downloadFile) {
    // The working folder is missing: the program asks to create it.
    if (!AnswerBox("Create \"C:\\ZEFTTFONT\" folder ?", kStepLimitMs)) {
        return false;
    }
    HWND main = WaitFor(FindMain, kStepLimitMs);
    if (main == nullptr) {
        std::fprintf(stderr, "the main window did not come\n");
        return false;
    }
    std::puts("main window: Glyphon");

    // File > Open..., the file's path typed into the file dialog.
    PostMessageW(main, WM_COMMAND, MAKEWPARAM(kCmdFileOpen, 0), 0);
    HWND open = WaitFor(
        [main]() -> HWND {
            for (HWND window : Dialogs("Open")) {
                return window;
            }
            (void)main;
            return nullptr;
        },
        kStepLimitMs);
    if (open == nullptr) {
        std::fprintf(stderr, "the file dialog did not come\n");
        return false;
    }
    Sleep(500);
    constexpr int kFileNameCombo = 0x47c;  // the file dialog's file name field
    constexpr int kFileNameEdit = 0x480;
    HWND name = GetDlgItem(open, kFileNameCombo);
    if (name == nullptr) {
        name = GetDlgItem(open, kFileNameEdit);
    }
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Widen(downloadFile).c_str()));
    Press(open, IDOK);
    if (WaitFor(
            [main]() -> HWND {
                return TextOf(GetDlgItem(main, kIdFileName)).empty() ? nullptr : main;
            },
            kStepLimitMs) == nullptr) {
        std::fprintf(stderr, "no file was opened\n");
        return false;
    }
    std::printf("file: %s\n", TextOf(GetDlgItem(main, kIdFileName)).c_str());

    // LAN, as the operator chooses it in the list.
    HWND device = GetDlgItem(main, kIdDevice);
    const auto lan = SendMessageW(device, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                  reinterpret_cast<LPARAM>(L"LAN"));
    SendMessageW(device, CB_SETCURSEL, static_cast<WPARAM>(lan), 0);
    SendMessageW(main, WM_COMMAND, MAKEWPARAM(kIdDevice, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(device));
    std::printf("device: %s\n", TextOf(device).c_str());

    Press(main, kIdDownload);
    HWND confirm = WaitFor(FindBox, kStepLimitMs);
    if (confirm == nullptr) {
        std::fprintf(stderr, "the download was not confirmed\n");
        return false;
    }
    Sleep(200);
    std::printf("box: %s\n", BoxText(confirm).c_str());
    Press(confirm, IDOK);
    WaitFor([confirm]() -> HWND { return IsWindow(confirm) ? nullptr : confirm; }, kStepLimitMs);
    const bool completed = AnswerBox("COMPLETED", kDownloadLimitMs);

    // Exit ends the program.
    Press(main, glyphon::kIdCancel);
    return completed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: glyphon_driver DOWNLOAD-FILE\n");
        return 2;
    }
    return Run(argv[1]) ? 0 : 1;
}
