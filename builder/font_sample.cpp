// SPDX-License-Identifier: Apache-2.0
#include "builder/font_sample.h"

#include <algorithm>
#include <cmath>

#include "builder/freetype_face.h"

namespace glyphon {
namespace {

// The code points of a UTF-8 text; a malformed byte stands for itself and is then not drawn.
std::vector<uint32_t> CodePoints(const std::string& text) {
    std::vector<uint32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = 1;
        uint32_t point = lead;
        if (lead >= 0xF0 && lead < 0xF8) {
            length = 4;
            point = lead & 0x07u;
        } else if (lead >= 0xE0) {
            length = 3;
            point = lead & 0x0Fu;
        } else if (lead >= 0xC0) {
            length = 2;
            point = lead & 0x1Fu;
        }
        if (length > 1 && i + static_cast<std::size_t>(length) <= text.size()) {
            for (int k = 1; k < length; ++k) {
                point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
            }
        } else {
            length = 1;
            point = lead >= 0x80 ? 0 : lead;
        }
        points.push_back(point);
        i += static_cast<std::size_t>(length);
    }
    return points;
}

// Lays the glyph's coverage onto the picture at (left, top), keeping the darker of the two.
void Blit(const FT_Bitmap& glyph, int left, int top, GrayBitmap& picture) {
    for (unsigned row = 0; row < glyph.rows; ++row) {
        const int y = top + static_cast<int>(row);
        if (y < 0 || y >= picture.height) {
            continue;
        }
        const unsigned char* line = glyph.buffer + static_cast<std::ptrdiff_t>(row) * glyph.pitch;
        for (unsigned column = 0; column < glyph.width; ++column) {
            const int x = left + static_cast<int>(column);
            if (x < 0 || x >= picture.width) {
                continue;
            }
            uint8_t& ink =
                picture.ink[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                            static_cast<std::size_t>(x)];
            ink = std::max(ink, line[column]);
        }
    }
}

}  // namespace

GrayBitmap DrawFontSample(const std::vector<uint8_t>& fontBytes, const std::string& text,
                          PixelSize size) {
    if (size.width <= 0 || size.height <= 0) {
        return {};
    }
    if (fontBytes.empty()) {
        return {};
    }
    const FreeTypeFace sample(FontSource::Memory(fontBytes.data(), fontBytes.size()));
    const FT_Face face = sample.face();
    if (face == nullptr || !FT_IS_SCALABLE(face)) {
        return {};
    }
    const auto pixels = static_cast<FT_UInt>(std::lround(size.height * 0.7));
    if (pixels == 0 || FT_Set_Pixel_Sizes(face, 0, pixels) != 0) {
        return {};
    }
    // The characters the font has, spaces kept between them but not around them.
    std::vector<FT_UInt> glyphs;
    std::size_t spacesPending = 0;
    const FT_UInt space = FT_Get_Char_Index(face, ' ');
    for (const uint32_t point : CodePoints(text)) {
        if (point == ' ') {
            ++spacesPending;
            continue;
        }
        const FT_UInt glyph = point == 0 ? 0 : FT_Get_Char_Index(face, point);
        if (glyph == 0) {
            continue;
        }
        if (!glyphs.empty()) {
            glyphs.insert(glyphs.end(), spacesPending, space);
        }
        spacesPending = 0;
        glyphs.push_back(glyph);
    }

    GrayBitmap picture;
    picture.width = size.width;
    picture.height = size.height;
    picture.ink.assign(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height),
                       0);
    // The line's middle in the picture's middle: the baseline below it by half of the
    // ascender less the descender's depth (26.6 fixed point, the descender negative).
    const double ascent = static_cast<double>(face->size->metrics.ascender) / 64.0;
    const double descent = -static_cast<double>(face->size->metrics.descender) / 64.0;
    const int baseline = static_cast<int>(std::lround((size.height + ascent - descent) / 2));
    FT_Pos pen = 2 * 64;  // 26.6
    for (const FT_UInt glyph : glyphs) {
        if (pen / 64 >= size.width) {
            break;  // the rest lies beyond the picture
        }
        // A space the font lacks (glyph 0 here) leaves its missing glyph's width of paper.
        if (FT_Load_Glyph(face, glyph, FT_LOAD_RENDER) != 0) {
            continue;
        }
        const FT_GlyphSlot slot = face->glyph;
        if (slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && glyph != 0) {
            Blit(slot->bitmap, static_cast<int>(pen / 64) + slot->bitmap_left,
                 baseline - slot->bitmap_top, picture);
        }
        pen += slot->advance.x;
    }
    return picture;
}

}  // namespace glyphon
