// SPDX-License-Identifier: Apache-2.0
// Turns one of our dialog templates into the in-memory extended dialog template that
// CreateDialogIndirectParamW reads: the same caption, font, size and styles, one item per
// control with its window class and styles. Positions stay in dialog units.
#pragma once

#include <cstdint>
#include <vector>

#include "res/dialog_templates.h"

namespace glyphon {

// The template as 16-bit words, aligned for the API (the vector's storage is).
std::vector<uint16_t> BuildDialogTemplateEx(const DialogTemplate& dialog);

// The window style of `control` (visibility included).
uint32_t ControlWindowStyle(const ControlTemplate& control);

}  // namespace glyphon
