// SPDX-License-Identifier: Apache-2.0
#include "ui/win32/common_controls.h"

#include <windows.h>

#include <commctrl.h>

namespace glyphon {

// Registers several groups of common control classes in one call, with the structure's size field
// set first because the library checks it.
void RegisterCommonControls() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES | ICC_INTERNET_CLASSES |
                     ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES;
    InitCommonControlsEx(&controls);
}

}  // namespace glyphon
