// SPDX-License-Identifier: Apache-2.0
#include "res/menu_resource.h"

namespace glyphon {
namespace {

// Holds the program's single menu as constant tables nested by span, items inside popups inside
// the menu, so that FindMenuTemplate can hand out a pointer to static data that the caller never
// frees.
constexpr MenuItemTemplate kFileItems[] = {{"&Open...", kCmdFileOpen}};
constexpr MenuItemTemplate kToolItems[] = {{"&Select Files...", kCmdSelectFiles},
                                           {"&Change Blocks...", kCmdChangeBlocks}};
constexpr MenuItemTemplate kHelpItems[] = {{"&About...", kCmdAbout}};

constexpr MenuPopupTemplate kMainPopups[] = {
    {"&File", kFileItems},
    {"&Tool", kToolItems},
    {"&Help", kHelpItems},
};

constexpr MenuTemplate kMainMenu{kIdrMainMenu, kMainPopups};

}  // namespace

const MenuTemplate* FindMenuTemplate(int id) {
    return id == kMainMenu.id ? &kMainMenu : nullptr;
}

}  // namespace glyphon
