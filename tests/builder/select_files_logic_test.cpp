// SPDX-License-Identifier: Apache-2.0
// What the Select Files dialog shows and decides, without a window: totals, progress, which
// fonts may join the list and how a build ended.
#include "builder/select_files_logic.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "types/size_text.h"

namespace glyphon {
namespace {

TEST(SelectFilesLogic, SlotTextsHaveTwoDigits) {
    EXPECT_EQ(SlotText(1), "01");
    EXPECT_EQ(SlotText(10), "10");
    EXPECT_EQ(SlotText(25), "25");
}

TEST(SelectFilesLogic, TotalsCountTheOffsetTableAndWholeBlocks) {
    struct Case {
        int64_t fontBytes;
        int32_t unitKB;
        const char* size;
        const char* blocks;
    };
    const Case cases[] = {
        {30000 + 5000, 32, "34.3 KB", "2"},  // 35100 bytes before the fill
        {500, 32, "600 B", "1"},
        {923, 32, "1023 B", "1"},
        {924, 32, "1.0 KB", "1"},  // 1024 bytes: the KB form from here
        {32768 - 100, 32, "32.0 KB", "1"},
        {32768 - 99, 32, "32.1 KB", "2"},
        // Past 2 GiB of fonts the texts still count right (no 32-bit wrap).
        {int64_t{3} << 30, 1024, "3145728.1 KB", "3073"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fontBytes);
        EXPECT_EQ(TotalSizeText(c.fontBytes), c.size);
        EXPECT_EQ(TotalBlockText(c.fontBytes, c.unitKB), c.blocks);
    }
}

TEST(SelectFilesLogic, ProgressTextAndPosition) {
    EXPECT_EQ(BuildProgressText(0, 500), "0/500 B");
    EXPECT_EQ(BuildProgressText(500, 500), "500/500 B");
    EXPECT_EQ(BuildProgressText(0, 35000), "0.0/34.2 KB");
    EXPECT_EQ(BuildProgressText(30000, 35000), "29.3/34.2 KB");

    EXPECT_EQ(BuildProgressPercent(0, 500), 0);
    EXPECT_EQ(BuildProgressPercent(499, 500), 99);
    EXPECT_EQ(BuildProgressPercent(500, 500), 100);
    // 25 MB of 30 MB: bytes * 100 is past 32 bits and must not wrap.
    EXPECT_EQ(BuildProgressPercent(25'000'000, 30'000'000), 83);
    EXPECT_EQ(BuildProgressPercent(2'000'000'000, 2'100'000'000), 95);
    // Fonts that grew since they were listed never push the bar past its ends.
    EXPECT_EQ(BuildProgressPercent(900, 500), 100);
    EXPECT_EQ(BuildProgressPercent(-5, 500), 0);
    EXPECT_EQ(BuildProgressPercent(10, 0), 0);
}

TEST(SelectFilesLogic, FontsThatCannotJoinTheList) {
    EXPECT_TRUE(FontFitsList(1, 0, 0, 64));
    EXPECT_FALSE(FontFitsList(0, 0, 0, 64));  // an empty font
    EXPECT_FALSE(FontFitsList(-1, 0, 0, 64));
    // A file larger than a download file can be, counted in full (not its low 32 bits).
    EXPECT_FALSE(FontFitsList((int64_t{1} << 32) + 10, 0, 0, 64));
    // The list as a whole: fonts and table and fill must stay within the format's limit.
    const int64_t roomForFonts = (kMaxDownloadFileBytes / 1024) * 1024 - 100;
    EXPECT_TRUE(FontFitsList(roomForFonts, 0, 0, 1));
    EXPECT_FALSE(FontFitsList(roomForFonts + 1, 0, 0, 1));
    EXPECT_FALSE(FontFitsList(1000, 0, roomForFonts, 1));
    // Replacing a slot's font counts only the difference.
    EXPECT_TRUE(FontFitsList(1000, 1000, roomForFonts, 1));
    EXPECT_FALSE(FontFitsList(1001, 1000, roomForFonts, 1));
}

// The details of "File Error, Please select a correct file.": each refusal says why.
TEST(SelectFilesLogic, WhyAFontIsRefused) {
    FontFacts trueType;
    trueType.verdict = FontVerdict::TrueType;
    FontFacts collection;
    collection.verdict = FontVerdict::Collection;
    collection.reason = VerdictReason(FontVerdict::Collection);
    FontFacts postScript;
    postScript.verdict = FontVerdict::PostScript;
    postScript.reason = VerdictReason(FontVerdict::PostScript);
    FontFacts unreadable;
    unreadable.verdict = FontVerdict::Unreadable;
    unreadable.reason = "unreadable: Permission denied";
    EXPECT_EQ(FontFileCause("/f/a.ttf", 1000, trueType), "");
    EXPECT_EQ(FontFileCause("/f/a.ttf", 0, trueType), "/f/a.ttf is empty");
    EXPECT_EQ(FontFileCause("/f/a.ttf", std::nullopt, trueType), "/f/a.ttf cannot be read");
    EXPECT_EQ(FontFileCause("/f/a.ttc", 1000, collection),
              std::string("/f/a.ttc is ") + VerdictReason(FontVerdict::Collection));
    EXPECT_EQ(FontFileCause("/f/a.otf", 1000, postScript),
              std::string("/f/a.otf is ") + VerdictReason(FontVerdict::PostScript));
    EXPECT_EQ(FontFileCause("/f/a.ttf", std::nullopt, unreadable),
              "/f/a.ttf is unreadable: Permission denied");

    const int64_t roomForFonts = (kMaxDownloadFileBytes / 1024) * 1024 - 100;
    EXPECT_EQ(FontListCause(1000, 0, 0, 64), "");
    EXPECT_EQ(FontListCause(roomForFonts + 1, 0, 0, 1),
              "the fonts would make a download file of " +
                  std::to_string((kMaxDownloadFileBytes / 1024 + 1) * 1024) +
                  " bytes; a download file must stay below 2 GiB");
    EXPECT_EQ(FontListCause(int64_t{1} << 32, 0, 0, 64),
              "the font has 4294967296 bytes; a download file must stay below 2 GiB");
}

TEST(SelectFilesLogic, HowABuildEnded) {
    struct Case {
        ResultCode status;
        bool cancelled;
        int64_t written;
        BuildEnd end;
    };
    const Case cases[] = {
        {kResultRunning, false, 100, BuildEnd::Running},
        {kResultRunning, true, 100, BuildEnd::Running},
        {kResultCompleted, false, 500, BuildEnd::Complete},
        {kResultCompleted, false, 499, BuildEnd::ListError},  // a font shrank since listing
        {kResultCompleted, false, 501, BuildEnd::ListError},
        {kResultCompleted, true, 500, BuildEnd::Cancelled},  // cancel after the file was whole
        {kResultCompleted, true, 0, BuildEnd::Cancelled},
        {kResultFontFileError, false, 0, BuildEnd::Failed},
        {kResultSystemFailure, false, 500, BuildEnd::Failed},
        {kResultSystemFailure, true, 0, BuildEnd::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << " " << c.cancelled << " " << c.written);
        EXPECT_EQ(JudgeBuild(c.status, c.cancelled, c.written, 500), c.end);
    }
}

TEST(SelectFilesLogic, SizeTextsReadBack) {
    EXPECT_EQ(ParseSizeText("30000"), 30000);
    EXPECT_EQ(ParseSizeText("4294967306"), int64_t{4294967306});
    EXPECT_EQ(ParseSizeText("0"), 0);
    EXPECT_EQ(ParseSizeText(""), std::nullopt);
    EXPECT_EQ(ParseSizeText("12 B"), std::nullopt);
    EXPECT_EQ(ParseSizeText("-3"), std::nullopt);
}

}  // namespace
}  // namespace glyphon
