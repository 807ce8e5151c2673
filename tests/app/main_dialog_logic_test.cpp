// SPDX-License-Identifier: Apache-2.0
// The main dialog's window-free decisions: date and block texts, the progress text, the
// controls a device enables, and the copy for the device "FILE".
#include "app/main_dialog_logic.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace glyphon {
namespace {

using test::ReadWholeFile;
using test::TempDir;

// Calls the main dialog's helper functions directly and compares their results with fixed texts,
// flags and file contents. The text and device tests share no state except the time zone, which
// the date test changes for the whole process and then puts back. The copy tests use the CopyTest
// fixture: gtest builds a new one for each test, so each works in its own folder, and Names()
// lists that folder afterwards to show that a copy, finished or failed, left no extra file.
TEST(MainDialogLogicTest, DateTextIsMonthDayYearHourMinuteInLocalTime) {
    const char* saved = getenv("TZ");
    // The text is copied because a later setenv may invalidate the pointer that getenv returned;
    // after this line only its being null matters.
    const std::string previous = saved == nullptr ? "" : saved;
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(FileDateText(1299316020), "03/05/2011 09:07");  // 2011-03-05 09:07 UTC
    EXPECT_EQ(FileDateText(0), "01/01/1970 00:00");
    EXPECT_EQ(FileDateText(4102444799), "12/31/2099 23:59");
    setenv("TZ", "EST5", 1);  // five hours behind, no daylight saving
    tzset();
    EXPECT_EQ(FileDateText(1299316020), "03/05/2011 04:07");
    // An unset TZ selects the system's zone while an empty one does not, so a variable that was
    // unset is removed again rather than set to an empty text.
    if (saved == nullptr) {
        unsetenv("TZ");
    } else {
        setenv("TZ", previous.c_str(), 1);
    }
    tzset();
}

// Sizes are in bytes and units in KB. A part block counts as a whole one: 65537 bytes at 64 KB
// make 2 blocks, and 2147483647 bytes at 1 KB make 2097152. Where the first function says "0", for
// an empty file or a unit of 0 or less, the second gives an empty text.
TEST(MainDialogLogicTest, SendBlockCountsPartBlocksAndIsEmptyAfterAPrinterWithoutUnit) {
    struct Case {
        int64_t size;
        int32_t unitKB;
        const char* afterOpen;
        const char* afterPrinterChoice;
    };
    const Case cases[] = {
        {0, 64, "0", ""},        {1, 64, "1", "1"},
        {65536, 64, "1", "1"},   {65537, 64, "2", "2"},
        {131072, 128, "1", "1"}, {65536, 0, "0", ""},
        {65536, -5, "0", ""},    {INT32_MAX, 1, "2097152", "2097152"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " / " + std::to_string(c.unitKB));
        EXPECT_EQ(SendBlockText(c.size, c.unitKB), c.afterOpen);
        EXPECT_EQ(SendBlockTextForPrinter(c.size, c.unitKB), c.afterPrinterChoice);
    }
}

// A total of 1023 is still shown in bytes, one of 2048 in KB with one decimal. The part done
// follows the form of the total, so 0 % of 2048 is "0.0" and not "0". Rounding example: 37 % of
// 65536 is 24248.32 bytes or 23.68 KB, shown as 23.7.
TEST(MainDialogLogicTest, ProgressTextTakesItsFormFromTheTotal) {
    struct Case {
        int64_t size;
        int32_t percent;
        const char* text;
    };
    const Case cases[] = {
        {1000, 50, "500/1000 B"},    {1000, 0, "0/1000 B"},
        {1023, 100, "1023/1023 B"},  {2048, 0, "0.0/2.0 KB"},
        {2048, 50, "1.0/2.0 KB"},    {65536, 37, "23.7/64.0 KB"},
        {131072, 2, "2.6/128.0 KB"}, {INT32_MAX, 100, "2097152.0/2097152.0 KB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProgressText(c.size, c.percent), c.text) << c.size << " at " << c.percent;
    }
}

// Device names are compared exactly: "lan" and "LAN1" do not count as "LAN", and "file" keeps the
// block control that "FILE" switches off.
TEST(MainDialogLogicTest, DevicesEnableConfigurationAndChangeBlocks) {
    EXPECT_TRUE(ControlsForDevice("LAN").configurationEnabled);
    EXPECT_TRUE(ControlsForDevice("LAN").changeBlocksEnabled);
    EXPECT_FALSE(ControlsForDevice("FILE").changeBlocksEnabled);
    for (const char* device : {"USB", "COM1", "COM2", "LPT1", "FILE", "lan", "LAN1", ""}) {
        EXPECT_FALSE(ControlsForDevice(device).configurationEnabled) << device;
    }
    for (const char* device : {"USB", "COM1", "LPT1", "file", ""}) {
        EXPECT_TRUE(ControlsForDevice(device).changeBlocksEnabled) << device;
    }
}

TEST(MainDialogLogicTest, FileInfoTextsOfAFileOrNothing) {
    TempDir dir;
    const std::string path = dir.Write("a.zef", std::string(1946, 'x'));
    const std::optional<FileInfoTexts> texts = FileInfoTextsFor(path, 1);
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->size, 1946);
    EXPECT_EQ(texts->name, path);
    EXPECT_EQ(texts->sizeText, "2.0 KB");
    // 1946 bytes at 1 KB a block are one full block and a part one.
    EXPECT_EQ(texts->sendBlockText, "2");
    // The date is that of the file just written, so only its length is checked: month, day, year,
    // hour and minute with their separators take 16 characters.
    EXPECT_EQ(texts->dateText.size(), 16u);
    EXPECT_FALSE(FileInfoTextsFor(dir.File("missing.zef"), 1));
    EXPECT_FALSE(FileInfoTextsFor(dir.path(), 1));  // a folder is no download file
}

class CopyTest : public ::testing::Test {
  protected:
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        // A directory iterator gives its entries in no fixed order; sorting lets the tests compare
        // with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
    TempDir dir;
};

TEST_F(CopyTest, CopiesAndReplacesWholeFiles) {
    std::string content(200000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        // 13 is odd, so the products run through all 256 byte values, zero included, before they
        // repeat. A copy that stopped at a zero byte or changed some byte values would show.
        content[i] = static_cast<char>(i * 13);
    }
    const std::string source = dir.Write("source.zef", content);
    const std::string fresh = dir.File("fresh.zef");
    ASSERT_TRUE(CopyFileReplacing(source, fresh));
    EXPECT_EQ(ReadWholeFile(fresh), content);

    const std::string existing = dir.Write("existing.zef", std::string(500000, 'o'));
    ASSERT_TRUE(CopyFileReplacing(source, existing));
    EXPECT_EQ(ReadWholeFile(existing), content);  // shorter than before: nothing left over

    // Emptying the target before reading the source would lose the content here, since both are
    // the same file.
    ASSERT_TRUE(CopyFileReplacing(source, source));  // onto itself: unchanged
    EXPECT_EQ(ReadWholeFile(source), content);

    const std::string empty = dir.Write("empty.zef", "");
    ASSERT_TRUE(CopyFileReplacing(empty, existing));
    EXPECT_EQ(ReadWholeFile(existing), "");
    // The exact list also proves that no temporary file is left after four copies.
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"empty.zef", "existing.zef", "fresh.zef", "source.zef"}));
}

TEST_F(CopyTest, NewFilesGetTheUsualMode) {
    const std::string source = dir.Write("source.zef", "abc");
    // The umask belongs to the whole process, so it is fixed for the copy and then put back. With
    // 022, the usual 0666 becomes the 0644 expected below.
    const mode_t mask = umask(022);
    const std::string target = dir.File("copy.zef");
    ASSERT_TRUE(CopyFileReplacing(source, target));
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The same target goes through all the refusals, once as source and target in turn, and its
// content and the folder listing are checked after them.
TEST_F(CopyTest, AFailedCopyLeavesTheTargetAsItWas) {
    const std::string target = dir.Write("target.zef", "keep me");
    EXPECT_FALSE(CopyFileReplacing(dir.File("missing.zef"), target));
    EXPECT_FALSE(CopyFileReplacing(dir.path(), target));  // a folder is not copied
    EXPECT_FALSE(CopyFileReplacing(target, dir.File("no/folder/copy.zef")));
    EXPECT_FALSE(CopyFileReplacing("", target));
    EXPECT_FALSE(CopyFileReplacing(target, ""));
    EXPECT_EQ(ReadWholeFile(target), "keep me");
    EXPECT_EQ(Names(), std::vector<std::string>{"target.zef"});
    // A target that is a folder cannot be replaced, and the temporary copy goes away.
    const std::string folder = dir.File("folder.zef");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    EXPECT_FALSE(CopyFileReplacing(target, folder));
    EXPECT_EQ(Names(), (std::vector<std::string>{"folder.zef", "target.zef"}));
}

// The reason that goes into the details of "CopyFile Error, Please execute again.".
TEST_F(CopyTest, AFailedCopySaysWhy) {
    const std::string source = dir.Write("source.zef", "abc");
    const std::string missing = dir.File("missing.zef");
    const std::string noFolder = dir.File("no/folder/copy.zef");
    const struct Case {
        std::string from;
        std::string to;
        std::string why;
    } cases[] = {
        {missing, dir.File("copy.zef"), "cannot read " + missing + ": no such file or directory"},
        {dir.path(), dir.File("copy.zef"), "cannot read " + dir.path() + ": not a regular file"},
        {source, noFolder, "cannot write " + noFolder + ": no such file or directory"},
        {"", source, "no file name"},
    };
    for (const Case& c : cases) {
        // A text that is no valid reason shows whether the call really writes its answer; the
        // successful copy below must clear it to empty.
        std::string why = "stale";
        EXPECT_FALSE(CopyFileReplacing(c.from, c.to, &why));
        EXPECT_EQ(why, c.why);
    }
    std::string why = "stale";
    EXPECT_TRUE(CopyFileReplacing(source, dir.File("copy.zef"), &why));
    EXPECT_EQ(why, "");
}

}  // namespace
}  // namespace glyphon
