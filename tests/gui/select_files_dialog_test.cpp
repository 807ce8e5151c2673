// SPDX-License-Identifier: Apache-2.0
// The Select Files dialog with a scripted operator: slots listed in slot order, the totals, the
// refusals, Clear and All Clear, and Make File through the real build job to its ends: OK with
// a complete file, List Error, SYSTEM ERROR, and cancel by every way out.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/main_dialog_logic.h"
#include "builder/select_files_dlg.h"
#include "builder/select_files_logic.h"
#include "gui/gui_test_support.h"
#include "platform/paths.h"
#include "support/temp_dir.h"
#include "support/tiny_fonts.h"
#include "ui/qt/list_view.h"

namespace glyphon::test {
namespace {

// Holds a build's worker at its start until Open(), so that the test can act while it runs.
class GatedThreads final : public ThreadStarter {
  public:
    bool Start(std::thread& thread, std::function<void()> body) override {
        thread = std::thread([this, body = std::move(body)] {
            while (!open_.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            body();
        });
        return true;
    }
    void Open() { open_ = true; }

  private:
    std::atomic<bool> open_{false};
};

class NoThreads final : public ThreadStarter {
  public:
    bool Start(std::thread&, std::function<void()>) override { return false; }
};

class SelectFilesTest : public ::testing::Test {
  protected:
    SelectFilesTest() { settings.unitKB = 32; }
    ~SelectFilesTest() override {
        gate.Open();  // a held worker must be able to end before the dialog joins it
        dialog.reset();
    }

    CSelectFilesDlg& OpenDialog(ThreadStarter& threads = SystemThreads(), std::string folder = {}) {
        dialog = std::make_unique<CSelectFilesDlg>(
            settings, op, folder.empty() ? dir.path() : std::move(folder), nullptr, threads);
        dialog->Create();
        ShowActive(*dialog);
        return *dialog;
    }

    // A TrueType font of exactly `size` bytes (an empty file for 0).
    std::string Font(const std::string& name, int64_t size) {
        return dir.Write(name, size == 0 ? std::string()
                                         : TinyTrueTypeOfSize(static_cast<std::size_t>(size),
                                                              static_cast<uint32_t>(name.size())));
    }

    // The operator presses slot button `slot` and picks `path` in the file dialog.
    void Choose(int slot, const std::string& path) {
        op.ChooseOpen(path);
        Click(QtControl(*dialog, SlotButtonId(slot)));
    }

    std::vector<std::string> Column(int column) const {
        std::vector<std::string> texts;
        for (int row = 0; row < dialog->RowCount(kIdFileList); ++row) {
            texts.push_back(dialog->CellText(kIdFileList, row, column));
        }
        return texts;
    }

    std::string Text(int id) const { return dialog->ControlText(id); }
    bool Enabled(int id) const { return dialog->IsControlEnabled(id); }
    bool Shown(int id) const { return dialog->IsControlShown(id); }

    bool WaitForBuildEnd() {
        return PumpUntil([this] { return !dialog->job || dialog->IsEnded(); }, 20000);
    }

    void ExpectIdle() {
        EXPECT_FALSE(dialog->job);
        EXPECT_FALSE(dialog->IsTimerSet(kBuildPollTimerId));
        EXPECT_TRUE(Enabled(kIdFileList));
        EXPECT_FALSE(Shown(kIdBuildProgress));
        EXPECT_FALSE(Shown(kIdBuildProgressText));
        EXPECT_TRUE(Enabled(kIdMakeFile));
        EXPECT_FALSE(Enabled(kIdCancelBuild));
        EXPECT_FALSE(Shown(kIdCancelBuild));
        EXPECT_TRUE(Enabled(kIdAllClear));
        EXPECT_TRUE(Enabled(kIdCancel));
        EXPECT_TRUE(Shown(kIdCancel));
    }

    void ExpectBuilding() {
        EXPECT_TRUE(dialog->job);
        EXPECT_FALSE(Enabled(kIdFileList));
        EXPECT_TRUE(Shown(kIdBuildProgress));
        EXPECT_TRUE(Shown(kIdBuildProgressText));
        EXPECT_FALSE(Enabled(kIdMakeFile));
        EXPECT_TRUE(Enabled(kIdCancelBuild));
        EXPECT_TRUE(Shown(kIdCancelBuild));
        EXPECT_FALSE(Enabled(kIdAllClear));
        EXPECT_FALSE(Enabled(kIdClear));
        EXPECT_FALSE(Enabled(kIdCancel));
        EXPECT_FALSE(Shown(kIdCancel));
        for (int slot = 1; slot <= 25; ++slot) {
            EXPECT_TRUE(Enabled(SlotButtonId(slot))) << slot;
        }
    }

    TempDir dir;
    AppSettings settings;
    ScriptedOperator op;
    GatedThreads gate;
    std::unique_ptr<CSelectFilesDlg> dialog;
};

TEST_F(SelectFilesTest, StartsEmptyWithItsColumns) {
    CSelectFilesDlg& files = OpenDialog();
    const auto* list = QtControlAs<ListView>(files, kIdFileList);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->columnCount(), 4);
    const std::pair<const char*, int> columns[] = {
        {"File No", 50}, {"File Name", 150}, {"File Size", 90}, {"File Date", 130}};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(list->ColumnHeading(c).toStdString(), columns[c].first);
        EXPECT_EQ(list->columnWidth(c), columns[c].second);
    }
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_TRUE(list->showGrid());
    EXPECT_EQ(files.RowCount(kIdFileList), 0);
    EXPECT_FALSE(Shown(kIdBuildProgress));
    EXPECT_FALSE(Shown(kIdBuildProgressText));
    for (int id : {kIdMakeFile, kIdAllClear, kIdClear, kIdCancelBuild}) {
        EXPECT_FALSE(Enabled(id)) << id;
    }
    EXPECT_FALSE(Shown(kIdCancelBuild));
    EXPECT_TRUE(Enabled(kIdCancel));
    EXPECT_EQ(files.totalFontBytes, 0);
    EXPECT_EQ(Text(kIdTotalSize), "");
    EXPECT_EQ(Text(kIdTotalBlock), "");
    for (const std::string& path : files.slotPaths) {
        EXPECT_EQ(path, "");
    }
}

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
    Click(QtControl(files, SlotButtonId(7)));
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
    ASSERT_EQ(::truncate(dir.Write("huge.ttf", "").c_str(), (int64_t{1} << 32) + 10), 0);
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

// Total Block over the model's limit ("WCB_0") shows below the totals before Make File.
TEST_F(SelectFilesTest, TotalBlockOverTheModelsLimitIsShownBeforeMakeFile) {
    settings.settingsPath = dir.Write("Glyphon.ini", "[Printer]\n1=Small\n[Small]\nWCB_0=2\n");
    settings.printerModel = "Small";
    CSelectFilesDlg& files = OpenDialog();
    EXPECT_FALSE(Shown(kIdBlockWarning));
    Choose(1, Font("one.ttf", 30000));
    Choose(2, Font("two.ttf", 30000));  // 60100 bytes: 2 blocks of 32 KB
    EXPECT_EQ(Text(kIdTotalBlock), "2");
    EXPECT_FALSE(Shown(kIdBlockWarning));
    Choose(3, Font("three.ttf", 10000));  // 70100 bytes: 3 blocks
    EXPECT_EQ(Text(kIdTotalBlock), "3");
    EXPECT_TRUE(Shown(kIdBlockWarning));
    EXPECT_EQ(Text(kIdBlockWarning), "Too many blocks: 3 blocks; Small takes at most 2");
    EXPECT_LE(TextOverflow(QtControl(files, kIdBlockWarning)), 0);
    EXPECT_TRUE(Enabled(kIdMakeFile));  // a file for a larger printer can still be made
    ASSERT_TRUE(ClickListRow(files, kIdFileList, 2));
    Click(QtControl(files, kIdClear));
    EXPECT_FALSE(Shown(kIdBlockWarning));
    Choose(3, Font("three.ttf", 10000));
    Click(QtControl(files, kIdAllClear));
    EXPECT_FALSE(Shown(kIdBlockWarning));
    EXPECT_TRUE(op.messages.empty());
}

// No push button stands in as the default: the list, not button 01, shows it has the focus.
TEST_F(SelectFilesTest, NoButtonLooksFocusedWhileTheListHasTheFocus) {
    CSelectFilesDlg& files = OpenDialog();
    auto* list = QtControlAs<ListView>(files, kIdFileList);
    list->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), list);
    for (QPushButton* button : QtWindowOf(files)->findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->isDefault()) << button->text().toStdString();
    }
    // Button 01 had the focus first; it never stays the default, and Enter on a focused button
    // still presses it.
    auto* one = qobject_cast<QPushButton*>(QtControl(files, SlotButtonId(1)));
    one->setFocus(Qt::TabFocusReason);
    list->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(one->isDefault());
    one->setFocus(Qt::TabFocusReason);
    PressKey(one, Qt::Key_Return);
    EXPECT_EQ(op.openRequests.size(), 1u);
    EXPECT_FALSE(files.IsEnded());
}

TEST_F(SelectFilesTest, ClearRemovesTheClickedRowAndAllClearEverything) {
    CSelectFilesDlg& files = OpenDialog();
    Choose(1, Font("one.ttf", 1000));
    Choose(2, Font("two.ttf", 2000));
    EXPECT_FALSE(Enabled(kIdClear));

    ASSERT_TRUE(ClickListRow(files, kIdFileList, 1));
    EXPECT_TRUE(Enabled(kIdClear));
    ASSERT_TRUE(ClickListRow(files, kIdFileList, -1));  // beside the rows
    EXPECT_FALSE(Enabled(kIdClear));
    EXPECT_EQ(files.SelectedRow(kIdFileList), -1);
    // Clear with nothing chosen removes nothing.
    files.SendCommand(kIdClear);
    EXPECT_EQ(files.RowCount(kIdFileList), 2);
    EXPECT_EQ(files.totalFontBytes, 3000);

    ASSERT_TRUE(ClickListRow(files, kIdFileList, 1));
    Click(QtControl(files, kIdClear));
    EXPECT_EQ(Column(0), std::vector<std::string>{"01"});
    EXPECT_EQ(files.totalFontBytes, 1000);
    EXPECT_EQ(Text(kIdTotalSize), "1.1 KB");
    EXPECT_EQ(files.slotPaths[1], "");
    // The list highlights the row left in its place, and Clear follows it.
    EXPECT_EQ(Enabled(kIdClear), files.SelectedRow(kIdFileList) >= 0);
    EXPECT_TRUE(Enabled(kIdMakeFile));

    // Clear of the last row empties the totals and disables Make File and All Clear.
    ASSERT_TRUE(ClickListRow(files, kIdFileList, 0));
    Click(QtControl(files, kIdClear));
    EXPECT_EQ(files.RowCount(kIdFileList), 0);
    EXPECT_EQ(files.totalFontBytes, 0);
    EXPECT_EQ(Text(kIdTotalSize), "");
    EXPECT_EQ(Text(kIdTotalBlock), "");
    for (int id : {kIdMakeFile, kIdAllClear, kIdClear}) {
        EXPECT_FALSE(Enabled(id)) << id;
    }
    EXPECT_EQ(files.slotPaths[0], "");

    Choose(7, Font("seven.ttf", 700));
    Choose(8, Font("eight.ttf", 800));
    Click(QtControl(files, kIdAllClear));
    EXPECT_EQ(files.RowCount(kIdFileList), 0);
    EXPECT_EQ(files.totalFontBytes, 0);
    EXPECT_EQ(Text(kIdTotalSize), "");
    for (int id : {kIdMakeFile, kIdAllClear, kIdClear}) {
        EXPECT_FALSE(Enabled(id)) << id;
    }
    for (const std::string& path : files.slotPaths) {
        EXPECT_EQ(path, "");
    }
    EXPECT_TRUE(op.messages.empty());
}

TEST_F(SelectFilesTest, KeysChooseRowsAndTheFocusStaysInTheListAfterClearing) {
    CSelectFilesDlg& files = OpenDialog();
    Choose(1, Font("one.ttf", 1000));
    Choose(2, Font("two.ttf", 2000));
    Choose(3, Font("three.ttf", 3000));
    auto* list = QtControlAs<ListView>(files, kIdFileList);
    list->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(Enabled(kIdClear));

    // A row chosen with the arrow keys can be cleared as a clicked one can.
    PressKey(list, Qt::Key_Down);
    PressKey(list, Qt::Key_Down);
    ASSERT_GE(files.SelectedRow(kIdFileList), 0);
    EXPECT_TRUE(Enabled(kIdClear));
    const std::string chosen = files.CellText(kIdFileList, files.SelectedRow(kIdFileList), 0);
    Click(QtControl(files, kIdClear));
    EXPECT_EQ(files.RowCount(kIdFileList), 2);
    EXPECT_EQ(files.FindRow(kIdFileList, chosen), -1);
    // Clear follows the row highlighted in the cleared one's place: a second Clear removes it.
    const int highlighted = files.SelectedRow(kIdFileList);
    ASSERT_GE(highlighted, 0);
    EXPECT_TRUE(Enabled(kIdClear));
    const std::string next = files.CellText(kIdFileList, highlighted, 0);
    Click(QtControl(files, kIdClear));
    EXPECT_EQ(files.RowCount(kIdFileList), 1);
    EXPECT_EQ(files.FindRow(kIdFileList, next), -1);

    // The focus stays in the list, so a stray Enter ends nothing and the list stays composed.
    EXPECT_EQ(QApplication::focusWidget(), list);
    PressKey(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(files.IsEnded());
    PressKey(list, Qt::Key_Up);
    EXPECT_TRUE(Enabled(kIdClear));

    Click(QtControl(files, kIdAllClear));
    EXPECT_EQ(files.RowCount(kIdFileList), 0);
    EXPECT_EQ(QApplication::focusWidget(), list);
    PressKey(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(files.IsEnded());
    // Keys in an empty list choose nothing.
    PressKey(list, Qt::Key_Down);
    EXPECT_FALSE(Enabled(kIdClear));
}

TEST_F(SelectFilesTest, SizeTextsOfTheLargestListShowWhole) {
    // 25 sparse fonts (a tiny font's tables, then a hole), as large as a download file of 1 KB
    // blocks can hold.
    settings.unitKB = 1;
    CSelectFilesDlg& files = OpenDialog();
    constexpr int64_t kFontBytes = 85899300;
    for (int slot = 1; slot <= 25; ++slot) {
        const std::string path = dir.Write("large" + std::to_string(slot) + ".ttf", TinyTrueType());
        ASSERT_EQ(::truncate(path.c_str(), kFontBytes), 0);
        Choose(slot, path);
    }
    ASSERT_TRUE(op.messages.empty()) << op.messages[0].text;
    ASSERT_EQ(files.totalFontBytes, 25 * kFontBytes);
    // One more byte would not fit: this is the largest list the dialog takes.
    const std::string larger = dir.Write("larger.ttf", TinyTrueType());
    ASSERT_EQ(::truncate(larger.c_str(), kFontBytes + 25), 0);
    Choose(25, larger);
    EXPECT_EQ(op.MessageTexts(), std::vector<std::string>{kFontFileErrorText});

    EXPECT_EQ(Text(kIdTotalSize), "2097151.0 KB");
    EXPECT_EQ(Text(kIdTotalBlock), "2097151");
    files.SetControlText(kIdBuildProgressText,
                         BuildProgressText(files.totalFontBytes - 1, files.totalFontBytes));
    EXPECT_EQ(Text(kIdBuildProgressText), "2097150.9/2097150.9 KB");
    files.ShowControl(kIdBuildProgressText, true);
    for (int id : {kIdTotalSize, kIdTotalBlock, kIdBuildProgressText}) {
        EXPECT_LE(TextOverflow(QtControl(files, id)), 0) << id << " " << Text(id);
    }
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

    Click(QtControl(files, kIdMakeFile));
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
    Click(QtControl(files, kIdMakeFile));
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
    Click(QtControl(files, kIdMakeFile));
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
    Click(QtControl(files, kIdMakeFile));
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
    Click(QtControl(*dialog, kIdMakeFile));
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
    Click(QtControl(files, kIdMakeFile));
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
    Click(QtControl(*dialog, kIdMakeFile));
    ASSERT_TRUE(WaitForBuildEnd());
    EXPECT_EQ(op.MessageTexts(), std::vector<std::string>{"SYSTEM ERROR"});
    EXPECT_EQ(ReadWholeFile(made), madeBytes);
}

TEST_F(SelectFilesTest, CancelledSaveDialogBuildsNothing) {
    CSelectFilesDlg& files = OpenDialog(SystemThreads(), dir.File("no-working-folder"));
    Choose(1, Font("font.ttf", 800));
    Click(QtControl(files, kIdMakeFile));  // the save dialog is cancelled
    EXPECT_EQ(op.saveRequests.size(), 1u);
    EXPECT_FALSE(files.job);
    EXPECT_EQ(files.outputPath, "");
    Pump(300);
    EXPECT_TRUE(op.messages.empty());
    EXPECT_FALSE(files.IsEnded());
    ExpectIdle();
}

TEST_F(SelectFilesTest, EveryWayOutDuringABuildAsksAndNeverDropsIt) {
    CSelectFilesDlg& files = OpenDialog(gate);
    Choose(1, Font("font.ttf", 5000));
    Click(QtControl(files, kIdMakeFile));
    ExpectBuilding();

    // Slot buttons do nothing while the list is disabled.
    Click(QtControl(files, SlotButtonId(2)));
    EXPECT_EQ(op.openRequests.size(), 1u);

    // Enter ends nothing; Escape and the close box ask, and Cancel on the question goes on.
    PressKey(QtWindowOf(files), Qt::Key_Return);
    EXPECT_TRUE(op.messages.empty());
    op.Answer([&](const ShownMessage& shown) {
        EXPECT_FALSE(files.IsTimerSet(kBuildPollTimerId));  // no tick while the question is open
        EXPECT_EQ(shown.text, "Are you sure to cancel?");
        EXPECT_EQ(shown.icon, MessageIcon::Question);
        EXPECT_EQ(shown.buttons, MessageButtons::OkCancel);
        return MessageAnswer::Cancel;
    });
    PressKey(QtControl(files, kIdCancelBuild), Qt::Key_Escape);
    op.Answer({MessageAnswer::Cancel});
    QtWindowOf(files)->close();
    EXPECT_EQ(op.messages.size(), 2u);
    EXPECT_FALSE(files.IsEnded());
    EXPECT_EQ(files.job->cancelRequested.load(), 0);
    EXPECT_TRUE(files.IsTimerSet(kBuildPollTimerId));
    ExpectBuilding();

    // The build goes on to its end, and only that ends the dialog with OK.
    gate.Open();
    ASSERT_TRUE(WaitForBuildEnd());
    EXPECT_EQ(files.Result(), kIdOk);
    EXPECT_EQ(ReadWholeFile(files.outputPath).size(), 32768u);
}

TEST_F(SelectFilesTest, CancelConfirmedReturnsToIdleWithoutAFileOrMessage) {
    const std::string earlier = dir.Write("ttffile.zef", "an earlier file");
    CSelectFilesDlg& files = OpenDialog(gate);
    Choose(1, Font("font.ttf", 5000));
    Click(QtControl(files, kIdMakeFile));
    op.Answer({MessageAnswer::Ok});
    PressKey(QtControl(files, kIdCancelBuild), Qt::Key_Escape);
    EXPECT_EQ(files.job->cancelRequested.load(), 1);
    gate.Open();
    ASSERT_TRUE(WaitForBuildEnd());
    EXPECT_FALSE(files.IsEnded());
    EXPECT_EQ(op.MessageTexts(), std::vector<std::string>{"Are you sure to cancel?"});
    ExpectIdle();
    EXPECT_EQ(ReadWholeFile(earlier), "an earlier file");
    EXPECT_EQ(files.RowCount(kIdFileList), 1);

    // A cancel confirmed after the worker had completed the file: Idle, no message, still open.
    Click(QtControl(files, kIdMakeFile));
    // Wait for the worker without handling events, so that no tick sees its end first.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (files.job->status.load() == 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(files.job->status.load(), kResultCompleted);
    op.Answer({MessageAnswer::Ok});
    Click(QtControl(files, kIdCancelBuild));
    ASSERT_TRUE(WaitForBuildEnd());
    EXPECT_FALSE(files.IsEnded());
    EXPECT_EQ(op.messages.size(), 2u);
    ExpectIdle();

    // In Idle, Escape ends the dialog as Exit does.
    PressKey(QtControl(files, kIdMakeFile), Qt::Key_Escape);
    EXPECT_TRUE(files.IsEnded());
    EXPECT_EQ(files.Result(), kIdCancel);
}

TEST_F(SelectFilesTest, IdleWaysOutEndWithCancelAndEnterEndsNothing) {
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        CSelectFilesDlg& files = OpenDialog();
        Choose(1, Font("font.ttf", 1000));
        PressKey(QtControl(files, kIdFileList), Qt::Key_Return);
        EXPECT_FALSE(files.IsEnded());
        EXPECT_FALSE(files.job);
        if (way == 0) {
            Click(QtControl(files, kIdCancel));
        } else if (way == 1) {
            PressKey(QtControl(files, kIdFileList), Qt::Key_Escape);
        } else {
            QtWindowOf(files)->close();
        }
        EXPECT_TRUE(files.IsEnded());
        EXPECT_EQ(files.Result(), kIdCancel);
        EXPECT_TRUE(op.messages.empty());
    }
}

}  // namespace
}  // namespace glyphon::test
