// SPDX-License-Identifier: Apache-2.0
#include "ui/qt/qt_window.h"

#include "ui/dialog.h"
#include "ui/qt/qt_dialog_window.h"

namespace glyphon {
namespace {

QtDialogWindow& QtWindow(const Dialog& dialog) {
    // Every window of this build is the Qt backend's (MakeDialogWindow).
    return static_cast<QtDialogWindow&>(dialog.Window());
}

}  // namespace

QDialog* QtWindowOf(const Dialog& dialog) {
    return &QtWindow(dialog);
}

QWidget* QtControl(const Dialog& dialog, int id) {
    return QtWindow(dialog).Control(id);
}

MenuBar* QtMenuOf(const Dialog& dialog) {
    return QtWindow(dialog).Menu();
}

DialogBaseUnits QtBaseUnits(const Dialog& dialog) {
    return QtWindow(dialog).BaseUnits();
}

}  // namespace glyphon
