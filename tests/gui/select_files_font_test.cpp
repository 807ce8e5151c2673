// SPDX-License-Identifier: Apache-2.0
// The Select Files dialog and fonts: only TrueType fonts take a slot, and the selected row's
// font is named and drawn below the list.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <filesystem>
#include <memory>

#include "builder/select_files_dlg.h"
#include "gui/gui_test_support.h"
#include "support/temp_dir.h"
#include "support/tiny_fonts.h"

namespace glyphon::test {
namespace {

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";
const std::string kKanjiFont = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

// Each test starts with the dialog already created and shown over an empty temporary folder. The
// dialog is built from settings, op and the folder's path, so it is declared last: members are
// destroyed in reverse order, and it goes before the things it was given.
class SelectFilesFontTest : public ::testing::Test {
  protected:
    SelectFilesFontTest() {
        settings.unitKB = 32;
        dialog = std::make_unique<CSelectFilesDlg>(settings, op, dir.path());
        dialog->Create();
        ShowActive(*dialog);
    }

    void Choose(int slot, const std::string& path) {
        // The answer is scripted before the click, because the click is what opens the file dialog
        // that asks for it.
        op.ChooseOpen(path);
        Click(QtControl(*dialog, SlotButtonId(slot)));
    }
    std::string FontName() const { return dialog->ControlText(kIdFontName); }
    QImage Preview() const {
        const QPixmap picture = QtControlAs<QLabel>(*dialog, kIdFontPreview)->pixmap();
        // An empty label yields a null image, which the tests read as "nothing is drawn".
        return picture.isNull() ? QImage() : picture.toImage();
    }

    TempDir dir;
    AppSettings settings;
    ScriptedOperator op;
    std::unique_ptr<CSelectFilesDlg> dialog;
};

// How many pixels are dark: the drawn text.
int DarkPixels(const QImage& image) {
    int dark = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // qGray runs from 0 (black) to 255 (white), so anti-aliased edge pixels count only
            // when they are nearer to black.
            dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
        }
    }
    return dark;
}

TEST_F(SelectFilesFontTest, RefusesEveryFileThatIsNotATrueTypeFont) {
    const std::string kept = dir.Write("kept.ttf", TinyTrueTypeOfSize(3000));
    // This valid font holds slot 2 throughout, so every case below tries both to replace a font
    // and to fill an empty slot.
    Choose(2, kept);
    const std::pair<const char*, std::string> cases[] = {
        {"notes.ttf", "not a font at all\n"},       {"cff.ttf", TinyCffFont()},
        {"collection.ttf", TinyCollection()},       {"bitmap.ttf", TinyBitmapFont()},
        {"cut.ttf", TinyTrueType().substr(0, 300)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const std::string path = dir.Write(name, bytes);
        // Messages add up across choices; clearing them here leaves exactly the two refusals of
        // this case to compare.
        op.messages.clear();
        Choose(2, path);  // in place of the listed font
        Choose(4, path);  // in an empty slot
        EXPECT_EQ(op.MessageTexts(),
                  std::vector<std::string>(2, "File Error, Please select a correct file."));
        EXPECT_EQ(dialog->RowCount(kIdFileList), 1);
        EXPECT_EQ(dialog->CellText(kIdFileList, 0, 1), "kept.ttf");
        // Still the 3000 bytes of kept.ttf: a refused replacement neither adds its own size nor
        // takes off the old font's.
        EXPECT_EQ(dialog->totalFontBytes, 3000);
        // slotPaths counts from 0, so slot 2 is index 1 and slot 4 is index 3.
        EXPECT_EQ(dialog->slotPaths[1], kept);
        EXPECT_EQ(dialog->slotPaths[3], "");
    }
}

TEST_F(SelectFilesFontTest, TheSelectedRowsFontIsNamedAndDrawn) {
    if (!std::filesystem::exists(kDejaVu + "DejaVuSans.ttf") ||
        !std::filesystem::exists(kDejaVu + "DejaVuSerif-Bold.ttf")) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    // Slot 7 is filled before slot 3 on purpose: rows follow slot order, not the order of
    // choosing, so slot 3 becomes row 0 and slot 7 row 1.
    Choose(7, kDejaVu + "DejaVuSerif-Bold.ttf");
    Choose(3, kDejaVu + "DejaVuSans.ttf");
    EXPECT_EQ(FontName(), "") << "no row is selected yet";
    EXPECT_TRUE(Preview().isNull());

    dialog->SelectRow(kIdFileList, 0);  // slot 03
    // The text is compared whole, so an installed font with another glyph count fails here.
    EXPECT_EQ(FontName(), "DejaVu Sans Book (6253 glyphs)");
    const QImage sans = Preview();
    ASSERT_FALSE(sans.isNull());
    EXPECT_EQ(sans.size(), QtControl(*dialog, kIdFontPreview)->size());
    EXPECT_GT(DarkPixels(sans), 200) << "the sample text is drawn";

    dialog->SelectRow(kIdFileList, 1);  // slot 07
    EXPECT_EQ(FontName(), "DejaVu Serif Bold (3506 glyphs)");
    const QImage serif = Preview();
    // A null image would also differ from sans, so the comparison below proves something only
    // after this check.
    ASSERT_FALSE(serif.isNull());
    EXPECT_NE(serif, sans) << "each font draws its own picture";

    // The selected row's font replaced: the preview follows it.
    Choose(7, kDejaVu + "DejaVuSans.ttf");
    // No SelectRow came in between: the replacement alone must refresh name and picture. The same
    // font at the same size gives an image equal to slot 3's, pixel for pixel.
    EXPECT_EQ(FontName(), "DejaVu Sans Book (6253 glyphs)");
    EXPECT_EQ(Preview(), sans);

    // Its row cleared: the preview shows what is selected now, if anything.
    dialog->SendCommand(kIdClear);
    ASSERT_EQ(dialog->RowCount(kIdFileList), 1);
    // Either outcome is accepted after the clear, no selection (a negative row) or the remaining
    // row, as long as the name agrees with it.
    if (dialog->SelectedRow(kIdFileList) < 0) {
        EXPECT_EQ(FontName(), "");
    } else {
        EXPECT_EQ(FontName(), "DejaVu Sans Book (6253 glyphs)");  // slot 03, the one left
    }
    // All rows cleared: nothing is shown.
    dialog->SendCommand(kIdAllClear);
    EXPECT_EQ(FontName(), "");
    EXPECT_TRUE(Preview().isNull());
}

TEST_F(SelectFilesFontTest, AFontWithKanjiSaysSoAndDrawsThem) {
    if (!std::filesystem::exists(kKanjiFont)) {
        GTEST_SKIP() << "no TrueType font with Kanji is installed";
    }
    Choose(1, kKanjiFont);
    dialog->SelectRow(kIdFileList, 0);
    // Only the ending is checked, since the font's name and glyph count are not what this test is
    // about.
    EXPECT_NE(FontName().find(", Kanji)"), std::string::npos) << FontName();
    const QImage picture = Preview();
    ASSERT_FALSE(picture.isNull());
    // This font has no Latin letters or digits, which are left out: the ink is the Kanji's.
    EXPECT_GT(DarkPixels(picture), 100);
}

TEST_F(SelectFilesFontTest, PreviewAndNameSitBelowTheListInsideTheDialog) {
    // geometry() is relative to the parent widget, so these comparisons rely on the controls
    // sharing the dialog window as their parent.
    const QRect list = QtControl(*dialog, kIdFileList)->geometry();
    for (int id : {kIdFontName, kIdFontPreview}) {
        const QRect area = QtControl(*dialog, id)->geometry();
        EXPECT_GE(area.top(), list.bottom()) << id;
        EXPECT_LT(area.bottom(), QtControl(*dialog, kIdBuildProgress)->geometry().top()) << id;
        EXPECT_TRUE(QtWindowOf(*dialog)->rect().contains(area)) << id;
    }
}

}  // namespace
}  // namespace glyphon::test
