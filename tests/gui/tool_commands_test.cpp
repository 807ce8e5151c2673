// SPDX-License-Identifier: Apache-2.0
// The main window's Tool menu: Select Files... opens the dialog for the chosen printer and shows
// the file it made, Change Blocks... opens its dialog for the chosen printer and device.
#include <gtest/gtest.h>

#include "builder/select_files_dlg.h"
#include "gui/main_dialog_fixture.h"
#include "protocol/change_blocks_dlg.h"
#include "support/tiny_fonts.h"
#include "ui/qt/menu_bar.h"

namespace glyphon::test {
namespace {

using ToolCommandsTest = MainDialogTest;

// The callback is handed over before the menu command, because the command returns only when the
// modal dialog has ended. What is checked inside the callback is the state while the dialog is
// open; what follows the command is what the main window took from it.
TEST_F(ToolCommandsTest, SelectFilesShowsTheFileItMade) {
    CGlyphonDlg& main = OpenDialog();
    const std::string font = dir.Write("font.ttf", TinyTrueTypeOfSize(30000));
    op.InModal([&](Dialog& dialog) {
        // A cast to a reference throws when another dialog has opened, so the test fails here
        // rather than on a wrong control.
        auto& files = dynamic_cast<CSelectFilesDlg&>(dialog);
        EXPECT_EQ(settings.unitKB, 64);  // stored before the dialog opened
        op.ChooseOpen(font);
        Click(QtControl(files, SlotButtonId(1)));
        // A font of 30000 bytes fits into a single block of 64 KB.
        EXPECT_EQ(files.ControlText(kIdTotalBlock), "1");
        Click(QtControl(files, kIdMakeFile));
        // The dialog ends itself once the file is made, so the callback pumps messages until then
        // instead of clicking Exit; 20 s is the limit.
        EXPECT_TRUE(PumpUntil([&] { return files.IsEnded(); }, 20000));
    });
    main.ChooseMenuCommand(kCmdSelectFiles);
    EXPECT_EQ(op.modalCaptions, std::vector<std::string>{"Select Files"});
    EXPECT_EQ(settings.printerModel, "LX-200");
    EXPECT_EQ(Text(kIdFileName), dir.File("ttffile.zef"));
    // The size is that of a whole block, not of the font: 30000 bytes of font still give 65536
    // bytes of file.
    EXPECT_EQ(Text(kIdFileSize), "64.0 KB");
    EXPECT_EQ(Text(kIdSendBlock), "1");
    EXPECT_EQ(main.fileSize, 65536);
    EXPECT_TRUE(main.IsControlEnabled(kIdDownload));
    EXPECT_TRUE(op.messages.empty());
}

// Both halves rely on modalCaptions, which gains an entry for each modal dialog that opens. It
// holds one after the first command and must still hold one after the second.
TEST_F(ToolCommandsTest, SelectFilesLeftWithExitOrForAPrinterWithoutUnitChangesNothing) {
    CGlyphonDlg& main = OpenDialog();
    op.InModal([&](Dialog& dialog) {
        // A font is put into a slot first, so that Exit has a choice to throw away; leaving an
        // untouched dialog would prove less.
        op.ChooseOpen(dir.Write("font.ttf", TinyTrueTypeOfSize(3000)));
        Click(QtControl(dialog, SlotButtonId(4)));
        Click(QtControl(dialog, kIdCancel));
    });
    main.ChooseMenuCommand(kCmdSelectFiles);
    EXPECT_EQ(op.modalCaptions.size(), 1u);
    EXPECT_EQ(Text(kIdFileName), "");
    EXPECT_FALSE(main.IsControlEnabled(kIdDownload));

    // ChooseItem is asserted because a failed choice would leave the former printer selected, and
    // the command would then open a dialog after all.
    ASSERT_TRUE(ChooseItem(main, kIdPrinter, "NoUnit"));
    main.ChooseMenuCommand(kCmdSelectFiles);
    EXPECT_EQ(op.modalCaptions.size(), 1u);  // no dialog for a printer without a block size
}

// The printer and device are chosen in the main window before the command, and the dialog must
// show that model and send through that port. The ports are the fixture's recording ones, so the
// events tell what was sent.
TEST_F(ToolCommandsTest, ChangeBlocksOpensForTheChosenPrinterAndDevice) {
    // The added keys have no section header of their own, so they fall into the last section of
    // kPrinterSettings. Appending another section there would move them to a different printer.
    WriteSettings(std::string(kPrinterSettings) + "PSB_0=0\nWCB_0=24\nTTFB_0=10\n");  // NoCom's
    CGlyphonDlg& main = OpenDialog();
    ASSERT_TRUE(ChooseItem(main, kIdPrinter, "NoCom"));
    ASSERT_TRUE(ChooseItem(main, kIdDevice, "COM2"));
    op.InModal([&](Dialog& dialog) {
        auto& blocks = dynamic_cast<CChangeBlocksDlg&>(dialog);
        EXPECT_EQ(blocks.ControlText(kIdModelName), "NoCom");
        EXPECT_EQ(blocks.fourAreas, 0);
        EXPECT_TRUE(ChooseItem(blocks, kIdTrueTypeBlocks, "6"));
        op.Answer({MessageAnswer::Ok});
        Click(QtControl(blocks, kIdAllocate));
        // Sending goes on after the click on Allocate, so the callback waits for its end before it
        // clicks Exit. This wait is given the fixture's time object, unlike the one for making a
        // file.
        EXPECT_TRUE(PumpUntil(time, [&] { return !blocks.IsSending(); }));
        Click(QtControl(blocks, kIdCancel));
    });
    main.ChooseMenuCommand(kCmdChangeBlocks);
    EXPECT_EQ(op.modalCaptions, std::vector<std::string>{"Change Blocks"});
    EXPECT_EQ(settings.deviceName, "COM2");
    const std::vector<PortEvent> events = ports->Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, PortKind::Serial);
    EXPECT_EQ(events[0].settings, "9600,N,8,1,0");  // no download has read a "Com" yet
    // In ASCII the bytes read "{XF;06|}": the 6 chosen in the list goes out as two decimal digits,
    // 0x30 0x36.
    EXPECT_EQ(events[1].bytes, (Bytes{0x7B, 0x58, 0x46, 0x3B, 0x30, 0x36, 0x7C, 0x7D}));

    // Greyed for the device "FILE".
    ASSERT_TRUE(ChooseItem(main, kIdDevice, "FILE"));
    // The caption count stays at 1, which shows that the command opened nothing.
    main.ChooseMenuCommand(kCmdChangeBlocks);
    EXPECT_EQ(op.modalCaptions.size(), 1u);
}

}  // namespace
}  // namespace glyphon::test
