// SPDX-License-Identifier: Apache-2.0
// What a printer model's settings offer for dividing its flash, and the allocation command and
// frame that follow from the operator's choices. The window and the command line only pass the
// choices on to these functions: every text and frame they send is one of this table's rows.
#include "protocol/block_allocation.h"

#include <gtest/gtest.h>

#include "protocol/frames.h"
#include "support/block_models.h"
#include "support/temp_dir.h"

namespace glyphon {
namespace {

TEST(BlockAllocation, KanjiEjectChoicesFollowKE) {
    test::TempDir dir;
    struct Case {
        const char* ke;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"", {"None"}},  // KE missing
        {"KE=0", {"None"}},
        {"KE=1", {"None", "Kanji2"}},
        {"KE=2", {"None", "Kanji2", "Kanji1+2"}},
        {"KE=7", {"None", "Kanji2", "Kanji1+2"}},  // at most the three known items
        {"KE=-1", {}},
    };
    for (const Case& c : cases) {
        const std::string ini = dir.Write("g.ini", std::string("[M]\n") + c.ke + "\n");
        EXPECT_EQ(KanjiEjectChoices(ini, "M"), c.items) << c.ke;
    }
}

// From the settings of a model and a Kanji eject index, through the operator's three counts, to
// the remainder shown, the command text and the frame on the wire.
TEST(BlockAllocation, SettingsChoicesRemainderTextAndFrame) {
    test::TempDir dir;
    const std::string ini = dir.Write("g.ini", test::kBlockModels);
    struct Case {
        const char* model;
        int kanji;
        // The limits read: four areas or two, the total and each list's maximum.
        bool four;
        int32_t total, trueTypeMax, externalMax, basicMax;
        // The counts chosen (with two areas only the TrueType count is a choice).
        int32_t trueType, external, basic;
        int64_t remaining;
        const char* text;
        std::string frame;  // with the default frame codes
    };
    const Case cases[] = {
        // No block keys at all: four areas of 99, at any Kanji eject index.
        {"Bare", 0, true, 99, 99, 99, 99, 0, 0, 0, 99, "XF;00,00,00", "{XF;00,00,00|}"},
        {"Bare", 0, true, 99, 99, 99, 99, 5, 10, 2, 82, "XF;05,10,02", "{XF;05,10,02|}"},
        {"Bare", 0, true, 99, 99, 99, 99, 5, 0, 0, 94, "XF;05,00,00", "{XF;05,00,00|}"},
        {"Bare", 1, true, 99, 99, 99, 99, 10, 20, 5, 64, "XF2;10,20,05", "{XF2;10,20,05|}"},
        {"Bare", 2, true, 99, 99, 99, 99, 100, 5, 0, -6, "XF1;100,05,00", "{XF1;100,05,00|}"},
        {"Bare", 2, true, 99, 99, 99, 99, 100, 0, 7, -8, "XF1;100,00,07", "{XF1;100,00,07|}"},
        // Each index reads its own keys; the remainder keeps its sign.
        {"KE2", 0, true, 40, 30, 20, 15, 10, 20, 15, -5, "XF;10,20,15", "{XF;10,20,15|}"},
        {"KE2", 0, true, 40, 30, 20, 15, 1, 2, 3, 34, "XF;01,02,03", "{XF;01,02,03|}"},
        {"KE2", 1, true, 50, 35, 25, 16, 3, 25, 16, 6, "XF2;03,25,16", "{XF2;03,25,16|}"},
        {"KE2", 1, true, 50, 35, 25, 16, 10, 20, 15, 5, "XF2;10,20,15", "{XF2;10,20,15|}"},
        // A PC save total of 0 (or below) means two areas: "XF;%02d" whatever the index, and
        // the other counts are neither sent nor taken off.
        {"KE2", 2, false, 24, 10, 24, 99, 7, 0, 0, 17, "XF;07", "{XF;07|}"},
        {"Two", 0, false, 24, 10, 24, 99, 6, 3, 4, 18, "XF;06", "{XF;06|}"},
        {"Two", 0, false, 24, 10, 24, 99, 10, 0, 0, 14, "XF;10", "{XF;10|}"},
        {"Two", 0, false, 24, 10, 24, 99, 12, 0, 0, 12, "XF;12", "{XF;12|}"},
        {"NegativeTotal", 0, false, 8, 8, 8, 99, 8, 0, 0, 0, "XF;08", "{XF;08|}"},
        // Three digits where the count needs them.
        {"Wide", 0, true, 99, 150, 99, 99, 120, 0, 0, -21, "XF;120,00,00", "{XF;120,00,00|}"},
        // Negative maxima (empty lists, counted as 0) and a maximum beyond any list.
        {"Odd", 0, true, 5, -1, -3, 2000000000, 0, 0, 9, -4, "XF;00,00,09", "{XF;00,00,09|}"},
        // Counts at the top of 32 bits: the remainder does not wrap.
        {"Huge", 0, true, 1, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX,
         1 - 3 * int64_t{INT32_MAX}, "XF;2147483647,2147483647,2147483647",
         "{XF;2147483647,2147483647,2147483647|}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " " << c.kanji << " " << c.text);
        const AllocationLimits limits = ReadAllocationLimits(ini, c.model, c.kanji);
        EXPECT_EQ(limits.fourAreas, c.four);
        EXPECT_EQ(limits.totalBlocks, c.total);
        EXPECT_EQ(limits.trueTypeMax, c.trueTypeMax);
        EXPECT_EQ(limits.externalMax, c.externalMax);
        EXPECT_EQ(limits.basicMax, c.basicMax);
        EXPECT_EQ(RemainingBlocks(limits, c.trueType, c.external, c.basic), c.remaining);
        const std::string text = AllocationText(limits, c.kanji, c.trueType, c.external, c.basic);
        EXPECT_EQ(text, c.text);
        const Bytes frame = BuildAllocationFrame(FrameCodes{}, text);
        EXPECT_EQ(std::string(frame.begin(), frame.end()), c.frame);
    }

    // The frame codes of the settings frame the text, byte for byte.
    EXPECT_EQ(BuildAllocationFrame(FrameCodes{2, 3, 4}, "XF;06"),
              (Bytes{0x02, 0x58, 0x46, 0x3B, 0x30, 0x36, 0x03, 0x04}));
    // What the operator is asked before anything is sent.
    EXPECT_STREQ(kConfirmAllocateText, "This process will erase all data.\n\rAre you sure?");
}

TEST(BlockAllocation, ListsStayFillable) {
    struct Case {
        int32_t max;
        int32_t listed;
    };
    const Case cases[] = {
        {99, 99},
        {150, 150},
        {0, 0},
        {-1, -1},
        {-3, -1},
        {INT32_MIN, -1},
        {2000000000, kMostBlocksListed},
        {INT32_MAX, kMostBlocksListed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ListedBlockMax(c.max), c.listed) << c.max;
    }
    // A total at the bottom of 32 bits does not wrap either.
    AllocationLimits four;
    four.totalBlocks = INT32_MIN;
    EXPECT_EQ(RemainingBlocks(four, INT32_MAX, INT32_MAX, INT32_MAX),
              int64_t{INT32_MIN} - 3 * int64_t{INT32_MAX});
}

}  // namespace
}  // namespace glyphon
