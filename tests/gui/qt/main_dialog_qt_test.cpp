// SPDX-License-Identifier: Apache-2.0
// The main dialog on the Qt widgets: the size texts fit their labels in the dialog font.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/main_dialog_logic.h"
#include "gui/main_dialog_fixture.h"
#include "gui/qt/qt_test_support.h"
#include "types/size_text.h"

namespace glyphon::test {
namespace {

TEST_F(MainDialogTest, SizeTextsOfTheLargestFileShowWhole) {
    // A printer of 1 KB blocks gives the longest Send Block; the file is sparse.
    WriteSettings("[Printer]\n1=Small\n\n[Small]\nUnit=1\nHead=65536\nTimeout=30000\n");
    CGlyphonDlg& main = OpenDialog();
    const std::string path = MakeFile("largest.zef", 0);
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(kMaxDownloadFileBytes));
    OpenFile(path);
    EXPECT_EQ(Text(kIdFileSize), "2097152.0 KB");
    EXPECT_EQ(Text(kIdSendBlock), "2097152");
    main.ShowControl(kIdProgressText, true);
    main.SetControlText(kIdProgressText, ProgressText(main.fileSize, 100));
    EXPECT_EQ(Text(kIdProgressText), "2097152.0/2097152.0 KB");
    for (int id : {kIdFileSize, kIdSendBlock, kIdProgressText}) {
        EXPECT_LE(TextOverflow(QtControl(main, id)), 0) << id << " " << Text(id);
    }

    // A file far too large to send is still shown with its size whole (Download refuses it).
    std::filesystem::resize_file(path, std::uintmax_t{1} << 40);
    OpenFile(path);
    EXPECT_EQ(Text(kIdFileSize), "1073741824.0 KB");
    EXPECT_LE(TextOverflow(QtControl(main, kIdFileSize)), 0);
    std::filesystem::resize_file(path, 0);
}
}  // namespace
}  // namespace glyphon::test
