// SPDX-License-Identifier: Apache-2.0
// A font's sample text drawn from the font file's bytes alone, for the preview below the font
// list: the font never joins the fonts of the system or of the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "types/gray_bitmap.h"

namespace glyphon {

// `text` (UTF-8) drawn in the font of `fontBytes` on a picture of `size`: the letters 0.7 of
// its height, their line centred in it, starting 2 pixels from the left, the characters the
// font lacks left out and the rest trimmed of spaces. An empty picture when FreeType cannot
// use the bytes or the size is empty; paper only when the font has none of the characters.
GrayBitmap DrawFontSample(const std::vector<uint8_t>& fontBytes, const std::string& text,
                          PixelSize size);

}  // namespace glyphon
