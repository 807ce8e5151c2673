// SPDX-License-Identifier: Apache-2.0
#include "ui/win32/app_icon_image.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "res/app_icon.h"

namespace glyphon {
namespace {

// Reads image text of the form the icon data uses: a header "width height colours 1", one
// line per colour ("k c #RRGGBB" or "k c None"), then one line of keys per row.
IconImage ReadImage(const char* const* lines) {
    int width = 0;
    int height = 0;
    int colours = 0;
    int keyLength = 0;
    if (std::sscanf(lines[0], "%d %d %d %d", &width, &height, &colours, &keyLength) != 4 ||
        width <= 0 || width != height || keyLength != 1 || colours <= 0) {
        return {};
    }
    std::map<char, uint32_t> palette;
    for (int i = 1; i <= colours; ++i) {
        const std::string line = lines[i];
        if (line.size() < 5 || line.compare(1, 3, " c ") != 0) {
            return {};
        }
        const std::string value = line.substr(4);
        uint32_t pixel = 0;  // transparent
        if (value != "None") {
            unsigned rgb = 0;
            if (value.size() != 7 || std::sscanf(value.c_str(), "#%6x", &rgb) != 1) {
                return {};
            }
            pixel = 0xFF000000u | rgb;
        }
        palette[line[0]] = pixel;
    }
    IconImage image;
    image.size = width;
    image.pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const char* row = lines[1 + colours + y];
        if (std::strlen(row) != static_cast<std::size_t>(width)) {
            return {};
        }
        for (int x = 0; x < width; ++x) {
            const auto it = palette.find(row[x]);
            if (it == palette.end()) {
                return {};
            }
            image.pixels.push_back(it->second);
        }
    }
    return image;
}

}  // namespace

IconImage AppIconImage(int size) {
    if (size == 16) {
        return ReadImage(kAppIconSmallXpm);
    }
    if (size == 32) {
        return ReadImage(kAppIconXpm);
    }
    return {};
}

}  // namespace glyphon
