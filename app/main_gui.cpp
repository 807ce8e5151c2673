// glyphon: the desktop program. It takes no arguments of its own.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/glyphon_app_gui.h"
#include "ui/app_icon.h"
#include "ui/dialog_font.h"
#include "ui/operator.h"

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

}  // namespace

int main(int argc, char** argv) {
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
