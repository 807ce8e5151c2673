// SPDX-License-Identifier: Apache-2.0
#include "support/tiny_fonts.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace glyphon::test {
namespace {

// Big-endian pieces.
class Bytes {
  public:
    // Keeps the low eight bits only. U16 and U32 rely on this: U16(0x1234) passes 0x12, then
    // 0x1234, which is stored as 0x34.
    Bytes& U8(uint32_t v) {
        data_ += static_cast<char>(v & 0xFF);
        return *this;
    }
    Bytes& U16(uint32_t v) { return U8(v >> 8).U8(v); }
    Bytes& U32(uint32_t v) { return U16(v >> 16).U16(v); }
    // Reads exactly four characters, so a shorter tag needs its padding, as in "CFF ".
    Bytes& Tag(const char* tag) {
        data_.append(tag, 4);
        return *this;
    }
    Bytes& Raw(const std::string& bytes) {
        data_ += bytes;
        return *this;
    }
    Bytes& Zeros(size_t count) {
        data_.append(count, '\0');
        return *this;
    }
    const std::string& str() const { return data_; }
    size_t size() const { return data_.size(); }

  private:
    std::string data_;
};

struct Table {
    const char* tag;
    std::string data;
};

// The header is a 4-byte version and four 16-bit fields; a directory record is a tag, checksum,
// offset and length of 4 bytes each.
constexpr size_t kHeader = 12;
constexpr size_t kRecord = 16;

// Rounds up to a multiple of four: 13 becomes 16, and 16 stays 16.
size_t Align4(size_t n) {
    return (n + 3) & ~size_t{3};
}

// Header, directory and tables, each table on a 4-byte boundary.
std::string Sfnt(uint32_t version, const std::vector<Table>& tables) {
    // Two passes: the first predicts each table's offset for the directory, the second writes the
    // data with the same padding, so both must align alike. Records keep the order given; callers
    // list tables by ascending tag, as an sfnt directory expects. Nothing is padded after the last
    // table.
    Bytes out;
    const auto count = static_cast<uint32_t>(tables.size());
    out.U32(version).U16(count).U16(0).U16(0).U16(0);
    size_t offset = kHeader + kRecord * count;
    for (const Table& table : tables) {
        offset = Align4(offset);
        out.Tag(table.tag)
            .U32(0)
            .U32(static_cast<uint32_t>(offset))
            .U32(static_cast<uint32_t>(table.data.size()));
        offset += table.data.size();
    }
    for (const Table& table : tables) {
        out.Zeros(Align4(out.size()) - out.size());
        out.Raw(table.data);
    }
    return out.str();
}

// Repeats the offset arithmetic of Sfnt without building the font. The two must change together,
// or exact sizes come out wrong.
size_t SfntSize(const std::vector<Table>& tables) {
    size_t offset = kHeader + kRecord * tables.size();
    for (const Table& table : tables) {
        offset = Align4(offset) + table.data.size();
    }
    return offset;
}

std::string Head() {
    Bytes b;
    b.U32(0x00010000).U32(0x00010000).U32(0).U32(0x5F0F3CF5).U16(0x000B).U16(1000);
    b.Zeros(16);                           // created, modified
    b.U16(0).U16(0).U16(600).U16(700);     // bounding box
    b.U16(0).U16(8).U16(2).U16(0).U16(0);  // macStyle, lowestRecPPEM, direction, short loca, 0
    return b.str();
}

// `metrics` is the number of advance and bearing pairs at the start of hmtx. It must agree with
// Hmtx, which writes two. The descender is -200 in two's complement, 0xFF38.
std::string Hhea(uint32_t metrics) {
    Bytes b;
    b.U32(0x00010000).U16(800).U16(0x10000 - 200).U16(0).U16(600);
    b.U16(0).U16(0).U16(600).U16(1).U16(0).U16(0);
    b.Zeros(8).U16(0).U16(metrics);
    return b.str();
}

std::string Maxp(uint32_t glyphs, bool trueType) {
    Bytes b;
    // Fonts with CFF outlines use the short version 0.5 table, which holds only the glyph count.
    if (!trueType) {
        b.U32(0x00005000).U16(glyphs);
        return b.str();
    }
    b.U32(0x00010000).U16(glyphs).U16(4).U16(1).U16(0).U16(0).U16(2);
    b.Zeros(18);
    return b.str();
}

std::string Hmtx(uint32_t glyphs) {
    Bytes b;
    // Glyphs 0 and 1 get full pairs; later glyphs take the last advance, 600, and store a bearing
    // only. Five glyphs make 8 + 3 * 2 = 14 bytes.
    b.U16(600).U16(0).U16(600).U16(0);
    for (uint32_t g = 2; g < glyphs; ++g) {
        b.U16(0);  // left side bearings of the glyphs after the metrics
    }
    return b.str();
}

// A square: one contour of four on-curve points.
std::string SquareGlyph() {
    Bytes b;
    b.U16(1).U16(100).U16(0).U16(500).U16(700);   // contours, bounding box
    b.U16(3).U16(0);                              // last point of the contour, no instructions
    b.U8(1).U8(1).U8(1).U8(1);                    // on curve, 16-bit coordinates
    // Each delta is relative to the previous point, so with the y deltas below the corners are
    // (100,0), (100,700), (500,700) and (500,0).
    b.U16(100).U16(0).U16(400).U16(0);            // x deltas: up the left side, across,
    b.U16(0).U16(700).U16(0).U16(0x10000 - 700);  // down the right side (clockwise)
    b.U16(0);                                     // to an even length
    return b.str();
}

// Format 4: 'A' to glyph 1, `kanji` ideographs from U+4E00 to glyphs 2 on.
std::string Cmap(int kanji) {
    struct Segment {
        uint32_t start, end, delta;
    };
    // The delta is added to the character code modulo 65536: 0x41 + 0xFFC0 wraps to 1. Likewise
    // 0x4E00 + 0xB202 wraps to 2. Segments must stay in ascending order of their end codes.
    std::vector<Segment> segments = {{0x41, 0x41, (1 - 0x41) & 0xFFFF}};
    if (kanji > 0) {
        segments.push_back(
            {0x4E00, 0x4E00 + static_cast<uint32_t>(kanji) - 1, (2 - 0x4E00) & 0xFFFF});
    }
    // Format 4 requires a last segment ending at 0xFFFF; a delta of 1 sends that code to glyph 0,
    // the missing glyph.
    segments.push_back({0xFFFF, 0xFFFF, 1});
    const auto count = static_cast<uint32_t>(segments.size());
    uint32_t searchRange = 1;
    uint32_t selector = 0;
    // Finds the largest power of two not above the segment count, and its exponent. Three segments
    // give 2 and 1, so the fields below are length 40, doubled count 6, search range 4, selector 1
    // and range shift 2.
    while (searchRange * 2 <= count) {
        searchRange *= 2;
        ++selector;
    }
    Bytes sub;
    sub.U16(4)
        .U16(16 + 8 * count)
        .U16(0)
        .U16(2 * count)
        .U16(2 * searchRange)
        .U16(selector)
        .U16(2 * count - 2 * searchRange);
    for (const Segment& s : segments)
        sub.U16(s.end);
    // The format puts a reserved zero between the end codes and the start codes.
    sub.U16(0);
    for (const Segment& s : segments)
        sub.U16(s.start);
    for (const Segment& s : segments)
        sub.U16(s.delta);
    // A zero range offset means the glyph is simply code plus delta, with no glyph array to
    // follow.
    for (size_t i = 0; i < segments.size(); ++i)
        sub.U16(0);
    Bytes b;
    // One subtable, for Windows Unicode (platform 3, encoding 1), placed right after the 4-byte
    // header and its 8-byte record.
    b.U16(0).U16(1).U16(3).U16(1).U32(12).Raw(sub.str());
    return b.str();
}

std::string NameString(const NameEntry& entry) {
    // Macintosh strings are stored byte for byte as the test gave them.
    if (entry.platform == 1) {
        return entry.text;
    }
    // UTF-8 to UTF-16BE (the tests use the Basic Multilingual Plane only).
    Bytes b;
    const std::string& s = entry.text;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<uint8_t>(s[i]);
        uint32_t code = c;
        size_t extra = 0;
        if (c >= 0xE0) {
            code = c & 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            code = c & 0x1F;
            extra = 1;
        }
        // Each continuation byte adds six bits: E4 B8 80 goes from 4 to 0x138 to 0x4E00. The bound
        // on i + k stops a sequence cut off at the end of the text from reading past it.
        for (size_t k = 1; k <= extra && i + k < s.size(); ++k) {
            code = (code << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
        }
        i += 1 + extra;
        b.U16(code);
    }
    return b.str();
}

std::string Name(const std::vector<NameEntry>& entries) {
    Bytes records;
    std::string strings;
    for (const NameEntry& entry : entries) {
        const std::string text = NameString(entry);
        records.U16(entry.platform).U16(entry.encoding).U16(entry.language).U16(entry.nameId);
        // The offset counts from the start of the string storage, so it is taken before this text
        // is appended. After "Tiny Serif" (20 bytes in UTF-16), "Regular" starts at 20.
        records.U16(static_cast<uint32_t>(text.size())).U16(static_cast<uint32_t>(strings.size()));
        strings += text;
    }
    Bytes b;
    const auto count = static_cast<uint32_t>(entries.size());
    b.U16(0).U16(count).U16(6 + 12 * count).Raw(records.str()).Raw(strings);
    return b.str();
}

std::string Post() {
    Bytes b;
    // Version 3 carries no glyph names, so the header is the whole table.
    b.U32(0x00030000).Zeros(28);
    return b.str();
}

std::vector<Table> TrueTypeTables(const TinyFontSpec& spec) {
    // Glyph 0 is the missing glyph and glyph 1 is 'A'. A negative count means no ideographs, as in
    // Cmap.
    const uint32_t glyphs = 2 + static_cast<uint32_t>(std::max(spec.kanji, 0));
    const std::string square = SquareGlyph();
    Bytes loca;
    loca.U16(0).U16(0);  // glyph 0 is empty
    // Short loca entries hold half the byte offset, so the 36-byte square ends at 18. Glyph 1 runs
    // from 0 to 18; each later one starts and ends at 18, making the ideographs mapped but empty.
    for (uint32_t g = 1; g < glyphs; ++g) {
        loca.U16(static_cast<uint32_t>(square.size() / 2));  // the others share the square's end
    }
    loca.U16(static_cast<uint32_t>(square.size() / 2));
    return {{"cmap", Cmap(spec.kanji)},
            {"glyf", square},
            {"head", Head()},
            {"hhea", Hhea(2)},
            {"hmtx", Hmtx(glyphs)},
            {"loca", loca.str()},
            {"maxp", Maxp(glyphs, true)},
            {"name", Name(spec.names)},
            {"post", Post()}};
}

// The same seed gives the same bytes on every run, and setting the low bit keeps any byte from
// being zero.
std::string Filler(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 7;
    for (char& c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>((x >> 24) | 1);
    }
    return bytes;
}

}  // namespace

std::vector<NameEntry> EnglishNames(const std::string& family, const std::string& style) {
    // Name ID 1 is the family and 2 the style, both for Windows in US English.
    return {{3, 1, 0x409, 1, family}, {3, 1, 0x409, 2, style}};
}

std::string TinyTrueType(const TinyFontSpec& spec) {
    std::vector<Table> tables = TrueTypeTables(spec);
    if (spec.exactSize == 0) {
        return Sfnt(0x00010000, tables);
    }
    // A private table at the end takes up the rest.
    tables.push_back({"zpad", ""});
    const size_t base = SfntSize(tables);
    // Checked before the subtraction below, which would wrap around to a huge unsigned size. A
    // size equal to the base is allowed and leaves the padding empty.
    if (spec.exactSize < Align4(base)) {
        throw std::invalid_argument("a tiny font cannot be that small");
    }
    tables.back().data = Filler(spec.exactSize - Align4(base), spec.seed);
    std::string font = Sfnt(0x00010000, tables);
    return font;
}

// The smallest exactSize that TinyTrueType takes with the default spec; longer names or more
// ideographs raise it.
size_t TinyTrueTypeMinBytes() {
    std::vector<Table> tables = TrueTypeTables({});
    tables.push_back({"zpad", ""});
    return Align4(SfntSize(tables));
}

// A size of 0 asks for no padding and gives the font its natural size.
std::string TinyTrueTypeOfSize(size_t size, uint32_t seed) {
    TinyFontSpec spec;
    spec.exactSize = size;
    spec.seed = seed;
    return TinyTrueType(spec);
}

// The tables around the outlines are well formed but the outline data is filler, so this suits
// code that does not parse the glyphs.
std::string TinyCffFont() {
    Bytes cff;
    cff.U8(1).U8(0).U8(4).U8(1).Raw(Filler(40, 9));  // a CFF header, then nothing sensible
    return Sfnt(0x4F54544F,                          // 'OTTO'
                {{"CFF ", cff.str()},
                 {"cmap", Cmap(0)},
                 {"head", Head()},
                 {"hhea", Hhea(2)},
                 {"hmtx", Hmtx(2)},
                 {"maxp", Maxp(2, false)},
                 {"name", Name(EnglishNames("Tiny Serif", "Regular"))},
                 {"post", Post()}});
}

std::string TinyCollection() {
    const std::string font = TinyTrueType();
    Bytes b;
    // The header is four 4-byte fields, so its single font starts at byte 16, the value of the
    // last field.
    b.Tag("ttcf").U32(0x00010000).U32(1).U32(16);
    // The font's table offsets count from the start of the collection.
    std::string shifted = font;
    const uint32_t count = (static_cast<uint8_t>(font[4]) << 8) | static_cast<uint8_t>(font[5]);
    for (uint32_t i = 0; i < count; ++i) {
        // Skips the record's tag and checksum to reach its offset field. With nine tables the
        // first offset, 156, becomes 172.
        const size_t at = kHeader + kRecord * i + 8;
        uint32_t offset = 0;
        for (int k = 0; k < 4; ++k)
            offset = (offset << 8) | static_cast<uint8_t>(font[at + k]);
        offset += 16;
        for (int k = 3; k >= 0; --k) {
            shifted[at + k] = static_cast<char>(offset & 0xFF);
            offset >>= 8;
        }
    }
    return b.Raw(shifted).str();
}

std::string TinyBitmapFont() {
    // There is no glyf, loca or "CFF " table, so the font has bitmap tables but no outlines.
    Bytes eblc;
    eblc.U32(0x00020000).U32(0);  // version 2, no strikes
    Bytes ebdt;
    ebdt.U32(0x00020000);
    return Sfnt(0x00010000, {{"EBDT", ebdt.str()},
                             {"EBLC", eblc.str()},
                             {"cmap", Cmap(0)},
                             {"head", Head()},
                             {"hhea", Hhea(2)},
                             {"hmtx", Hmtx(2)},
                             {"maxp", Maxp(2, false)},
                             {"name", Name(EnglishNames("Tiny Bitmap", "Regular"))},
                             {"post", Post()}});
}

}  // namespace glyphon::test
