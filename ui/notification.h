// SPDX-License-Identifier: Apache-2.0
// The notifications a control sends to its dialog's handlers.
#pragma once

namespace glyphon {

enum class Notification {
    SelectionChange,     // drop-down list: the operator chose an item
    EditChange,          // edit: its text changed, by typing or by the program
    KillFocus,           // edit: it lost the keyboard focus
    Click,               // list view: a mouse click on it (ClickedRow tells the row it hit)
    KeySelect,           // list view: a key moved the selection (SelectedRow tells the row)
    RowSelectionChange,  // list view: the selected row changed, by the operator or the program
};

}  // namespace glyphon
