// SPDX-License-Identifier: Apache-2.0
#include "types/size_text.h"

#include <gtest/gtest.h>

namespace glyphon {
namespace {

TEST(SizeText, SizesTable) {
    struct Case {
        int64_t bytes;
        const char* text;
    };
    // Below 1024 the bytes are shown as they are. From there on the tenths of a KB round up, not
    // to nearest: 1025 / 1024 is 1.001 and reads 1.1, while 1126 (1.0996) still reads 1.1 and 1127
    // (1.1006) reads 1.2.
    const Case cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1025, "1.1 KB"},
        {1126, "1.1 KB"},
        {1127, "1.2 KB"},
        {1945, "1.9 KB"},
        {1946, "2.0 KB"},
        {35100, "34.3 KB"},
        {65536, "64.0 KB"},
        {2147483647, "2097152.0 KB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
    }
    EXPECT_EQ(FormatSizeKB(500), "0.5 KB");  // the KB form alone knows no threshold
}

TEST(SizeText, ProgressTable) {
    struct Case {
        int64_t done;
        int64_t total;
        const char* text;
    };
    // The total picks the unit for both numbers, so 0 of 2048 reads 0.0 KB, not 0 B.
    const Case cases[] = {
        {500, 1000, "500/1000 B"},      {0, 2048, "0.0/2.0 KB"}, {1024, 2048, "1.0/2.0 KB"},
        {24248, 65536, "23.7/64.0 KB"}, {0, 0, "0/0 B"},         {500, 500, "500/500 B"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatProgress(c.done, c.total), c.text) << c.done << "/" << c.total;
    }
}

TEST(SizeText, BlocksAndDownloadSize) {
    struct BlockCase {
        int64_t bytes;
        int32_t unitKB;
        int64_t blocks;
    };
    // A started block counts as a whole one: 65537 bytes at 64 KB need 2. A unit of zero or less
    // gives 0 blocks. The last row divides 5 * 2^40 by nearly 2^41, which is 2.5, so 3.
    const BlockCase blocks[] = {
        {0, 64, 0},  {65536, 64, 1}, {65537, 64, 2},      {1, 64, 1},
        {100, 0, 0}, {100, -5, 0},   {65536, 4000000, 1}, {INT64_C(5) << 40, 2147483647, 3},
    };
    for (const BlockCase& c : blocks) {
        EXPECT_EQ(BlockCount(c.bytes, c.unitKB), c.blocks) << c.bytes << " @" << c.unitKB;
    }
    EXPECT_EQ(BlockSizeBytes(4000000), INT64_C(4096000000));  // no 32-bit overflow

    struct KBCase {
        int64_t bytes;
        int64_t sizeKB;
    };
    // Sizes go up to the next multiple of 128 KB (131072 bytes): one byte more gives 256, and
    // nothing stays 0.
    const KBCase kb[] = {{0, 0}, {1, 128}, {1024, 128}, {131072, 128}, {131073, 256}};
    for (const KBCase& c : kb) {
        EXPECT_EQ(DownloadSizeKB(c.bytes), c.sizeKB) << c.bytes;
    }
}

}  // namespace
}  // namespace glyphon
