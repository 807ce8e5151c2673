// SPDX-License-Identifier: Apache-2.0
// A picture of gray levels, row by row from the top: 0 is paper, 255 full ink. Font samples
// are drawn into one and shown by whichever window system the program runs on.
#pragma once

#include <cstdint>
#include <vector>

namespace glyphon {

struct PixelSize {
    int width = 0;
    int height = 0;
};

struct GrayBitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> ink;  // width * height levels

    bool Empty() const { return width <= 0 || height <= 0; }
    uint8_t At(int x, int y) const {
        return ink[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)];
    }
};

}  // namespace glyphon
