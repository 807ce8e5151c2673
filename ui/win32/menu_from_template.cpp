// SPDX-License-Identifier: Apache-2.0
#include "ui/win32/menu_from_template.h"

#include "platform/win32_text.h"

namespace glyphon {

// Fills each popup before hanging it on the bar by its handle; from then on the popup belongs to
// the bar and is destroyed with it. Items carry their command as identifier.
HMENU BuildMenuBar(const MenuTemplate& menu) {
    HMENU bar = CreateMenu();
    for (const MenuPopupTemplate& popup : menu.popups) {
        HMENU items = CreatePopupMenu();
        for (const MenuItemTemplate& item : popup.items) {
            AppendMenuW(items, MF_STRING, static_cast<UINT_PTR>(item.command),
                        Widen(item.text).c_str());
        }
        AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(items), Widen(popup.text).c_str());
    }
    return bar;
}

}  // namespace glyphon
