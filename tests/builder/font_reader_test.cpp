// SPDX-License-Identifier: Apache-2.0
// The font reader: which files are TrueType fonts the printer can take and, for the others,
// why not; names from the name table, glyph count and Kanji; files it must not hang on.
#include "builder/font_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/file_io.h"
#include "support/temp_dir.h"
#include "support/tiny_fonts.h"

namespace glyphon::test {
namespace {

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";

// Only the end is lost: the directory records that are kept still give the offsets and lengths of
// the whole font.
std::string CutShort(const std::string& font, size_t keep) {
    return font.substr(0, keep);
}

// A TrueType font whose 'head' table is too short for FreeType.
std::string BrokenHead() {
    std::string font = TinyTrueType();
    // Directory record 2 is 'head' (tags in order: cmap glyf head ...); its length goes to 8.
    const size_t lengthAt = 12 + 16 * 2 + 12;
    // Numbers in the directory are big-endian, so the four bytes become 00 00 00 08. The header
    // has 12 bytes and each record 16, with the length at byte 12 of the record, so the field
    // starts at 12 + 32 + 12 = 56.
    font[lengthAt] = font[lengthAt + 1] = font[lengthAt + 2] = 0;
    font[lengthAt + 3] = 8;
    return font;
}

TEST(FontReader, TellsTrueTypeFromEverythingElseWithTheReason) {
    struct Case {
        const char* name;
        std::string bytes;
        FontVerdict verdict;
        const char* reason;  // the whole reason, or its start for "damaged: "
    };
    // Cutting at 40 bytes leaves the 12-byte header, one full 16-byte record and 12 bytes of the
    // next, so the directory itself is incomplete. Cutting at 300 is expected to fail later, on a
    // table, with a different reason.
    const Case cases[] = {
        {"tiny TrueType", TinyTrueType(), FontVerdict::TrueType, ""},
        {"CFF outlines", TinyCffFont(), FontVerdict::PostScript,
         "PostScript (CFF) outlines, not TrueType"},
        {"collection", TinyCollection(), FontVerdict::Collection,
         "a font collection: choose one font"},
        {"bitmap only", TinyBitmapFont(), FontVerdict::Bitmap, "a bitmap font"},
        {"cut short", CutShort(TinyTrueType(), 300), FontVerdict::Damaged, "damaged: table '"},
        {"directory cut off", CutShort(TinyTrueType(), 40), FontVerdict::Damaged,
         "damaged: the table directory is cut off"},
        {"head too short", BrokenHead(), FontVerdict::Damaged, "damaged: "},
        {"text", "root:x:0:0:root:/root:/bin/bash\n", FontVerdict::NotAFont, "not a font"},
        {"empty", "", FontVerdict::NotAFont, "not a font"},
        {"three bytes", "\x00\x01\x00", FontVerdict::NotAFont, "not a font"},
        {"web font", "wOFF" + std::string(60, '\1'), FontVerdict::WebFont,
         "a compressed web font (WOFF), not TrueType"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is written under the same .ttf name, so the verdict has to come from the bytes
        // and not from the extension.
        const FontFacts facts = ReadFontFile(dir.Write("font.ttf", c.bytes));
        EXPECT_EQ(facts.verdict, c.verdict) << facts.reason;
        EXPECT_EQ(facts.IsTrueType(), c.verdict == FontVerdict::TrueType);
        // Calling rfind with position 0 tests how a text starts. For damaged fonts the case gives
        // only the beginning of the reason; the other reasons must match in full.
        if (std::string(c.reason).rfind("damaged: ", 0) == 0) {
            EXPECT_EQ(facts.reason.rfind(c.reason, 0), 0u) << facts.reason;
            // Needed for the case that expects just "damaged: ", which a reason without a cause
            // would also match.
            EXPECT_GT(facts.reason.size(), std::string("damaged: ").size()) << "a cause is given";
        } else {
            EXPECT_EQ(facts.reason, c.reason);
        }
        // The same bytes read from memory give the same verdict.
        const FontFacts fromMemory = ReadFont(
            FontSource::Memory(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()));
        EXPECT_EQ(fromMemory.verdict, facts.verdict);
        EXPECT_EQ(fromMemory.reason, facts.reason);
    }
}

TEST(FontReader, ReadsNamesGlyphsAndKanjiOfATinyFont) {
    TinyFontSpec spec;
    spec.kanji = 40;
    const std::string bytes = TinyTrueType(spec);
    const FontFacts facts =
        ReadFont(FontSource::Memory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(facts.IsTrueType()) << facts.reason;
    EXPECT_EQ(facts.family, "Tiny Sans");
    EXPECT_EQ(facts.style, "Regular");
    EXPECT_EQ(facts.Name(), "Tiny Sans Regular");
    // The 40 Kanji asked for and two glyphs that do not count as Kanji.
    EXPECT_EQ(facts.glyphCount, 42);
    EXPECT_EQ(facts.kanjiCount, 40);
    EXPECT_TRUE(facts.holdsKanji);

    const std::string plain = TinyTrueType();
    const FontFacts latin =
        ReadFont(FontSource::Memory(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()));
    EXPECT_EQ(latin.kanjiCount, 0);
    EXPECT_FALSE(latin.holdsKanji);
}

TEST(FontReader, PrefersEnglishNamesElseTakesTheFirst) {
    struct Case {
        const char* name;
        std::vector<NameEntry> entries;
        const char* family;
        const char* style;
    };
    // An entry holds platform (3 Windows, 1 Macintosh), encoding, language (0x409 US English,
    // 0x809 British English, 0x411 Japanese), name ID (1 family, 2 style) and text. Family and
    // style are chosen separately: in the third case the British Windows family wins although the
    // Macintosh one stands first, while the style exists only as a Macintosh record and is taken
    // from there. In the last case the tab becomes a blank, and the blanks and newline at the ends
    // are dropped.
    const Case cases[] = {
        {"Japanese before English",
         {{3, 1, 0x411, 1, "\xE5\xB0\x8F\xE3\x81\x95\xE3\x81\x84"},
          {3, 1, 0x411, 2, "\xE6\xA8\x99\xE6\xBA\x96"},
          {3, 1, 0x409, 1, "Tiny Sans"},
          {3, 1, 0x409, 2, "Regular"}},
         "Tiny Sans",
         "Regular"},
        {"only Japanese",
         {{3, 1, 0x411, 1, "\xE5\xB0\x8F\xE3\x81\x95\xE3\x81\x84"},
          {3, 1, 0x411, 2, "\xE6\xA8\x99\xE6\xBA\x96"}},
         "\xE5\xB0\x8F\xE3\x81\x95\xE3\x81\x84",
         "\xE6\xA8\x99\xE6\xBA\x96"},
        {"British English and Macintosh",
         {{1, 0, 0, 1, "Mac Name"}, {3, 1, 0x809, 1, "UK Name"}, {1, 0, 0, 2, "Bold"}},
         "UK Name",
         "Bold"},
        {"control characters and blanks",
         {{3, 1, 0x409, 1, "  Tab\tFont \n"}, {3, 1, 0x409, 2, "Italic"}},
         "Tab Font",
         "Italic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TinyFontSpec spec;
        spec.names = c.entries;
        const std::string bytes = TinyTrueType(spec);
        const FontFacts facts = ReadFont(
            FontSource::Memory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(facts.IsTrueType()) << facts.reason;
        EXPECT_EQ(facts.family, c.family);
        EXPECT_EQ(facts.style, c.style);
    }
}

TEST(FontReader, ReadsTheInstalledDejaVuFonts) {
    struct Case {
        const char* file;
        const char* family;
        const char* style;
    };
    const Case cases[] = {{"DejaVuSans.ttf", "DejaVu Sans", "Book"},
                          {"DejaVuSans-Bold.ttf", "DejaVu Sans", "Bold"},
                          {"DejaVuSerif-Italic.ttf", "DejaVu Serif", "Italic"},
                          {"DejaVuSansMono.ttf", "DejaVu Sans Mono", "Book"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // GTEST_SKIP returns from the whole test, so the first missing file also ends the checks
        // of those after it in the list.
        if (!std::filesystem::exists(kDejaVu + c.file)) {
            GTEST_SKIP() << "fonts-dejavu-core is not installed";
        }
        const FontFacts facts = ReadFontFile(kDejaVu + c.file);
        ASSERT_TRUE(facts.IsTrueType()) << facts.reason;
        EXPECT_EQ(facts.family, c.family);
        EXPECT_EQ(facts.style, c.style);
        // A lower bound is enough to show that a full font was read, and it does not tie the test
        // to one release of the fonts.
        EXPECT_GT(facts.glyphCount, 1000);
        EXPECT_FALSE(facts.holdsKanji);
    }
}

TEST(FontReader, ReadsAStretchOfALargerFile) {
    // A font in the middle of other bytes, as a slot of a download file is.
    const std::string font = TinyTrueTypeOfSize(TinyTrueTypeMinBytes() + 50, 3);
    TempDir dir;
    // The font starts at byte 100, but the table offsets in its directory count from the font's
    // own start, so the reader has to add the start of the region to them.
    const std::string path =
        dir.Write("packed", std::string(100, 'x') + font + std::string(64, 'y'));
    // Both reads below share this one open descriptor, so each must find its own start wherever
    // the file position stands.
    FileHandle file;
    int64_t size = 0;
    ASSERT_TRUE(OpenInputFile(path, file, size));
    const FontFacts facts =
        ReadFont(FontSource::FileRegion(file.fd(), 100, static_cast<int64_t>(font.size())));
    EXPECT_TRUE(facts.IsTrueType()) << facts.reason;
    EXPECT_EQ(facts.family, "Tiny Sans");
    // Shifted by one byte it is no font at all.
    EXPECT_FALSE(ReadFont(FontSource::FileRegion(file.fd(), 101, static_cast<int64_t>(font.size())))
                     .IsTrueType());
}

TEST(FontReader, RefusesWhatIsNotAReadableRegularFileWithoutWaiting) {
    TempDir dir;
    const std::string fifo = dir.File("pipe.ttf");
    // Nothing opens the other end of the pipe, so an ordinary open for reading would wait without
    // end, and the test would hang instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ReadFontFile(fifo).verdict, FontVerdict::NotAFont);  // would block if opened
    EXPECT_EQ(ReadFontFile(dir.path()).verdict, FontVerdict::NotAFont);
    // A missing file is told apart from one of the wrong kind: its verdict is Unreadable, and its
    // reason carries the system's error text.
    const FontFacts gone = ReadFontFile(dir.File("gone.ttf"));
    EXPECT_EQ(gone.verdict, FontVerdict::Unreadable);
    EXPECT_NE(gone.reason.find("No such file"), std::string::npos) << gone.reason;
}

TEST(FontReader, TinyTrueTypeFontsComeInExactSizes) {
    // One of the first two sizes is odd, so the font has to be filled up to the single byte; steps
    // of two or four bytes would miss one of them.
    for (size_t size : {TinyTrueTypeMinBytes(), TinyTrueTypeMinBytes() + 1, size_t{5000}}) {
        SCOPED_TRACE(size);
        const std::string bytes = TinyTrueTypeOfSize(size);
        EXPECT_EQ(bytes.size(), size);
        EXPECT_TRUE(ReadFont(FontSource::Memory(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                bytes.size()))
                        .IsTrueType());
    }
}

}  // namespace
}  // namespace glyphon::test
