// SPDX-License-Identifier: Apache-2.0
// The window tests' input on the Qt backend's widgets, for tests that need more than the
// identifiers give: typing and keys, clicks on list rows, and how much room a text has.
#pragma once

#include <QString>

#include "gui/gui_test_support.h"
#include "ui/qt/qt_window.h"

class QWidget;

namespace glyphon::test {

void ShowActive(QWidget& window);
// A mouse click in the middle of a widget (the press moves the focus as a real one does).
void Click(QWidget* widget);
void PressKey(QWidget* widget, int key, const QString& text = {});
void TypeText(QWidget* widget, const QString& text);
// A mouse click on row `row` of a list view, or below its rows for -1; false when the list or
// the row is not there.
bool ClickListRow(Dialog& dialog, int id, int row);
// Pixels by which the text of a label or a one-line edit runs past the room its widget has for
// it, in the widget's own font: 0 or less when the whole text shows.
int TextOverflow(const QWidget* widget);

}  // namespace glyphon::test
