// SPDX-License-Identifier: Apache-2.0
// The one font reader that the builder, the Select Files dialog and the command line share:
// whether a file is a TrueType font the printer can take and, when not, why; its names, glyph
// count and Kanji. It reads headers and tables only (no glyph is loaded or drawn), bounds the
// memory it uses, and takes any bytes without harm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "builder/font_source.h"

namespace glyphon {

enum class FontVerdict {
    TrueType,    // an sfnt with TrueType outlines (glyf and loca): the printer takes it
    NotAFont,    // "not a font"
    Collection,  // "a font collection: choose one font"
    PostScript,  // "PostScript (CFF) outlines, not TrueType"
    Bitmap,      // "a bitmap font"
    WebFont,     // a compressed web font (WOFF, WOFF2)
    Damaged,     // "damaged: <reason>"
    Unreadable,  // the file cannot be opened or read
};

struct FontFacts {
    FontVerdict verdict = FontVerdict::NotAFont;
    // Why the printer cannot take it ("not a font", "damaged: ...", ...); empty for TrueType.
    std::string reason;
    // From the name table: the English entries, else the first. Empty when unknown.
    std::string family;
    std::string style;
    int32_t glyphCount = 0;
    // Unicode code points of the CJK Unified Ideographs (U+4E00 to U+9FFF) the font maps.
    int32_t kanjiCount = 0;
    // It has Kanji: mapped ideographs, or a Japanese, Chinese or Korean legacy character map.
    bool holdsKanji = false;

    bool IsTrueType() const { return verdict == FontVerdict::TrueType; }
    // Family and style in one line ("DejaVu Sans Bold"); empty when neither is known.
    std::string Name() const;
};

// Fonts above this size are not read; no download file could hold one anyway.
inline constexpr int64_t kMaxFontBytes = INT32_MAX;

// The font at `path` (a regular file only; a FIFO or device is refused without waiting).
FontFacts ReadFontFile(const std::string& path);
// The font in `source` (a stretch of a download file, or memory).
FontFacts ReadFont(const FontSource& source);

// The reason text of a verdict other than Damaged and Unreadable.
const char* VerdictReason(FontVerdict verdict);

}  // namespace glyphon
