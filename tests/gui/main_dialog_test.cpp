// SPDX-License-Identifier: Apache-2.0
// The main dialog apart from downloads: the printer list, the file information, the printer and
// device choices with their enable and grey rules, and the commands that open other dialogs.
#include <gtest/gtest.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>

#include "app/main_dialog_logic.h"
#include "gui/main_dialog_fixture.h"
#include "types/size_text.h"
#include "ui/qt/menu_bar.h"

namespace glyphon::test {
namespace {

// Drives the main dialog through the fixture and checks what a user would see, together with the
// settings object that the dialog shares with the test. A test writes the settings file first,
// because OpenDialog reads it, then makes choices, sends commands or clicks, and compares control
// texts, enabled states and the requests recorded by `op`. Answers for file and modal dialogs must
// be queued before the command that asks for them. Opening another dialog destroys the previous
// one, so older references to it go stale, while `op` keeps its records for the whole test.
std::vector<std::string> PrinterItems(CGlyphonDlg& dialog) {
    std::vector<std::string> items;
    for (int i = 0; i < dialog.ItemCount(kIdPrinter); ++i) {
        dialog.SelectItem(kIdPrinter, i);
        items.push_back(dialog.ControlText(kIdPrinter));
    }
    return items;
}

// Keys are read from 1 upwards until one is missing: with 1, 2 and 4 present, D is not listed. The
// second half writes 100 unbroken keys and expects P99 to be the last item, with no message about
// the one left out.
TEST_F(MainDialogTest, ListsPrintersUpToTheFirstGapAndNeverPastKey99) {
    WriteSettings("[Printer]\n1=A\n2=B\n4=D\n");
    EXPECT_EQ(PrinterItems(OpenDialog()), (std::vector<std::string>{"A", "B"}));

    std::string many = "[Printer]\n";
    for (int key = 1; key <= 100; ++key) {
        many += std::to_string(key) + "=P" + std::to_string(key) + "\n";
    }
    WriteSettings(many);
    const std::vector<std::string> items = PrinterItems(OpenDialog());
    ASSERT_EQ(items.size(), 99u);
    EXPECT_EQ(items.back(), "P99");
    EXPECT_TRUE(op.messages.empty());
}

TEST_F(MainDialogTest, NoPrinterReportsTheSettingsErrorAndCloses) {
    // Three ways to have no first printer: an empty file, a list that starts at key 2, and a key 1
    // without a value.
    for (const char* content : {"", "[Printer]\n2=Gap\n", "[Printer]\n1=\n"}) {
        SCOPED_TRACE(content);
        // The operator outlives the dialogs of this loop, so its record is emptied to let the
        // count below cover one opening.
        op.messages.clear();
        WriteSettings(content);
        CGlyphonDlg& main = OpenDialog();
        ASSERT_EQ(op.messages.size(), 1u);
        EXPECT_EQ(op.messages[0].text, "\"Glyphon.ini\" Error, Please reinstall.");
        EXPECT_EQ(op.messages[0].icon, MessageIcon::Error);
        EXPECT_EQ(op.messages[0].buttons, MessageButtons::Ok);
        // The dialog is not on the screen yet: the box stands alone, centred on the screen.
        EXPECT_EQ(op.messages[0].owner, nullptr);
        // The details name the file and what is wrong with it.
        EXPECT_EQ(op.messages[0].details, iniPath +
                                              " (named by --ini) lists no printer: key \"1\" "
                                              "of section [Printer] is missing or empty");
        // The dialog has ended itself inside Create, so the fixture did not show it. It still owns
        // the object, which keeps `main` usable here.
        EXPECT_TRUE(main.IsEnded());
        EXPECT_EQ(main.Result(), kIdCancel);
    }
    // A missing settings file reads the same.
    iniPath = dir.File("missing/Glyphon.ini");
    op.messages.clear();
    EXPECT_TRUE(OpenDialog().IsEnded());
    EXPECT_EQ(op.MessageTexts(), std::vector<std::string>{kSettingsErrorText});
    EXPECT_EQ(op.messages[0].details, iniPath + " (named by --ini) does not exist");
}

TEST_F(MainDialogTest, OpensIdleWithoutAFileAndWithoutReadingTheBoxes) {
    CGlyphonDlg& main = OpenDialog();
    EXPECT_EQ(Text(kIdPrinter), "LX-200");
    EXPECT_EQ(Text(kIdDevice), "USB");
    // The device choice test further down picks six different names: LAN, FILE, COM1, COM2, USB
    // and LPT1.
    EXPECT_EQ(main.ItemCount(kIdDevice), 6);
    EXPECT_FALSE(main.IsControlEnabled(kIdConfiguration));
    EXPECT_FALSE(main.IsControlEnabled(kIdDownload));
    EXPECT_FALSE(main.IsControlShown(kIdProgress));
    EXPECT_FALSE(main.IsControlShown(kIdProgressText));
    EXPECT_EQ(Text(kIdCancel), "&Exit");
    EXPECT_TRUE(main.IsMenuCommandEnabled(kCmdChangeBlocks));
    EXPECT_EQ(main.fileSize, 0);
    // The start values stand until a command reads the boxes.
    EXPECT_EQ(settings.deviceName, "COM1");
    EXPECT_EQ(settings.printerModel, "");
    EXPECT_EQ(settings.unitKB, 0);
    EXPECT_FALSE(QtWindowOf(main)->windowIcon().isNull());
}

TEST_F(MainDialogTest, OpenShowsSizeDateAndSendBlock) {
    struct Case {
        int64_t size;
        const char* sizeText;
        const char* blocks;
    };
    // Sizes from 1 KB up are rounded up to a tenth: 1945 / 1024 is 1.8994 and gives 1.9, while
    // 1946 / 1024 is 1.9004 and gives 2.0. Blocks are rounded up too, at 64 KB each for LX-200, so
    // 65536 bytes fill one block and one byte more needs a second. An empty file has none.
    const Case cases[] = {{0, "0 B", "0"},         {1023, "1023 B", "1"},  {1024, "1.0 KB", "1"},
                          {1025, "1.1 KB", "1"},   {1945, "1.9 KB", "1"},  {1946, "2.0 KB", "1"},
                          {65536, "64.0 KB", "1"}, {65537, "64.1 KB", "2"}};
    // 5 March 2011, 09:07 local time.
    tm local{};
    // The year counts from 1900 and the month from 0, so 2 stands for March.
    local.tm_year = 2011 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 9;
    local.tm_min = 7;
    // A negative value lets mktime work out whether daylight saving applied, so the expected text
    // holds in any time zone.
    local.tm_isdst = -1;
    const time_t modified = mktime(&local);

    CGlyphonDlg& main = OpenDialog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = MakeFile("file" + std::to_string(c.size) + ".zef", c.size);
        const utimbuf times{modified, modified};
        ASSERT_EQ(utime(path.c_str(), &times), 0);
        OpenFile(path);
        EXPECT_EQ(Text(kIdFileName), path);
        EXPECT_EQ(Text(kIdFileSize), c.sizeText);
        EXPECT_EQ(Text(kIdFileDate), "03/05/2011 09:07");
        EXPECT_EQ(Text(kIdSendBlock), c.blocks);
        EXPECT_EQ(main.fileSize, c.size);
        EXPECT_TRUE(main.IsControlEnabled(kIdDownload));
    }
    // Both were blank or zero after opening; the Open command has filled them from the printer box
    // and that printer's section.
    EXPECT_EQ(settings.printerModel, "LX-200");
    EXPECT_EQ(settings.unitKB, 64);

    // Fatal on failure, because front() on an empty vector is undefined.
    ASSERT_FALSE(op.openRequests.empty());
    const FileDialogRequest& request = op.openRequests.front();
    EXPECT_EQ(request.filter, "Glyphon-File (*.zef)|*.zef||");
    EXPECT_EQ(request.defaultExtension, "zef");
    // OpenDialog passes the test's temporary folder as the working folder, and the file dialog is
    // to start there.
    EXPECT_EQ(request.initialFolder, dir.path());
    EXPECT_TRUE(request.mustExist);
    EXPECT_TRUE(op.messages.empty());
}

TEST_F(MainDialogTest, SizeTextsOfTheLargestFileShowWhole) {
    // A printer of 1 KB blocks gives the longest Send Block; the file is sparse.
    WriteSettings("[Printer]\n1=Small\n\n[Small]\nUnit=1\nHead=65536\nTimeout=30000\n");
    CGlyphonDlg& main = OpenDialog();
    const std::string path = MakeFile("largest.zef", 0);
    // The length is set without writing data; MakeFile would build the whole content in memory
    // first.
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(kMaxDownloadFileBytes));
    OpenFile(path);
    EXPECT_EQ(Text(kIdFileSize), "2097152.0 KB");
    // With blocks of 1 KB the count equals the size in KB, which makes it as long as this box has
    // to hold.
    EXPECT_EQ(Text(kIdSendBlock), "2097152");
    // The progress text is hidden while no download runs, so it is shown and filled by hand to be
    // measured.
    main.ShowControl(kIdProgressText, true);
    main.SetControlText(kIdProgressText, ProgressText(main.fileSize, 100));
    EXPECT_EQ(Text(kIdProgressText), "2097152.0/2097152.0 KB");
    for (int id : {kIdFileSize, kIdSendBlock, kIdProgressText}) {
        EXPECT_LE(TextOverflow(QtControl(main, id)), 0) << id << " " << Text(id);
    }

    // A file far too large to send is still shown with its size whole (Download refuses it).
    std::filesystem::resize_file(path, std::uintmax_t{1} << 40);
    OpenFile(path);
    // 2 to the power of 40 bytes divided by 1024 is 2 to the power of 30, or 1073741824 KB.
    EXPECT_EQ(Text(kIdFileSize), "1073741824.0 KB");
    EXPECT_LE(TextOverflow(QtControl(main, kIdFileSize)), 0);
    std::filesystem::resize_file(path, 0);
}

// Without the working folder, Open starts in the home folder with an empty file name (a missing
// folder given to the file dialog would fill its name box).
TEST_F(MainDialogTest, OpenStartsInTheHomeFolderWithoutAWorkingFolder) {
    TempDir home;
    const char* before = std::getenv("HOME");
    // Copied now because setenv may invalidate the string that getenv returned; afterwards
    // `before` is only compared with null.
    const std::string saved = before != nullptr ? before : "";
    setenv("HOME", home.path().c_str(), 1);
    // This folder is named but never created, so the dialog starts with a working folder that does
    // not exist.
    OpenDialog(FakeEnvironment(), dir.File("ZEFTTFONT"));
    ChooseItem(*dialog, kIdPrinter, "LX-200");
    OpenFile(std::nullopt);
    // HOME is put back ahead of the checks: a failing ASSERT leaves the test at once, and later
    // tests in this process would inherit the temporary folder.
    if (before != nullptr) {
        setenv("HOME", saved.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
    ASSERT_EQ(op.openRequests.size(), 1u);
    EXPECT_EQ(op.openRequests[0].initialFolder, home.path());
}

TEST_F(MainDialogTest, OpenDoesNothingForAPrinterWithoutUnitOrACancelledDialog) {
    CGlyphonDlg& main = OpenDialog();
    ASSERT_TRUE(ChooseItem(main, kIdPrinter, "NoUnit"));
    OpenFile(MakeFile("a.zef", 100));
    EXPECT_TRUE(op.openRequests.empty());  // no file dialog at all
    EXPECT_EQ(Text(kIdFileName), "");

    ASSERT_TRUE(ChooseItem(main, kIdPrinter, "LX-200"));
    const std::string first = MakeFile("first.zef", 2048);
    OpenFile(first);
    main.SendCommand(kCmdFileOpen);      // the file dialog is cancelled this time
    OpenFile(dir.File("vanished.zef"));  // a file that cannot be queried
    // Every Open command with LX-200 chosen asks for a file and is counted; the attempt with
    // NoUnit adds nothing. A path that cannot be queried leaves the earlier file's texts standing,
    // without a message.
    EXPECT_EQ(op.openRequests.size(), 3u);
    EXPECT_EQ(Text(kIdFileName), first);
    EXPECT_EQ(Text(kIdFileSize), "2.0 KB");
    EXPECT_EQ(main.fileSize, 2048);
    EXPECT_TRUE(op.messages.empty());
}

TEST_F(MainDialogTest, PrinterChoiceRecountsOrEmptiesSendBlockOnly) {
    CGlyphonDlg& main = OpenDialog();
    ASSERT_TRUE(ChooseItem(main, kIdPrinter, "NoCom"));
    EXPECT_EQ(Text(kIdSendBlock), "");  // no file yet
    EXPECT_EQ(settings.printerModel, "NoCom");
    EXPECT_EQ(settings.unitKB, 64);

    const std::string path = MakeFile("a.zef", 65537);
    OpenFile(path);
    EXPECT_EQ(Text(kIdSendBlock), "2");
    ASSERT_TRUE(ChooseItem(main, kIdPrinter, "NoUnit"));
    // A section without a Unit key reads as 0, and with no block size there is no count to show.
    // The file's own texts and the Download button do not depend on it.
    EXPECT_EQ(settings.unitKB, 0);
    EXPECT_EQ(Text(kIdSendBlock), "");
    EXPECT_EQ(Text(kIdFileName), path);
    EXPECT_EQ(Text(kIdFileSize), "64.1 KB");
    EXPECT_NE(Text(kIdFileDate), "");
    EXPECT_TRUE(main.IsControlEnabled(kIdDownload));

    // The section is read anew on every choice.
    WriteSettings(std::string(kPrinterSettings) + "\n[NoUnit]\nUnit=32\n");
    // NoUnit is already the current item, so the index does not change; the `activated` signal
    // that ChooseItem emits is what makes the dialog read the section again.
    ASSERT_TRUE(ChooseItem(main, kIdPrinter, "NoUnit"));
    // At 32 KB a block holds 32768 bytes, so 65537 bytes fill two and start a third. The key is
    // found although it stands in a second [NoUnit] section at the end of the file.
    EXPECT_EQ(Text(kIdSendBlock), "3");
}

TEST_F(MainDialogTest, DeviceChoiceSetsConfigurationAndChangeBlocks) {
    CGlyphonDlg& main = OpenDialog();
    struct Case {
        const char* device;
        bool configuration;
        bool changeBlocks;
    };
    // Configuration is open for LAN alone and Change Blocks is grey for FILE alone. LAN and FILE
    // come up twice, after different devices, so that both states are seen switching on and off
    // again.
    for (const Case& c :
         {Case{"LAN", true, true}, Case{"FILE", false, false}, Case{"COM1", false, true},
          Case{"LAN", true, true}, Case{"USB", false, true}, Case{"FILE", false, false},
          Case{"LPT1", false, true}, Case{"COM2", false, true}}) {
        SCOPED_TRACE(c.device);
        ASSERT_TRUE(ChooseItem(main, kIdDevice, c.device));
        EXPECT_EQ(settings.deviceName, c.device);
        EXPECT_EQ(main.IsControlEnabled(kIdConfiguration), c.configuration);
        EXPECT_EQ(main.IsMenuCommandEnabled(kCmdChangeBlocks), c.changeBlocks);
    }
}

TEST_F(MainDialogTest, MenuCommandsAndConfigurationOpenTheirDialogs) {
    CGlyphonDlg& main = OpenDialog();
    // The About box shows the program's own version, not the template's.
    std::string version;
    // The version is copied out while the About box exists. The script does not close the box, so
    // RunModal cancels it afterwards.
    op.InModal([&](Dialog& about) { version = about.ControlText(kIdAboutVersion); });
    main.ChooseMenuCommand(kCmdAbout);
    EXPECT_TRUE(std::regex_match(version, std::regex(R"(Version \d+\.\d+\.\d+)"))) << version;
    // The Configuration button is enabled for LAN only, so the click below depends on this choice.
    ASSERT_TRUE(ChooseItem(main, kIdDevice, "LAN"));
    settings.networkEndpoint = "127.0.0.1,9100";
    // OK is pressed with the fields untouched, so the endpoint must come through being shown and
    // read back unchanged.
    op.InModal([](Dialog& lan) { lan.SendCommand(kIdOk); });
    Click(QtControl(main, kIdConfiguration));
    EXPECT_EQ(op.modalCaptions, (std::vector<std::string>{"About Glyphon", "LAN Configuration"}));
    EXPECT_EQ(settings.networkEndpoint, "127.0.0.1,9100");

    // Change Blocks takes the boxes' choice, and is out of reach while greyed.
    ASSERT_TRUE(ChooseItem(main, kIdDevice, "COM2"));
    main.ChooseMenuCommand(kCmdChangeBlocks);
    EXPECT_EQ(settings.printerModel, "LX-200");
    EXPECT_EQ(settings.deviceName, "COM2");
    ASSERT_TRUE(ChooseItem(main, kIdDevice, "FILE"));
    // A marker: had the greyed command run, it would have replaced this with the FILE from the
    // device box.
    settings.deviceName = "unchanged";
    main.ChooseMenuCommand(kCmdChangeBlocks);
    EXPECT_EQ(settings.deviceName, "unchanged");
}

TEST_F(MainDialogTest, ExitEscapeAndTheCloseBoxEndTheIdleWindow) {
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        CGlyphonDlg& main = OpenDialog();
        if (way == 0) {
            Click(QtControl(main, kIdCancel));
        } else if (way == 1) {
            // The key goes to the printer box, not to the window, so this also checks that the box
            // does not keep Escape to itself.
            PressKey(QtControl(main, kIdPrinter), Qt::Key_Escape);
        } else {
            QtWindowOf(main)->close();
        }
        EXPECT_TRUE(main.IsEnded());
        EXPECT_EQ(main.Result(), kIdCancel);
        // An idle window closes without asking for confirmation.
        EXPECT_TRUE(op.messages.empty());
    }
    // Enter alone does not close it.
    CGlyphonDlg& main = OpenDialog();
    PressKey(QtControl(main, kIdPrinter), Qt::Key_Return);
    EXPECT_FALSE(main.IsEnded());
}

}  // namespace
}  // namespace glyphon::test
