#include "protocol/block_allocation.h"

#include <gtest/gtest.h>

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

TEST(BlockAllocation, LimitsAndCommandTexts) {
    test::TempDir dir;
    const std::string ini = dir.Write("g.ini",
                                      "[Bare]\n"
                                      "[Two]\nPSB_0=0\nWCB_0=24\nTTFB_0=10\n"
                                      "[Four]\nKE=2\nPSB_1=40\nWCB_1=20\nTTFB_1=30\nBFB_1=15\n");
    // No block keys at all: four areas, total 99, every list 0 to 99.
    const AllocationLimits bare = ReadAllocationLimits(ini, "Bare", 0);
    EXPECT_TRUE(bare.fourAreas);
    EXPECT_EQ(bare.totalBlocks, 99);
    EXPECT_EQ(bare.trueTypeMax, 99);
    EXPECT_EQ(bare.externalMax, 99);
    EXPECT_EQ(bare.basicMax, 99);

    const AllocationLimits two = ReadAllocationLimits(ini, "Two", 0);
    EXPECT_FALSE(two.fourAreas);
    EXPECT_EQ(two.totalBlocks, 24);
    EXPECT_EQ(two.trueTypeMax, 10);
    EXPECT_EQ(AllocationText(two, 0, 6, 3, 4), "XF;06");  // other counts are not sent

    const AllocationLimits four = ReadAllocationLimits(ini, "Four", 1);
    EXPECT_TRUE(four.fourAreas);
    EXPECT_EQ(four.totalBlocks, 40);
    EXPECT_EQ(AllocationText(four, 1, 10, 20, 15), "XF2;10,20,15");
    EXPECT_EQ(AllocationText(four, 2, 100, 5, 0), "XF1;100,05,00");
    EXPECT_EQ(AllocationText(four, 0, 1, 2, 3), "XF;01,02,03");
}

TEST(BlockAllocation, RemaindersKeepTheirSignAndListsStayFillable) {
    AllocationLimits four;
    four.fourAreas = true;
    four.totalBlocks = 40;
    EXPECT_EQ(RemainingBlocks(four, 10, 20, 15), -5);
    EXPECT_EQ(RemainingBlocks(four, 0, 0, 0), 40);
    AllocationLimits two;
    two.fourAreas = false;
    two.totalBlocks = 24;
    EXPECT_EQ(RemainingBlocks(two, 6, 7, 8), 18);  // only the TrueType blocks count
    // Counts near the 32-bit ends do not wrap.
    four.totalBlocks = INT32_MIN;
    EXPECT_EQ(RemainingBlocks(four, INT32_MAX, INT32_MAX, INT32_MAX),
              int64_t{INT32_MIN} - 3 * int64_t{INT32_MAX});

    EXPECT_EQ(ListedBlockMax(99), 99);
    EXPECT_EQ(ListedBlockMax(0), 0);
    EXPECT_EQ(ListedBlockMax(-1), -1);
    EXPECT_EQ(ListedBlockMax(INT32_MIN), -1);
    EXPECT_EQ(ListedBlockMax(INT32_MAX), kMostBlocksListed);
}

}  // namespace
}  // namespace glyphon
