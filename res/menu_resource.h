// SPDX-License-Identifier: Apache-2.0
// Menu resources as plain data: popups in bar order, each with its items and their commands.
#pragma once

#include <span>

#include "res/resource_ids.h"

namespace glyphon {

struct MenuItemTemplate {
    const char* text;  // "&" marks the mnemonic
    int command;
};

struct MenuPopupTemplate {
    const char* text;
    std::span<const MenuItemTemplate> items;
};

struct MenuTemplate {
    int id;
    std::span<const MenuPopupTemplate> popups;  // position 0, 1, 2... on the menu bar
};

// The menu with resource identifier `id`, or nullptr.
const MenuTemplate* FindMenuTemplate(int id);

}  // namespace glyphon
