// SPDX-License-Identifier: Apache-2.0
// The font preview's picture: the sample drawn from the font file's bytes, only the characters
// the font has, and nothing (but no crash) for bytes FreeType cannot use.
#include "builder/font_sample.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tiny_fonts.h"

namespace glyphon::test {
namespace {

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

struct InkBox {
    int pixels = 0;
    int left = 0;
    int right = -1;
    int top = 0;
    int bottom = -1;
};

InkBox InkOf(const GrayBitmap& picture) {
    InkBox box{0, picture.width, -1, picture.height, -1};
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (picture.At(x, y) > 0) {
                ++box.pixels;
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
        }
    }
    return box;
}

// The tiny font maps 'A' alone, to a filled square.
TEST(FontSampleTest, DrawsTheCharactersTheFontHasAndLeavesOutTheRest) {
    const std::vector<uint8_t> font = Bytes(TinyTrueType());
    const PixelSize size{120, 40};
    const GrayBitmap one = DrawFontSample(font, "A", size);
    ASSERT_EQ(one.width, 120);
    ASSERT_EQ(one.height, 40);
    ASSERT_EQ(one.ink.size(), 120u * 40u);
    const InkBox box = InkOf(one);
    EXPECT_GT(box.pixels, 50) << "the square is drawn";
    EXPECT_GE(box.left, 2);  // from 2 pixels in
    EXPECT_LT(box.right, size.width / 2);
    EXPECT_GT(box.top, 0);  // the line within the picture, not cut at its edges
    EXPECT_LT(box.bottom, size.height - 1);

    // Letters it lacks are left out, and the spaces around what is left are trimmed: the
    // square stands where it stood alone.
    EXPECT_EQ(DrawFontSample(font, "xy A z", size).ink, one.ink);
    // Two squares with a space between stay apart; a third is drawn further right.
    const InkBox two = InkOf(DrawFontSample(font, "A A", size));
    EXPECT_EQ(two.pixels, 2 * box.pixels);
    EXPECT_GT(two.right, box.right);

    // Nothing the font has: paper only, in the size asked for.
    const GrayBitmap none = DrawFontSample(font, "xyz \xE4\xB8\x80", size);
    EXPECT_EQ(none.width, 120);
    EXPECT_EQ(InkOf(none).pixels, 0);
}

TEST(FontSampleTest, ATextWiderThanThePictureIsCutAtItsEdge) {
    const GrayBitmap picture =
        DrawFontSample(Bytes(TinyTrueType()), std::string(500, 'A'), PixelSize{30, 12});
    EXPECT_EQ(picture.ink.size(), 30u * 12u);
    EXPECT_GT(InkOf(picture).pixels, 0);
}

TEST(FontSampleTest, BytesFreeTypeCannotUseOrNoRoomGiveAnEmptyPicture) {
    const std::string font = TinyTrueType();
    const std::vector<std::string> broken = {"", "not a font at all\n", font.substr(0, 12),
                                             std::string(4096, '\xFF')};
    for (const std::string& bytes : broken) {
        SCOPED_TRACE(bytes.size());
        EXPECT_TRUE(DrawFontSample(Bytes(bytes), "A", PixelSize{100, 30}).Empty());
    }
    for (const PixelSize size : {PixelSize{0, 30}, PixelSize{100, 0}, PixelSize{-5, -5}}) {
        EXPECT_TRUE(DrawFontSample(Bytes(font), "A", size).Empty());
    }
    // A font cut after its tables' directory: whatever FreeType makes of it, it is drawn safely.
    const GrayBitmap cut = DrawFontSample(Bytes(font.substr(0, 300)), "A", PixelSize{100, 30});
    EXPECT_TRUE(cut.Empty() || cut.ink.size() == 100u * 30u);
}

}  // namespace
}  // namespace glyphon::test
