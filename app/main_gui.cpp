// SPDX-License-Identifier: Apache-2.0
// glyphon: the desktop program. It takes no arguments of its own.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/glyphon_app_gui.h"
#include "ui/operator.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/dialog_font.h"

namespace {

// Qt aborts with a long story when it finds no display; say plainly what to do instead.
bool HaveDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && platform[0] != '\0') {
        return true;  // the caller chose a platform (offscreen, vnc, ...)
    }
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0') {
            return true;
        }
    }
    return false;
}

// The help text has the command line's layout, so that the manual page is made the same way.
constexpr const char* kHelp =
    "Glyphon: TrueType fonts into label printers' flash memory (the desktop program)\n"
    "Usage: glyphon [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "  --version                   Display program version information and exit\n"
    "\n"
    "Opens the main window: compose download files from TrueType fonts in ~/ZEFTTFONT,\n"
    "download them into a printer over USB, LAN, COM1, COM2 or LPT1, divide its flash\n"
    "memory into areas and set its network address for the run. The printer models come\n"
    "from $GLYPHON_INI, else ~/.config/glyphon/Glyphon.ini, else Glyphon.ini beside the\n"
    "program (in the package: /etc/glyphon/Glyphon.ini). It needs a display; without one\n"
    "run it as\n"
    "  xvfb-run -a glyphon\n"
    "Qt's own options (-platform, -style, ...) are passed on to Qt.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("glyphon " GLYPHON_VERSION);
        return 0;
    }
    if (!HaveDisplay()) {
        std::fprintf(stderr,
                     "glyphon: no display found (DISPLAY is not set).\n"
                     "Start it in a desktop session, or under a virtual X server:\n"
                     "    xvfb-run -a %s\n"
                     "The command line glyphon-cli needs no display.\n",
                     argv[0]);
        return 1;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Glyphon"));
    // Message boxes and file dialogs speak in the dialogs' font.
    QApplication::setFont(glyphon::DialogFont("Tahoma", 8));
    QApplication::setWindowIcon(glyphon::AppIcon());
    glyphon::CGlyphonApp app(glyphon::SystemOperator());
    app.InitInstance();
    return 0;
}
