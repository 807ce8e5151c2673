// SPDX-License-Identifier: Apache-2.0
#include "ui/qt/menu_bar.h"

#include <QAction>
#include <QMenu>
#include <utility>

namespace glyphon {

// The bar turns a menu template into Qt menus and keeps two lookups: popups by position and item
// actions by command. An action's triggered signal calls the given function with the item's
// command, whether a click or Choose set it off. Greying a popup leaves its items' own states
// alone, so Choose checks both.
MenuBar::MenuBar(const MenuTemplate& menu, std::function<void(int)> sendCommand, QWidget* parent)
    : QMenuBar(parent) {
    // Keeps the bar inside the window, where the dialog sets its place and height, instead of in a
    // desktop-wide menu.
    setNativeMenuBar(false);
    for (const MenuPopupTemplate& popup : menu.popups) {
        QMenu* popupMenu = addMenu(QString::fromUtf8(popup.text));
        popups_.push_back(popupMenu);
        for (const MenuItemTemplate& item : popup.items) {
            QAction* action = popupMenu->addAction(QString::fromUtf8(item.text));
            const int command = item.command;
            connect(action, &QAction::triggered, this,
                    [sendCommand, command] { sendCommand(command); });
            // Should two items share a command, the later one is the one found here.
            items_[command] = action;
        }
    }
}

void MenuBar::EnableCommand(int command, bool enable) {
    if (auto it = items_.find(command); it != items_.end()) {
        it->second->setEnabled(enable);
    }
}

bool MenuBar::IsCommandEnabled(int command) const {
    const auto it = items_.find(command);
    return it != items_.end() && it->second->isEnabled();
}

void MenuBar::EnablePopup(int position, bool enable) {
    if (position >= 0 && position < PopupCount()) {
        popups_[static_cast<std::size_t>(position)]->menuAction()->setEnabled(enable);
    }
}

bool MenuBar::IsPopupEnabled(int position) const {
    return position >= 0 && position < PopupCount() &&
           popups_[static_cast<std::size_t>(position)]->menuAction()->isEnabled();
}

// The command runs before this returns, since trigger calls the connected function directly.
void MenuBar::Choose(int command) {
    const auto it = items_.find(command);
    if (it == items_.end() || !it->second->isEnabled()) {
        return;
    }
    // A greyed popup hides all of its items from the operator.
    for (std::size_t i = 0; i < popups_.size(); ++i) {
        if (popups_[i]->actions().contains(it->second) && !IsPopupEnabled(static_cast<int>(i))) {
            return;
        }
    }
    it->second->trigger();
}

void MenuBar::Redraw() {
    update();
}

}  // namespace glyphon
