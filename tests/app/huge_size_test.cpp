// SPDX-License-Identifier: Apache-2.0
// Sizes far beyond any download file, as a sparse file can report them: the size, block and
// progress texts stay exact and the download refuses the file before computing anything.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "app/download_request.h"
#include "app/main_dialog_logic.h"
#include "platform/file_io.h"
#include "support/temp_dir.h"
#include "types/size_text.h"

namespace glyphon {
namespace {

// Tenths of a KB are rounded up: INT64_MAX is one byte short of 2^53 KB and shows as the full
// number, while 102 bytes less is just enough for .9. A double has too few bits for these digits.
// Blocks round up too: 2^53 KB in units of 2^31 - 1 KB is slightly over 4194304, so 4194305.
TEST(HugeSizeTest, TextsOfSizesNear2To63AreExact) {
    EXPECT_EQ(FormatSize(INT64_MAX), "9007199254740992.0 KB");
    EXPECT_EQ(FormatSize(INT64_MAX - 102), "9007199254740991.9 KB");
    EXPECT_EQ(FormatProgress(INT64_MAX, INT64_MAX), "9007199254740992.0/9007199254740992.0 KB");
    EXPECT_EQ(BlockCount(INT64_MAX, 64), INT64_C(140737488355328));
    EXPECT_EQ(BlockCount(INT64_MAX, INT32_MAX), INT64_C(4194305));
    EXPECT_EQ(DownloadSizeKB(INT64_MAX), INT64_C(9007199254740992));
    EXPECT_EQ(PercentOf(INT64_MAX, 100), INT64_MAX);
    EXPECT_EQ(PercentOf(INT64_MAX, 50), INT64_MAX / 2);
    EXPECT_EQ(ProgressText(INT64_MAX, 50), "4503599627370496.0/9007199254740992.0 KB");
    EXPECT_EQ(FormatSize(-5), "0 B");
}

TEST(HugeSizeTest, ASparseFileNear2To63ShowsItsSizeAndIsRefusedForDownload) {
    char path[] = "/dev/shm/glyphon-huge-XXXXXX";
    FileHandle file(mkstemp(path));
    ASSERT_TRUE(file.IsOpen());
    // 1001 bytes short of 2^63, which is 991.02 in the last digits of the KB count and rounds up
    // to 991.1.
    const int64_t size = INT64_MAX - 1000;
    // Growing a file this way writes no data, so it takes almost no memory.
    const bool grown = ftruncate(file.fd(), size) == 0;
    if (!grown) {
        unlink(path);
        GTEST_SKIP() << "this file system takes no file of 2^63 bytes";
    }
    const std::optional<FileInfoTexts> texts = FileInfoTextsFor(path, 64);
    // Removed before the checks, so a failing one leaves no file behind.
    unlink(path);
    ASSERT_TRUE(texts.has_value());
    EXPECT_EQ(texts->size, size);
    EXPECT_EQ(texts->sizeText, "9007199254740991.1 KB");
    EXPECT_EQ(texts->sendBlockText, "140737488355328");

    const test::TempDir dir;
    AppSettings settings = StartSettings(
        dir.Write("Glyphon.ini", "[P]\nUnit=64\nHead=1\nTimeout=1000\n[Printer]\n1=P\n"));
    settings.printerModel = ReadPrinterList(settings.settingsPath).at(0);
    SessionPlan plan;
    EXPECT_EQ(PrepareDownload(settings, size, plan), DownloadRefusal::FileError);
    EXPECT_EQ(PrepareDownload(settings, INT64_MAX, plan), DownloadRefusal::FileError);
    // The same settings accept a small file, so the size alone caused the refusals above.
    EXPECT_EQ(PrepareDownload(settings, 65536, plan), DownloadRefusal::None);
}

}  // namespace
}  // namespace glyphon
