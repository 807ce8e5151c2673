// SPDX-License-Identifier: Apache-2.0
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <climits>

#include "support/temp_dir.h"

namespace glyphon {
namespace {

// Reading takes an optional sign and the leading digits after any blanks, and gives 0 when there
// are none. Values outside the 32-bit range stop at its ends instead of wrapping: 2147483648 is
// one too many and reads as INT32_MAX.
TEST(ProfileInt, ValueTextTable) {
    struct Case {
        const char* text;
        int32_t expected;
    };
    const Case cases[] = {
        {"64", 64},
        {"  42  ", 42},
        {"-7", -7},
        {"+9", 9},
        {"12abc", 12},         // leading digits count
        {"abc", 0},            // not a number reads as 0
        {"0x10", 0},           // no hexadecimal
        {"4000000", 4000000},  // large but fine: block sizes are computed in 64 bits
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
        {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseProfileInt(c.text), c.expected) << '"' << c.text << '"';
    }
}

// One file holds all the cases: a byte order mark before the first line, both kinds of line end,
// blanks around names and values, a repeated key and a key before any section. Section and key
// names match in any case, and the first of two equal keys wins.
TEST(ProfileReads, FileRules) {
    test::TempDir dir;
    const std::string path = dir.Write("Glyphon.ini",
                                       "\xEF\xBB\xBF; comment line\r\n"
                                       "orphan=1\r\n"
                                       "[ Printer ]\r\n"
                                       "1 = LX-200 \r\n"
                                       "1=second value is ignored\r\n"
                                       "Quoted=\"  spaced  \"\r\n"
                                       "Empty=\r\n"
                                       "[lx-200]\n"
                                       "UNIT=64\n"
                                       "Bad=abc\n");
    EXPECT_EQ(GetProfileText(path, "printer", "1"), "LX-200");
    // Quotes are taken off, but the blanks inside them stay; without quotes they would be trimmed,
    // as for "LX-200".
    EXPECT_EQ(GetProfileText(path, "PRINTER", "quoted"), "  spaced  ");
    EXPECT_EQ(GetProfileText(path, "Printer", "missing", "dflt"), "dflt");
    // For text, the default stands in only for an absent key; a key with an empty value gives the
    // empty text.
    EXPECT_EQ(GetProfileText(path, "Printer", "Empty", "dflt"), "");
    EXPECT_EQ(GetProfileText(path, "", "orphan"), "");  // keys before any section belong nowhere
    EXPECT_EQ(GetProfileInt(path, "LX-200", "Unit", 0), 64);
    // A value that is present but not a number gives 0, not the default 5. Only the absent key
    // "Head" gets its default.
    EXPECT_EQ(GetProfileInt(path, "LX-200", "Bad", 5), 0);
    EXPECT_EQ(GetProfileInt(path, "LX-200", "Head", 7), 7);
    // Integers differ from text here: an empty value counts as absent, so the result is 24 and not
    // 0.
    EXPECT_EQ(GetProfileInt(path, "Printer", "Empty", 24), 24);
    EXPECT_EQ(GetProfileInt(path, "NoSuchSection", "Unit", -3), -3);
}

// A caller cannot tell a missing file from a missing key, as both give the default; for text
// without one that is the empty string.
TEST(ProfileReads, MissingOrUnreadableFileGivesDefaults) {
    test::TempDir dir;
    EXPECT_EQ(GetProfileInt(dir.File("none.ini"), "Code", "1", 123), 123);
    EXPECT_EQ(GetProfileText(dir.File("none.ini"), "Printer", "1"), "");
    EXPECT_EQ(GetProfileInt(dir.path(), "Code", "1", 123), 123);  // a folder, not a file
}

TEST(ProfileReads, LongTextIsCutTo511AndEditsTakeEffectAtOnce) {
    test::TempDir dir;
    const std::string path = dir.Write("g.ini", "[S]\nK=" + std::string(700, 'x') + "\n");
    EXPECT_EQ(GetProfileText(path, "S", "K").size(), 511u);
    // Writes to the same path as before, so a reader that kept the first content would still
    // return the 511 characters.
    dir.Write("g.ini", "[S]\nK=short\n");
    EXPECT_EQ(GetProfileText(path, "S", "K"), "short");  // nothing is cached
}

}  // namespace
}  // namespace glyphon
