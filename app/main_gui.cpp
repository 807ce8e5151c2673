// glyphon: the desktop program. It takes no arguments of its own.
#include <QApplication>

#include "app/glyphon_app_gui.h"
#include "ui/app_icon.h"
#include "ui/dialog_font.h"
#include "ui/operator.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Glyphon"));
    // Message boxes and file dialogs speak in the dialogs' font.
    QApplication::setFont(glyphon::DialogFont("Tahoma", 8));
    QApplication::setWindowIcon(glyphon::AppIcon());
    glyphon::CGlyphonApp app(glyphon::SystemOperator());
    app.InitInstance();
    return 0;
}
