// SPDX-License-Identifier: Apache-2.0
// The Select Files dialog with a scripted operator: slots listed in slot order, the totals, the
// refusals, and Make File through the real build job to its ends: OK with a complete file, List
// Error, SYSTEM ERROR, and cancel by every way out.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/main_dialog_logic.h"
#include "builder/select_files_logic.h"
#include "gui/select_files_fixture.h"
#include "platform/paths.h"

namespace glyphon::test {
namespace {

TEST_F(SelectFilesTest, SlotsFilledOutOfOrderAreListedInSlotOrder) {
    CSelectFilesDlg& files = OpenDialog();
    const std::string a = Font("alpha.ttf", 1000);
    const std::string b = Font("beta.ttf", 2000);
    const std::string c = Font("gamma.ttf", 3000);
    Choose(25, a);
    Choose(3, b);
    Choose(10, c);

    EXPECT_EQ(Column(0), (std::vector<std::string>{"03", "10", "25"}));
    EXPECT_EQ(Column(1), (std::vector<std::string>{"beta.ttf", "gamma.ttf", "alpha.ttf"}));
    EXPECT_EQ(Column(2), (std::vector<std::string>{"2000", "3000", "1000"}));
    EXPECT_EQ(Column(3)[0], FileDateText(QueryFileInfo(b)->modifiedSeconds));
    EXPECT_EQ(files.slotPaths[24], a);
    EXPECT_EQ(files.slotPaths[2], b);
    EXPECT_EQ(files.slotPaths[9], c);
    EXPECT_EQ(files.totalFontBytes, 6000);
    EXPECT_EQ(Text(kIdTotalSize), "6.0 KB");  // 6100 bytes with the offset table
    EXPECT_EQ(Text(kIdTotalBlock), "1");
    EXPECT_TRUE(Enabled(kIdMakeFile));
    EXPECT_TRUE(Enabled(kIdAllClear));
    EXPECT_FALSE(Enabled(kIdClear));

    ASSERT_EQ(op.openRequests.size(), 3u);
    EXPECT_EQ(op.openRequests[0].filter, "True Type Font File (*.ttf)|*.ttf||");
    EXPECT_EQ(op.openRequests[0].defaultExtension, "ttf");
    EXPECT_EQ(op.openRequests[0].initialFolder, dir.path());
    EXPECT_TRUE(op.openRequests[0].mustExist);
    EXPECT_TRUE(op.messages.empty());

    // A cancelled file dialog changes nothing.
    ClickButton(files, SlotButtonId(7));
    EXPECT_EQ(files.RowCount(kIdFileList), 3);
    EXPECT_EQ(files.totalFontBytes, 6000);
}

TEST_F(SelectFilesTest, ReplacingASlotsFontKeepsItsRowAndCorrectsTheTotals) {
    CSelectFilesDlg& files = OpenDialog();
    Choose(5, Font("small.ttf", 923));
    EXPECT_EQ(Text(kIdTotalSize), "1023 B");
    EXPECT_EQ(Text(kIdTotalBlock), "1");
    Choose(9, Font("other.ttf", 4000));
    const std::string bigger = Font("bigger.ttf", 924);
    Choose(5, bigger);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"05", "09"}));
    EXPECT_EQ(Column(1), (std::vector<std::string>{"bigger.ttf", "other.ttf"}));
    EXPECT_EQ(Column(2), (std::vector<std::string>{"924", "4000"}));
    EXPECT_EQ(files.totalFontBytes, 4924);
    EXPECT_EQ(files.slotPaths[4], bigger);
    EXPECT_EQ(Text(kIdTotalSize), TotalSizeText(4924));

    // The same file may serve several slots.
    Choose(1, bigger);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"01", "05", "09"}));
    EXPECT_EQ(files.totalFontBytes, 5848);

    // Alone, 924 bytes make a file of 1024 bytes: the KB form.
    OpenDialog();
    Choose(5, bigger);
    EXPECT_EQ(Text(kIdTotalSize), "1.0 KB");
}

TEST_F(SelectFilesTest, FontsThatCannotBeListedAreRefusedAndChangeNothing) {
    CSelectFilesDlg& files = OpenDialog();
    const std::string kept = Font("kept.ttf", 3000);
    Choose(2, kept);

    // A file far beyond what a download file can hold (its low 32 bits would read as 10).
    const std::string huge = dir.File("huge.ttf");
    std::error_code resized;
    std::filesystem::resize_file(dir.Write("huge.ttf", ""), (std::uintmax_t{1} << 32) + 10,
                                 resized);
    ASSERT_FALSE(resized) << resized.message();
    const std::string cases[] = {Font("empty.ttf", 0), dir.File("vanished.ttf"), huge};
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        op.messages.clear();
        Choose(2, path);  // in place of the listed font
        Choose(4, path);  // in an empty slot
        ASSERT_EQ(op.messages.size(), 2u);
        for (const ShownMessage& shown : op.messages) {
            EXPECT_EQ(shown.text, "File Error, Please select a correct file.");
            EXPECT_EQ(shown.icon, MessageIcon::Error);
            EXPECT_EQ(shown.owner, dialog.get());
            // The details say why, naming the file.
            EXPECT_EQ(shown.details.rfind(path + " is ", 0), 0u) << shown.details;
        }
        EXPECT_EQ(Column(0), std::vector<std::string>{"02"});
        EXPECT_EQ(Column(1), std::vector<std::string>{"kept.ttf"});
        EXPECT_EQ(files.totalFontBytes, 3000);
        EXPECT_EQ(files.slotPaths[1], kept);
        EXPECT_EQ(files.slotPaths[3], "");
    }

    // A slot with a path but no row (the list lost it): the operator is told to clear the list.
    op.messages.clear();
    files.DeleteRow(kIdFileList, 0);
    Choose(2, Font("new.ttf", 500));
    EXPECT_EQ(op.MessageTexts(),
              std::vector<std::string>{"Internal Error, Please clear the file list."});
    EXPECT_EQ(files.RowCount(kIdFileList), 0);
    EXPECT_EQ(files.totalFontBytes, 3000);
    EXPECT_EQ(files.slotPaths[1], kept);
}

// The details of each refusal, as the command line words them.
TEST_F(SelectFilesTest, ARefusedFontSaysWhyInTheDetails) {
    OpenDialog();
    const std::string empty = Font("empty.ttf", 0);
    const std::string vanished = dir.File("vanished.ttf");
    Choose(1, empty);
    Choose(2, vanished);
    ASSERT_EQ(op.messages.size(), 2u);
    EXPECT_EQ(op.messages[0].details, empty + " is empty");
    EXPECT_EQ(op.messages[1].details, vanished + " is unreadable: No such file or directory");
}

TEST_F(SelectFilesTest, MakeFileBuildsTheWorkedExampleAndEndsWithOk) {
    CSelectFilesDlg& files = OpenDialog(gate);
    const std::string firstFont = TinyTrueTypeOfSize(30000, 0x11);
    const std::string thirdFont = TinyTrueTypeOfSize(5000, 0x33);
    const std::string first = dir.Write("first.ttf", firstFont);
    const std::string third = dir.Write("third.ttf", thirdFont);
    Choose(1, first);
    Choose(3, third);
    EXPECT_EQ(Text(kIdTotalSize), "34.3 KB");
    EXPECT_EQ(Text(kIdTotalBlock), "2");

    ClickButton(files, kIdMakeFile);
    EXPECT_EQ(files.outputPath, dir.File("ttffile.zef"));
    EXPECT_TRUE(op.saveRequests.empty());  // the working folder takes it without a question
    EXPECT_EQ(Text(kIdBuildProgressText), "0.0/34.2 KB");
    ExpectBuilding();
    gate.Open();  // the worker waited until the building state was seen
    ASSERT_TRUE(WaitForBuildEnd());
    EXPECT_TRUE(files.IsEnded());
    EXPECT_EQ(files.Result(), kIdOk);
    EXPECT_TRUE(op.messages.empty());
    EXPECT_EQ(Text(kIdBuildProgressText), "34.2/34.2 KB");
    EXPECT_EQ(files.Progress(kIdBuildProgress), 100);

    const std::string made = ReadWholeFile(files.outputPath);
    ASSERT_EQ(made.size(), 65536u);
    EXPECT_EQ(made.substr(0, 12), std::string("\x64\0\0\0\0\0\0\0\x94\x75\0\0", 12));
    EXPECT_TRUE(made.substr(100, 30000) == firstFont);
    EXPECT_TRUE(made.substr(30100, 5000) == thirdFont);
    EXPECT_EQ(made.substr(35100), std::string(30436, '\0'));
}

TEST_F(SelectFilesTest, SmallFontShowsItsProgressInBytes) {
    CSelectFilesDlg& files = OpenDialog(gate);
    Choose(12, Font("tiny.ttf", 500));
    EXPECT_EQ(Text(kIdTotalSize), "600 B");
    EXPECT_EQ(Text(kIdTotalBlock), "1");
    ClickButton(files, kIdMakeFile);
    EXPECT_EQ(Text(kIdBuildProgressText), "0/500 B");
    // Ticks while the worker has not begun show nothing written.
    Pump(450);
    EXPECT_EQ(Text(kIdBuildProgressText), "0/500 B");
    EXPECT_EQ(files.Progress(kIdBuildProgress), 0);
    gate.Open();
    ASSERT_TRUE(WaitForBuildEnd());
    EXPECT_EQ(Text(kIdBuildProgressText), "500/500 B");
    EXPECT_EQ(files.Result(), kIdOk);
    EXPECT_EQ(ReadWholeFile(files.outputPath).size(), 32768u);
}

TEST_F(SelectFilesTest, AFontThatChangedSinceListingEndsInListError) {
    CSelectFilesDlg& files = OpenDialog();
    const std::string font = Font("grows.ttf", 1000);
    Choose(1, font);
    Choose(2, Font("steady.ttf", 2000));
    dir.Write("grows.ttf", std::string(1500, 'g'));
    ClickButton(files, kIdMakeFile);
    ASSERT_TRUE(WaitForBuildEnd());
    EXPECT_FALSE(files.IsEnded());
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].text, "List Error, Please confirm the file list.");
    EXPECT_EQ(op.messages[0].icon, MessageIcon::Error);
    ExpectIdle();
    EXPECT_EQ(Column(2), (std::vector<std::string>{"1000", "2000"}));  // the list as it was
    // The file was still written whole from the fonts as they are now.
    EXPECT_EQ(ReadWholeFile(files.outputPath).size(), 32768u);
}

TEST_F(SelectFilesTest, AnOutputThatCannotBeWrittenEndsInSystemError) {
    // No working folder: the save dialog asks, and its answer lies in a folder that is missing.
    CSelectFilesDlg& files = OpenDialog(SystemThreads(), dir.File("no-working-folder"));
    Choose(1, Font("font.ttf", 800));
    op.ChooseSave(dir.File("missing/out.zef"));
    ClickButton(files, kIdMakeFile);
    ASSERT_EQ(op.saveRequests.size(), 1u);
    EXPECT_EQ(op.saveRequests[0].filter, "Glyphon-File (*.zef)|*.zef||");
    EXPECT_EQ(op.saveRequests[0].defaultExtension, "zef");
    EXPECT_EQ(op.saveRequests[0].initialFolder, HomeFolderPath());  // not a missing folder
    EXPECT_TRUE(op.saveRequests[0].confirmOverwrite);
    ASSERT_TRUE(WaitForBuildEnd());
    EXPECT_EQ(op.MessageTexts(), std::vector<std::string>{"SYSTEM ERROR"});
    EXPECT_EQ(op.messages[0].icon, MessageIcon::Error);
    EXPECT_FALSE(files.IsEnded());
    ExpectIdle();

    // A worker that cannot start ends the same way.
    NoThreads noThreads;
    op.messages.clear();
    OpenDialog(noThreads);
    Choose(1, Font("font.ttf", 800));
    ClickButton(*dialog, kIdMakeFile);
    ASSERT_TRUE(WaitForBuildEnd());
    EXPECT_EQ(op.MessageTexts(), std::vector<std::string>{"SYSTEM ERROR"});
    ExpectIdle();
}

// Make File never puts the download file in place of a font of its own list: the builder
// refuses before writing, whether the save dialog names the font or the working folder's file
// is one.
TEST_F(SelectFilesTest, AnOutputThatIsAListedFontEndsInSystemErrorAndKeepsTheFont) {
    CSelectFilesDlg& files = OpenDialog(SystemThreads(), dir.File("no-working-folder"));
    const std::string font = Font("font.ttf", 800);
    const std::string fontBytes = ReadWholeFile(font);
    Choose(1, font);
    op.ChooseSave(font);
    ClickButton(files, kIdMakeFile);
    ASSERT_TRUE(WaitForBuildEnd());
    EXPECT_EQ(op.MessageTexts(), std::vector<std::string>{"SYSTEM ERROR"});
    EXPECT_FALSE(files.IsEnded());
    ExpectIdle();
    EXPECT_EQ(ReadWholeFile(font), fontBytes);

    op.messages.clear();
    OpenDialog();
    const std::string made = Font(kMadeFileName, 900);
    const std::string madeBytes = ReadWholeFile(made);
    Choose(2, made);
    ClickButton(*dialog, kIdMakeFile);
    ASSERT_TRUE(WaitForBuildEnd());
    EXPECT_EQ(op.MessageTexts(), std::vector<std::string>{"SYSTEM ERROR"});
    EXPECT_EQ(ReadWholeFile(made), madeBytes);
}

TEST_F(SelectFilesTest, CancelledSaveDialogBuildsNothing) {
    CSelectFilesDlg& files = OpenDialog(SystemThreads(), dir.File("no-working-folder"));
    Choose(1, Font("font.ttf", 800));
    ClickButton(files, kIdMakeFile);  // the save dialog is cancelled
    EXPECT_EQ(op.saveRequests.size(), 1u);
    EXPECT_FALSE(files.job);
    EXPECT_EQ(files.outputPath, "");
    Pump(300);
    EXPECT_TRUE(op.messages.empty());
    EXPECT_FALSE(files.IsEnded());
    ExpectIdle();
}

TEST_F(SelectFilesTest, CancelConfirmedReturnsToIdleWithoutAFileOrMessage) {
    const std::string earlier = dir.Write("ttffile.zef", "an earlier file");
    CSelectFilesDlg& files = OpenDialog(gate);
    Choose(1, Font("font.ttf", 5000));
    ClickButton(files, kIdMakeFile);
    op.Answer({MessageAnswer::Ok});
    PressDialogKey(files, kIdCancelBuild, DialogKey::Escape);
    EXPECT_EQ(files.job->cancelRequested.load(), 1);
    gate.Open();
    ASSERT_TRUE(WaitForBuildEnd());
    EXPECT_FALSE(files.IsEnded());
    EXPECT_EQ(op.MessageTexts(), std::vector<std::string>{"Are you sure to cancel?"});
    ExpectIdle();
    EXPECT_EQ(ReadWholeFile(earlier), "an earlier file");
    EXPECT_EQ(files.RowCount(kIdFileList), 1);

    // A cancel confirmed after the worker had completed the file: Idle, no message, still open.
    ClickButton(files, kIdMakeFile);
    // Wait for the worker without handling events, so that no tick sees its end first.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (files.job->status.load() == 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(files.job->status.load(), kResultCompleted);
    op.Answer({MessageAnswer::Ok});
    ClickButton(files, kIdCancelBuild);
    ASSERT_TRUE(WaitForBuildEnd());
    EXPECT_FALSE(files.IsEnded());
    EXPECT_EQ(op.messages.size(), 2u);
    ExpectIdle();

    // In Idle, Escape ends the dialog as Exit does.
    PressDialogKey(files, kIdMakeFile, DialogKey::Escape);
    EXPECT_TRUE(files.IsEnded());
    EXPECT_EQ(files.Result(), kIdCancel);
}

TEST_F(SelectFilesTest, IdleWaysOutEndWithCancelAndEnterEndsNothing) {
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        CSelectFilesDlg& files = OpenDialog();
        Choose(1, Font("font.ttf", 1000));
        PressDialogKey(files, kIdFileList, DialogKey::Enter);
        EXPECT_FALSE(files.IsEnded());
        EXPECT_FALSE(files.job);
        if (way == 0) {
            ClickButton(files, kIdCancel);
        } else if (way == 1) {
            PressDialogKey(files, kIdFileList, DialogKey::Escape);
        } else {
            CloseWindow(files);
        }
        EXPECT_TRUE(files.IsEnded());
        EXPECT_EQ(files.Result(), kIdCancel);
        EXPECT_TRUE(op.messages.empty());
    }
}

}  // namespace
}  // namespace glyphon::test
