// SPDX-License-Identifier: Apache-2.0
// A Win32 menu bar from our menu resource: one popup per entry, its items by command.
#pragma once

#include <windows.h>

#include "res/menu_resource.h"

namespace glyphon {

// The bar; the caller owns it (a window it is set on destroys it with itself).
HMENU BuildMenuBar(const MenuTemplate& menu);

}  // namespace glyphon
