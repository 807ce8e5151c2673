// SPDX-License-Identifier: Apache-2.0
// Tiny font files made byte by byte for the tests: a TrueType font (of an exact size when asked,
// with chosen names and Kanji), and the things that are not one: an sfnt with CFF outlines, a
// collection, a bitmap-only sfnt, a font cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace glyphon::test {

// One name-table record; the text is UTF-8 (stored as UTF-16 for the Windows and Unicode
// platforms, as bytes for Macintosh).
struct NameEntry {
    uint16_t platform = 3;
    uint16_t encoding = 1;
    uint16_t language = 0x409;
    uint16_t nameId = 1;
    std::string text;
};

// Windows English family (1) and style (2) entries.
std::vector<NameEntry> EnglishNames(const std::string& family, const std::string& style);

struct TinyFontSpec {
    std::vector<NameEntry> names = EnglishNames("Tiny Sans", "Regular");
    int kanji = 0;         // ideographs mapped from U+4E00 on, each to a glyph of its own
    size_t exactSize = 0;  // 0: as small as it comes; else at least TinyTrueTypeMinBytes()
    uint32_t seed = 1;     // the filler bytes of an exact size differ by seed
};

// A TrueType font: glyf and loca with a square glyph for 'A', and the tables FreeType needs.
std::string TinyTrueType(const TinyFontSpec& spec = {});
// The smallest exact size TinyTrueType can be made with the default names and no Kanji.
size_t TinyTrueTypeMinBytes();
// A TrueType font of exactly `size` bytes (at least TinyTrueTypeMinBytes()).
std::string TinyTrueTypeOfSize(size_t size, uint32_t seed = 1);

// An OpenType font with CFF outlines ('OTTO').
std::string TinyCffFont();
// A collection holding one TrueType font ('ttcf').
std::string TinyCollection();
// An sfnt with embedded bitmaps only (EBLC and EBDT, no glyf).
std::string TinyBitmapFont();

}  // namespace glyphon::test
