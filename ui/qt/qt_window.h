// SPDX-License-Identifier: Apache-2.0
// The Qt widgets behind a Dialog, for the Qt operator and for tests that act as the operator
// does (typing, clicks, keys); the dialogs themselves reach their controls by identifier only.
#pragma once

#include <QDialog>
#include <QWidget>

#include "ui/qt/dialog_font.h"

namespace glyphon {

class Dialog;
class MenuBar;

// The window of `dialog`.
QDialog* QtWindowOf(const Dialog& dialog);
// The control of `id`, nullptr for an identifier the template does not hold.
QWidget* QtControl(const Dialog& dialog, int id);
template <class Widget>
Widget* QtControlAs(const Dialog& dialog, int id) {
    return qobject_cast<Widget*>(QtControl(dialog, id));
}
// The menu bar of a dialog whose template names a menu, else nullptr.
MenuBar* QtMenuOf(const Dialog& dialog);
// The dialog font's base units the window was laid out in.
DialogBaseUnits QtBaseUnits(const Dialog& dialog);

}  // namespace glyphon
