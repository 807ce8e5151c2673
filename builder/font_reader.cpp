// SPDX-License-Identifier: Apache-2.0
#include "builder/font_reader.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_FONT_FORMATS_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "builder/freetype_face.h"
#include "platform/file_io.h"

namespace glyphon {
namespace {

// Names are shown in one line of a dialog or a terminal.
constexpr size_t kMaxNameCodePoints = 128;
constexpr uint32_t kFirstKanji = 0x4E00;
constexpr uint32_t kLastKanji = 0x9FFF;

// ---- FreeType's error texts, from its own list ----------------------------------------------

struct ErrorText {
    int code;
    const char* text;
};

// clang-format off
#undef FTERRORS_H_
// The errors header expands to one FT_ERRORDEF per error between the start and end macros, so
// including it below fills kErrorTexts. Undefining its guard lets it expand here even if an
// earlier include has already read it.
#define FT_ERRORDEF(e, v, s) {v, s},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST {0, nullptr}};
constexpr ErrorText kErrorTexts[] =
#include FT_ERRORS_H
    // clang-format on

    std::string FreeTypeReason(FT_Error error) {
    // FreeType may carry a module number in the high bits of an error; the base part is what the
    // list's values are matched against.
    const int base = FT_ERROR_BASE(error);
    for (const ErrorText& entry : kErrorTexts) {
        // The entry that ends the list has code 0 and no text; without the null test it could be
        // turned into a string from a null pointer.
        if (entry.text != nullptr && entry.code == base) {
            return entry.text;
        }
    }
    return "FreeType error " + std::to_string(error);
}

// ---- names ---------------------------------------------------------------------------------

void AppendUtf8(std::string& out, uint32_t code) {
    // Picks the shortest form for the value: U+00E9 takes two bytes, 0xC0 | 3 = 0xC3 and 0x80 |
    // 0x29 = 0xA9. Surrogates and values above 0x10FFFF are not checked here, so the caller must
    // replace them first, as DecodeName does.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Decides which branch of DecodeName reads the bytes. Microsoft names in other encodings, such as
// the legacy East Asian ones, are not counted as UTF-16 and go byte by byte.
bool IsUtf16(const FT_SfntName& name) {
    return name.platform_id == TT_PLATFORM_APPLE_UNICODE ||
           (name.platform_id == TT_PLATFORM_MICROSOFT &&
            (name.encoding_id == TT_MS_ID_SYMBOL_CS || name.encoding_id == TT_MS_ID_UNICODE_CS ||
             name.encoding_id == TT_MS_ID_UCS_4));
}

// The name as UTF-8 on one line: control characters become spaces, surrogates that do not pair
// and code points beyond Unicode become '?', and the text stops after kMaxNameCodePoints.
std::string DecodeName(const FT_SfntName& name) {
    std::string out;
    size_t codePoints = 0;
    const auto push = [&](uint32_t code) {
        if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0)) {
            code = ' ';
        } else if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            code = '?';
        }
        AppendUtf8(out, code);
        // Counts code points and not bytes, so a surrogate pair uses up one of the 128 and the
        // text is never cut inside a UTF-8 sequence.
        ++codePoints;
    };
    if (IsUtf16(name)) {
        // Units are big-endian pairs of bytes; an odd byte at the end is dropped.
        for (FT_UInt i = 0; i + 1 < name.string_len && codePoints < kMaxNameCodePoints; i += 2) {
            uint32_t unit = (static_cast<uint32_t>(name.string[i]) << 8) | name.string[i + 1];
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < name.string_len) {
                const uint32_t low =
                    (static_cast<uint32_t>(name.string[i + 2]) << 8) | name.string[i + 3];
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // For example, D842 DFB7 gives 0x10000 + (0x42 << 10) + 0x3B7 = 0x20BB7. The
                    // extra step of 2 skips the low half. When the second unit is no low
                    // surrogate, the first is pushed alone, becoming '?', and the second is read
                    // by itself on the next turn.
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    i += 2;
                }
            }
            push(unit);
        }
    } else {
        // Single-byte and legacy encodings: their ASCII part is kept, the rest shown as '?'.
        for (FT_UInt i = 0; i < name.string_len && codePoints < kMaxNameCodePoints; ++i) {
            const uint8_t byte = name.string[i];
            // Zero bytes are dropped without counting towards the limit.
            if (byte != 0) {
                push(byte < 0x80 ? byte : '?');
            }
        }
    }
    // Trims both ends, including spaces that were control characters. A name of nothing but spaces
    // comes back empty, which TableName takes as no name at all.
    const size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// Lower is better: Windows English (US first), Macintosh English, Unicode platform, the rest.
int EnglishRank(const FT_SfntName& name) {
    if (name.platform_id == TT_PLATFORM_MICROSOFT) {
        if (name.language_id == TT_MS_LANGID_ENGLISH_UNITED_STATES) {
            return 0;
        }
        // The low ten bits of a Windows language ID are the primary language, and 9 is English:
        // British English, 0x0809, gives 0x0809 & 0x3FF = 0x009.
        if ((name.language_id & 0x3FF) == 0x09) {
            return 1;
        }
    }
    if (name.platform_id == TT_PLATFORM_MACINTOSH && name.language_id == TT_MAC_LANGID_ENGLISH) {
        return 2;
    }
    if (name.platform_id == TT_PLATFORM_APPLE_UNICODE) {
        return 3;
    }
    return 4;
}

// Entry `nameId` of the name table: the best English one, else the first; nothing if none.
std::optional<std::string> TableName(FT_Face face, FT_UShort nameId) {
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    std::optional<std::string> best;
    // One worse than the worst rank, so that an entry of any rank can be the first one taken.
    int bestRank = 5;
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName name{};
        if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != nameId) {
            continue;
        }
        const int rank = EnglishRank(name);
        // The strict comparison keeps the earlier of two entries with equal rank. The rank is
        // lowered only for a name with visible text, so a blank US English entry does not shut out
        // a usable one of a worse rank.
        if (rank < bestRank) {
            std::string text = DecodeName(name);
            if (!text.empty()) {
                best = std::move(text);
                bestRank = rank;
            }
        }
    }
    return best;
}

// Wraps a plain C string as a name record so that DecodeName applies the same one-line rules to
// it. Each byte of 0x80 or above becomes a '?' of its own; null gives an empty string.
std::string Clean(const char* text) {
    if (text == nullptr) {
        return {};
    }
    FT_SfntName name{};
    // Needed because a zeroed record has platform 0, Apple Unicode, and its bytes would then be
    // read as UTF-16.
    name.platform_id = TT_PLATFORM_MACINTOSH;
    name.string = reinterpret_cast<FT_Byte*>(const_cast<char*>(text));
    name.string_len = static_cast<FT_UInt>(std::min<size_t>(std::strlen(text), 1024));
    return DecodeName(name);
}

// Family and style fall back separately: an sfnt whose table has only a usable family still takes
// its style from FreeType's face.
void ReadNames(FT_Face face, FontFacts& facts) {
    if (FT_IS_SFNT(face)) {
        facts.family = TableName(face, TT_NAME_ID_FONT_FAMILY).value_or(Clean(face->family_name));
        facts.style = TableName(face, TT_NAME_ID_FONT_SUBFAMILY).value_or(Clean(face->style_name));
    } else {
        facts.family = Clean(face->family_name);
        facts.style = Clean(face->style_name);
    }
}

// ---- Kanji ---------------------------------------------------------------------------------

void ReadKanji(FT_Face face, FontFacts& facts) {
    // A legacy East Asian map sets the flag by itself and adds nothing to kanjiCount, so
    // holdsKanji can be true with a count of 0.
    for (int i = 0; i < face->num_charmaps; ++i) {
        const FT_Encoding encoding = face->charmaps[i]->encoding;
        if (encoding == FT_ENCODING_SJIS || encoding == FT_ENCODING_PRC ||
            encoding == FT_ENCODING_BIG5 || encoding == FT_ENCODING_WANSUNG ||
            encoding == FT_ENCODING_JOHAB) {
            facts.holdsKanji = true;
        }
    }
    // FT_Get_Next_Char walks the selected map, so the Unicode one must be chosen first. Without it
    // the count stays 0 and only the legacy maps decide.
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
        return;
    }
    // Walks the mapped code points of the range only: at most one step per ideograph.
    FT_UInt glyph = 0;
    // The call returns the next mapped code after the one given, so the walk starts one below the
    // range to include U+4E00 itself. A glyph of 0 means the map has no more codes.
    FT_ULong code = FT_Get_Next_Char(face, kFirstKanji - 1, &glyph);
    while (glyph != 0 && code <= kLastKanji) {
        ++facts.kanjiCount;
        code = FT_Get_Next_Char(face, code, &glyph);
    }
    facts.holdsKanji = facts.holdsKanji || facts.kanjiCount > 0;
}

void ReadFace(FT_Face face, FontFacts& facts) {
    ReadNames(face, facts);
    // FT_Long can be wider than 32 bits, so the count is clamped before it is narrowed.
    facts.glyphCount = static_cast<int32_t>(std::clamp<FT_Long>(face->num_glyphs, 0, INT32_MAX));
    ReadKanji(face, facts);
}

// Builds facts with no names and zero counts; callers that have an open face add those with
// ReadFace afterwards. An empty `reason` selects the standard text of the verdict.
FontFacts Verdict(FontVerdict verdict, std::string reason = {}) {
    FontFacts facts;
    facts.verdict = verdict;
    facts.reason = reason.empty() ? VerdictReason(verdict) : std::move(reason);
    return facts;
}

// A file that is not an sfnt: FreeType knows the other formats.
FontFacts ReadOtherFormat(const FontSource& source) {
    const FreeTypeFace face(source);
    if (face.face() == nullptr) {
        return Verdict(FontVerdict::NotAFont);
    }
    const std::string format = FT_Get_Font_Format(face.face());
    FontVerdict verdict = FontVerdict::NotAFont;
    // Scalability is tested before the format name, so a face without outlines is a bitmap font
    // whatever its format. A scalable face of a format not listed stays NotAFont, though its names
    // and counts are still filled in.
    if (!FT_IS_SCALABLE(face.face())) {
        verdict = FontVerdict::Bitmap;
    } else if (format == "Type 1" || format == "CID Type 1" || format == "CFF" ||
               format == "Type 42") {
        verdict = FontVerdict::PostScript;
    }
    FontFacts facts = Verdict(verdict);
    ReadFace(face.face(), facts);
    return facts;
}

constexpr uint32_t kTrueTypeVersion = 0x00010000;

// Asked only when glyf or loca is missing: a font with both outlines and embedded bitmaps stays
// TrueType.
bool HasBitmaps(const SfntDirectory& directory) {
    for (const auto& tag : {SfntTag("EBDT"), SfntTag("CBDT"), SfntTag("sbix"), SfntTag("bdat")}) {
        if (directory.Has(tag)) {
            return true;
        }
    }
    return false;
}

}  // namespace

const char* VerdictReason(FontVerdict verdict) {
    switch (verdict) {
        case FontVerdict::TrueType:
            return "";
        case FontVerdict::NotAFont:
            return "not a font";
        case FontVerdict::Collection:
            return "a font collection: choose one font";
        case FontVerdict::PostScript:
            return "PostScript (CFF) outlines, not TrueType";
        case FontVerdict::Bitmap:
            return "a bitmap font";
        case FontVerdict::WebFont:
            return "a compressed web font (WOFF), not TrueType";
        case FontVerdict::Damaged:
            return "damaged";
        case FontVerdict::Unreadable:
            return "unreadable";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so compilers
    // that check enum switches can point out a verdict added without a text.
    return "";
}

std::string FontFacts::Name() const {
    // With one part missing, the sum is just the other part, without a stray space.
    if (family.empty() || style.empty()) {
        return family + style;
    }
    return family + " " + style;
}

// Goes from cheap tests to costly ones: the size, the version tag, the table directory, and
// FreeType only for what these leave open. A verdict reached before FreeType opens the font
// carries no names or counts.
FontFacts ReadFont(const FontSource& source) {
    if (source.Size() > kMaxFontBytes) {
        return Verdict(FontVerdict::NotAFont, "too large for a font");
    }
    const SfntDirectory directory = ReadSfntDirectory(source);
    switch (directory.version) {
        case SfntTag("ttcf"):
            return Verdict(FontVerdict::Collection);
        case SfntTag("wOFF"):
        case SfntTag("wOF2"):
            return Verdict(FontVerdict::WebFont);
        case SfntTag("typ1"):
            return Verdict(FontVerdict::PostScript);
        case kTrueTypeVersion:
        case SfntTag("true"):
        case SfntTag("OTTO"):
            break;
        default:
            return ReadOtherFormat(source);
    }

    const bool trueTypeOutlines = directory.Has(SfntTag("glyf")) && directory.Has(SfntTag("loca"));
    FontVerdict verdict = FontVerdict::TrueType;
    // The OTTO tag settles it alone. Under the other tags a CFF table counts only when glyf or
    // loca is missing, so a font with both kinds of outlines is taken as TrueType.
    if (directory.version == SfntTag("OTTO") ||
        (!trueTypeOutlines && (directory.Has(SfntTag("CFF ")) || directory.Has(SfntTag("CFF2"))))) {
        verdict = FontVerdict::PostScript;
    } else if (!trueTypeOutlines && HasBitmaps(directory)) {
        verdict = FontVerdict::Bitmap;
    }
    // Directory faults matter only to a font that would otherwise be accepted; for the others the
    // kind of outlines remains the reason given.
    if (verdict == FontVerdict::TrueType && !directory.problem.empty()) {
        return Verdict(FontVerdict::Damaged, "damaged: " + directory.problem);
    }

    const FreeTypeFace face(source);
    if (face.face() == nullptr) {
        // A PostScript or bitmap verdict already rests on the tables, so FreeType's failure costs
        // only the names and counts.
        if (verdict != FontVerdict::TrueType) {
            return Verdict(verdict);
        }
        return Verdict(FontVerdict::Damaged, "damaged: " + FreeTypeReason(face.error()));
    }
    // The font opened but has neither complete TrueType outlines nor a CFF or bitmap table.
    // Testing this after the open lets FreeType's own error be reported first.
    if (verdict == FontVerdict::TrueType && !trueTypeOutlines) {
        verdict = FontVerdict::Damaged;
    }
    FontFacts facts = verdict == FontVerdict::Damaged
                          ? Verdict(verdict, "damaged: no glyph outlines (glyf and loca)")
                          : Verdict(verdict);
    if (verdict == FontVerdict::TrueType) {
        facts.reason.clear();
    }
    ReadFace(face.face(), facts);
    return facts;
}

FontFacts ReadFontFile(const std::string& path) {
    FileHandle file;
    int64_t size = 0;
    if (!OpenInputFile(path, file, size)) {
        // Copied at once, since later library calls may change errno.
        const int error = errno;
        if (error == EINVAL) {
            return Verdict(FontVerdict::NotAFont);  // a folder, FIFO or device
        }
        return Verdict(FontVerdict::Unreadable, std::string("unreadable: ") + std::strerror(error));
    }
    // The source holds just the descriptor, so `file` must stay in scope until ReadFont has
    // returned.
    return ReadFont(FontSource::FileRegion(file.fd(), 0, size));
}

}  // namespace glyphon
