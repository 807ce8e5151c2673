// SPDX-License-Identifier: Apache-2.0
// A dialog's menu bar built from a menu resource. Items are greyed by command, popups by
// their position on the bar; choosing an item sends its command to the dialog.
#pragma once

#include <QMenuBar>
#include <functional>
#include <map>
#include <vector>

#include "res/menu_resource.h"

class QAction;
class QMenu;

namespace glyphon {

class MenuBar : public QMenuBar {
    Q_OBJECT
  public:
    MenuBar(const MenuTemplate& menu, std::function<void(int)> sendCommand,
            QWidget* parent = nullptr);

    void EnableCommand(int command, bool enable);
    bool IsCommandEnabled(int command) const;
    void EnablePopup(int position, bool enable);
    bool IsPopupEnabled(int position) const;
    int PopupCount() const { return static_cast<int>(popups_.size()); }
    // Chooses the item of `command` as the operator would; nothing when it is greyed.
    void Choose(int command);
    // Draws the bar again after its states changed.
    void Redraw();

  private:
    std::vector<QMenu*> popups_;
    std::map<int, QAction*> items_;
};

}  // namespace glyphon
