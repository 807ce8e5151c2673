// SPDX-License-Identifier: Apache-2.0
// The desktop program's start, up to its main window on the screen, and no further: the same
// start-up as glyphon (fonts, settings, printer list, the main dialog built from its template),
// with an operator that ends the main dialog as soon as it is exposed. Timed by
// bench/bench_gui_start.sh beside bench_bare_qt_dialog.
#include <QApplication>
#include <QWindow>

#include "app/glyphon_app_gui.h"
#include "ui/dialog.h"
#include "ui/operator.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/dialog_font.h"
#include "ui/qt/qt_window.h"

namespace {

class ShowOnlyOperator final : public glyphon::Operator {
  public:
    glyphon::MessageAnswer ShowMessage(glyphon::Dialog* owner, const std::string& text,
                                       glyphon::MessageIcon icon, glyphon::MessageButtons buttons,
                                       const std::string& details) override {
        return glyphon::SystemOperator().ShowMessage(owner, text, icon, buttons, details);
    }
    std::optional<std::string> OpenFile(glyphon::Dialog*,
                                        const glyphon::FileDialogRequest&) override {
        return std::nullopt;
    }
    std::optional<std::string> SaveFile(glyphon::Dialog*,
                                        const glyphon::FileDialogRequest&) override {
        return std::nullopt;
    }
    int RunModal(glyphon::Dialog& dialog) override {
        dialog.Create();
        if (dialog.IsEnded()) {
            return dialog.Result();
        }
        QDialog& window = *glyphon::QtWindowOf(dialog);
        window.show();
        while (window.windowHandle() == nullptr || !window.windowHandle()->isExposed()) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        QApplication::processEvents();  // the first paint
        dialog.EndDialog(glyphon::kIdCancel);
        return dialog.Result();
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Glyphon"));
    QApplication::setFont(glyphon::DialogFont("Tahoma", 8));
    QApplication::setWindowIcon(glyphon::AppIcon());
    ShowOnlyOperator op;
    glyphon::CGlyphonApp app(op);
    app.InitInstance();
    return 0;
}
