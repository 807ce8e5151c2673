// SPDX-License-Identifier: Apache-2.0
// The Select Files dialog on the Qt widgets: the list's columns and grid, rows chosen by click
// and by key with Clear and All Clear, where the focus stays, and texts that fit their labels.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QPushButton>

#include "app/main_dialog_logic.h"
#include "builder/select_files_logic.h"
#include "gui/qt/qt_test_support.h"
#include "gui/select_files_fixture.h"
#include "ui/qt/list_view.h"

namespace glyphon::test {
namespace {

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

}  // namespace
}  // namespace glyphon::test
