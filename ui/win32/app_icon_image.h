// SPDX-License-Identifier: Apache-2.0
// The application icon's pixels from its image data (res/app_icon), for the window's icons and
// for the icon file the program's resources carry.
#pragma once

#include <cstdint>
#include <vector>

namespace glyphon {

struct IconImage {
    int size = 0;                  // width and height
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, row by row from the top
};

// The icon drawn for `size` 16 or 32; an empty image for data that does not read.
IconImage AppIconImage(int size);

}  // namespace glyphon
