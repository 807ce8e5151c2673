// SPDX-License-Identifier: Apache-2.0
// The download control: the copy for the device "FILE", the refusals before a session, the two
// UI states, the poll with its progress text and final message, and the cancel question. The
// sessions run on virtual time and fake ports: it stands still while the test works the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressBar>
#include <filesystem>

#include "app/history.h"
#include "gui/main_dialog_fixture.h"
#include "platform/sha256.h"
#include "support/temp_dir.h"
#include "types/result_code.h"
#include "ui/qt/menu_bar.h"

namespace glyphon::test {
namespace {

class DownloadTest : public MainDialogTest {
  protected:
    // The dialog with `printer` and `device` chosen and a file of `size` bytes open.
    CGlyphonDlg& Ready(const char* printer, const char* device, int64_t size) {
        CGlyphonDlg& main = OpenDialog();
        EXPECT_TRUE(ChooseItem(main, kIdPrinter, "LX-200"));  // a printer that can open files
        filePath = MakeFile("fonts.zef", size);
        OpenFile(filePath);
        EXPECT_TRUE(ChooseItem(main, kIdPrinter, printer));
        EXPECT_TRUE(ChooseItem(main, kIdDevice, device));
        return main;
    }

    // Download... answered with `answer` at the confirmation.
    void ClickDownload(MessageAnswer answer = MessageAnswer::Ok) {
        op.Answer({answer});
        Click(QtControl(*dialog, kIdDownload));
    }

    // Lets the session run to its end and the window's poll see it.
    bool WaitForEnd() {
        return PumpUntil(time, [this] { return !dialog->activeDownload; });
    }

    void ExpectIdle() {
        EXPECT_FALSE(dialog->activeDownload);
        EXPECT_EQ(Text(kIdCancel), "&Exit");
        EXPECT_TRUE(dialog->IsControlEnabled(kIdCancel));
        EXPECT_TRUE(dialog->IsControlEnabled(kIdDownload));
        EXPECT_TRUE(dialog->IsControlEnabled(kIdPrinter));
        EXPECT_TRUE(dialog->IsControlEnabled(kIdDevice));
        EXPECT_FALSE(dialog->IsControlShown(kIdProgress));
        EXPECT_FALSE(dialog->IsControlShown(kIdProgressText));
        for (int popup = 0; popup < 3; ++popup) {
            EXPECT_TRUE(dialog->IsMenuPopupEnabled(popup));
        }
        EXPECT_EQ(Text(kIdFileName), filePath);
        EXPECT_FALSE(dialog->IsTimerSet(kPollTimerId));
    }

    std::string filePath;
};

TEST_F(DownloadTest, FileDeviceCopiesOverTheChosenFileWithoutReadingThePrinter) {
    // "NoHead" would refuse a download: a copy reads none of "Com", "Head" and "Timeout".
    Ready("NoHead", "FILE", 70000);
    const std::string target = dir.Write("copy.zef", "old content");
    op.ChooseSave(target);
    ClickDownload();

    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].text,
              "Make sure the printer is ready.\nAre you sure to start downloading?");
    EXPECT_EQ(op.messages[0].icon, MessageIcon::Question);
    EXPECT_EQ(op.messages[0].buttons, MessageButtons::OkCancel);
    EXPECT_EQ(op.messages[0].owner, dialog.get());
    ASSERT_EQ(op.saveRequests.size(), 1u);
    EXPECT_EQ(op.saveRequests[0].filter, "Glyphon-File (*.zef)|*.zef||");
    EXPECT_EQ(op.saveRequests[0].defaultExtension, "zef");
    EXPECT_EQ(op.saveRequests[0].initialFolder, dir.path());
    EXPECT_TRUE(op.saveRequests[0].confirmOverwrite);

    EXPECT_EQ(ReadWholeFile(target), ReadWholeFile(filePath));
    EXPECT_EQ(settings.printerModel, "NoHead");
    EXPECT_EQ(settings.deviceName, "FILE");
    EXPECT_EQ(settings.serialSettings, "9600,N,8,1,0");
    ExpectIdle();
    // Nothing but the source, the copy and the settings file: no temporary file is left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

TEST_F(DownloadTest, FailedCopyReportsAndLeavesTheOldFile) {
    Ready("LX-200", "FILE", 5000);
    op.ChooseSave(dir.File("no/such/folder/copy.zef"));
    ClickDownload();
    EXPECT_EQ(op.MessageTexts().back(), "CopyFile Error, Please execute again.");
    EXPECT_EQ(op.messages.back().icon, MessageIcon::Error);

    // The source vanished after it was chosen: the existing copy stays whole.
    const std::string target = dir.Write("copy.zef", "old content");
    std::filesystem::remove(filePath);
    op.ChooseSave(target);
    ClickDownload();
    EXPECT_EQ(op.MessageTexts().back(), kCopyErrorText);
    EXPECT_EQ(ReadWholeFile(target), "old content");
    ExpectIdle();
}

TEST_F(DownloadTest, CancelledQuestionOrSaveDialogDoesNothing) {
    Ready("LX-200", "FILE", 5000);
    ClickDownload(MessageAnswer::Cancel);
    EXPECT_TRUE(op.saveRequests.empty());
    ClickDownload(MessageAnswer::Ok);  // the save dialog is cancelled
    EXPECT_EQ(op.saveRequests.size(), 1u);
    EXPECT_EQ(op.messages.size(), 2u);
    ExpectIdle();
}

TEST_F(DownloadTest, EmptyFileIsRefusedBeforeTheSettingsAreRead) {
    Ready("NoHead", "USB", 0);
    ClickDownload();
    ASSERT_EQ(op.messages.size(), 2u);
    EXPECT_EQ(op.messages[1].text, "File Error, Please select a correct file.");
    EXPECT_EQ(op.messages[1].icon, MessageIcon::Error);
    EXPECT_EQ(settings.serialSettings, "9600,N,8,1,0");  // "Com" was not read
    EXPECT_EQ(ports->Events().size(), 0u);
    ExpectIdle();
}

TEST_F(DownloadTest, MissingHeadOrTimeoutRefusesAfterTakingCom) {
    struct Case {
        const char* printer;
        const char* com;
    };
    for (const Case& c : {Case{"NoHead", "2400,E,7,1,0"}, Case{"NoTimeout", "1200,O,7,2,0"}}) {
        SCOPED_TRACE(c.printer);
        op.messages.clear();
        Ready(c.printer, "COM1", 1000);
        ClickDownload();
        ASSERT_EQ(op.messages.size(), 2u);
        EXPECT_EQ(op.messages[1].text, "\"Glyphon.ini\" Error, Please reinstall.");
        EXPECT_EQ(op.messages[1].icon, MessageIcon::Error);
        EXPECT_EQ(settings.serialSettings, c.com);
        EXPECT_EQ(ports->Events().size(), 0u);
        ExpectIdle();
    }
}

TEST_F(DownloadTest, PrinterWithoutUnitIsRefusedSilently) {
    Ready("NoUnit", "USB", 1000);
    ClickDownload();
    EXPECT_TRUE(op.messages.empty());  // not even the confirmation
    EXPECT_FALSE(dialog->activeDownload);
    EXPECT_EQ(ports->Events().size(), 0u);
}

TEST_F(DownloadTest, ErrorResultsShowTheirMessageAndReturnToIdle) {
    struct Case {
        const char* device;
        PortKind kind;
        std::function<void(FakePrinter&)> setUp;
        const char* text;
        MessageIcon icon;
    };
    const Case cases[] = {
        {"USB", PortKind::Usb, [](FakePrinter& p) { p.openResults = {false}; }, "OPEN ERROR",
         MessageIcon::Error},
        {"LAN", PortKind::Network,
         [](FakePrinter& p) {
             p.Answer(SentFrame::StatusRequest, {Status(kStatusReady, 5)});
             p.Answer(SentFrame::Announce, {Status(kStatusCommandError, 50)});
         },
         "COMMAND ERROR", MessageIcon::Error},
        {"COM1", PortKind::Serial,
         [](FakePrinter& p) { p.Answer(SentFrame::StatusRequest, {Status(3, 5)}); },
         "PRINTER ERROR", MessageIcon::Error},
        {"LAN", PortKind::Network,
         [](FakePrinter& p) { p.Answer(SentFrame::StatusRequest, {Status(kStatusReady, 5)}); },
         "TIME OUT !", MessageIcon::Error},
        {"LPT1", PortKind::Parallel,
         [](FakePrinter& p) { MakeHealthy(p, PortKind::Parallel, 65536); }, "COMPLETED",
         MessageIcon::Information},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        op.messages.clear();
        ResetPorts();
        c.setUp(ports->Printer(c.kind));
        Ready("LX-200", c.device, 65536);
        ClickDownload();
        ASSERT_TRUE(WaitForEnd());
        ASSERT_EQ(op.messages.size(), 2u);
        EXPECT_EQ(op.messages[1].text, c.text);
        EXPECT_EQ(op.messages[1].icon, c.icon);
        EXPECT_EQ(op.messages[1].owner, dialog.get());
        ExpectIdle();
    }
}

TEST_F(DownloadTest, SessionGetsThePortSettingsTextOfTheDevice) {
    struct Case {
        const char* printer;
        const char* device;
        PortKind kind;
        const char* settingsText;
    };
    const Case cases[] = {
        {"LX-200", "LAN", PortKind::Network, kLoopbackEndpoint},
        {"LX-200", "USB", PortKind::Usb, "ZEF"},
        {"LX-200", "COM1", PortKind::Serial, "9600,N,8,1,0"},
        {"NoCom", "COM2", PortKind::Serial, ""},  // a section without "Com"
        {"LX-200", "LPT1", PortKind::Parallel, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        ports->Printer(c.kind).openResults = {false};
        Ready(c.printer, c.device, 4096);
        ClickDownload();
        ASSERT_TRUE(WaitForEnd());
        const std::vector<PortEvent> events = ports->Events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().type, PortEvent::Type::Open);
        EXPECT_EQ(events.back().kind, c.kind);
        EXPECT_EQ(events.back().settings, c.settingsText);
        EXPECT_EQ(op.MessageTexts().back(), "OPEN ERROR");
    }
    EXPECT_EQ(settings.serialSettings, "9600,N,8,1,0");  // the last download read LX-200's
}

// The file grew past a 128 KB step after Open: the announced size and the blocks sent are the
// file's size at Download, never the one shown at Open.
TEST_F(DownloadTest, AFileThatChangedSizeAfterOpenIsSentAsItIsNow) {
    const int64_t grown = 131073;
    MakeHealthy(ports->Printer(PortKind::Usb), PortKind::Usb, grown);
    Ready("LX-200", "USB", 1000);
    const std::string content(static_cast<std::size_t>(grown), 'y');
    dir.Write("fonts.zef", content);
    ClickDownload();
    ASSERT_TRUE(WaitForEnd());
    const std::vector<PortEvent> announces = ports->Writes(SentFrame::Announce);
    ASSERT_EQ(announces.size(), 1u);
    EXPECT_EQ(announces[0].bytes[10] << 8 | announces[0].bytes[11], 256);
    int64_t sent = 0;
    for (const PortEvent& block : ports->Writes(SentFrame::DataBlock)) {
        sent += static_cast<int64_t>(block.bytes.size());
    }
    EXPECT_EQ(sent, grown + 3);  // the file and the frame's tail
    EXPECT_EQ(op.MessageTexts().back(), "COMPLETED");
    EXPECT_EQ(dialog->fileSize, grown);
}

// A file of 2 GiB or more cannot be framed: refused as a file error before any port opens.
TEST_F(DownloadTest, AFileOf2GiBIsRefusedBeforeAnyPortOpens) {
    Ready("LX-200", "LAN", 1000);
    std::filesystem::resize_file(filePath, std::uintmax_t{1} << 31);  // sparse
    ClickDownload();
    ASSERT_EQ(op.messages.size(), 2u);
    EXPECT_EQ(op.messages[1].text, "File Error, Please select a correct file.");
    EXPECT_EQ(op.messages[1].icon, MessageIcon::Error);
    EXPECT_TRUE(ports->Events().empty());
    EXPECT_FALSE(dialog->activeDownload);
    std::filesystem::resize_file(filePath, 0);
}

TEST_F(DownloadTest, AnnouncesTheSizeInKBCountedUpTo128) {
    struct Case {
        int64_t size;
        uint16_t sizeKB;
    };
    for (const Case& c : {Case{1, 128}, Case{1024, 128}, Case{131072, 128}, Case{131073, 256}}) {
        SCOPED_TRACE(c.size);
        ResetPorts();
        MakeHealthy(ports->Printer(PortKind::Usb), PortKind::Usb, c.size);
        Ready("LX-200", "USB", c.size);
        ClickDownload();
        ASSERT_TRUE(WaitForEnd());
        const std::vector<PortEvent> announces = ports->Writes(SentFrame::Announce);
        ASSERT_EQ(announces.size(), 1u);
        ASSERT_EQ(announces[0].bytes.size(), 14u);
        EXPECT_EQ(announces[0].bytes[10] << 8 | announces[0].bytes[11], c.sizeKB);
        EXPECT_EQ(op.MessageTexts().back(), "COMPLETED");
    }
}

TEST_F(DownloadTest, CloseBoxDuringDownloadAsksAndACancelEndsWithoutMessage) {
    ports->Printer(PortKind::Network).Answer(SentFrame::StatusRequest, {Status(kStatusReady, 5)});
    CGlyphonDlg& main = Ready("LX-200", "LAN", 131072);
    ClickDownload();

    // Downloading: everything but Cancel is out of reach, and the progress starts at 0.
    ASSERT_TRUE(main.activeDownload);
    EXPECT_EQ(Text(kIdCancel), "&Cancel...");
    EXPECT_TRUE(main.IsControlEnabled(kIdCancel));
    for (int id : {kIdPrinter, kIdDevice, kIdConfiguration, kIdDownload}) {
        EXPECT_FALSE(main.IsControlEnabled(id)) << id;
    }
    for (int popup = 0; popup < 3; ++popup) {
        EXPECT_FALSE(main.IsMenuPopupEnabled(popup));
    }
    EXPECT_TRUE(main.IsMenuCommandEnabled(kCmdChangeBlocks));
    EXPECT_TRUE(main.IsControlShown(kIdProgress));
    EXPECT_EQ(Text(kIdProgressText), "0.0/128.0 KB");
    EXPECT_EQ(main.pollTimer, kPollTimerId);

    // The announcement is out (2 %): 2621 of 131072 bytes.
    time.Advance(100);
    ASSERT_TRUE(PumpUntil([&] { return Text(kIdProgressText) == "2.6/128.0 KB"; }));
    EXPECT_EQ(main.Progress(kIdProgress), 2);

    op.Answer([&](const ShownMessage& shown) {
        // The poll stands still while the question is open.
        EXPECT_EQ(main.pollTimer, 0);
        EXPECT_FALSE(main.IsTimerSet(kPollTimerId));
        EXPECT_EQ(shown.icon, MessageIcon::Question);
        EXPECT_EQ(shown.buttons, MessageButtons::OkCancel);
        return MessageAnswer::Ok;
    });
    QtWindowOf(main)->close();
    EXPECT_FALSE(main.IsEnded());
    EXPECT_EQ(op.MessageTexts().back(), "Are you sure to cancel?");
    EXPECT_EQ(main.activeDownload->session->cancelRequested.load(), 1);
    EXPECT_FALSE(main.IsControlEnabled(kIdCancel));
    EXPECT_TRUE(main.IsTimerSet(kPollTimerId));

    // The cancel ends the session on virtual time; the next poll sees it.
    ASSERT_TRUE(
        time.RunUntil([&] { return main.activeDownload->session->reportedResult != 0; }, 10000));
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(op.messages.size(), 2u);  // the two questions, no result message
    ExpectIdle();
    EXPECT_FALSE(main.IsEnded());
}

TEST_F(DownloadTest, EscapeAnsweredWithCancelLetsTheDownloadGoOn) {
    MakeHealthy(ports->Printer(PortKind::Network), PortKind::Network, 65536);
    CGlyphonDlg& main = Ready("LX-200", "LAN", 65536);
    ClickDownload();
    time.Advance(100);
    op.Answer({MessageAnswer::Cancel});
    PressKey(QtControl(main, kIdCancel), Qt::Key_Escape);
    EXPECT_EQ(op.MessageTexts().back(), kConfirmCancelText);
    EXPECT_EQ(main.activeDownload->session->cancelRequested.load(), 0);
    EXPECT_TRUE(main.IsControlEnabled(kIdCancel));
    EXPECT_TRUE(main.IsTimerSet(kPollTimerId));

    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(op.MessageTexts().back(), "COMPLETED");
    EXPECT_EQ(op.messages.back().icon, MessageIcon::Information);
    ExpectIdle();
}

// The data goes on while "Are you sure to cancel?" is open. A cancel confirmed once all of it
// has gone out ends the download all the same, but says that the printer may have the file, in
// an information box over the idle window.
TEST_F(DownloadTest, ACancelAfterAllDataWasSentSaysThePrinterMayHaveTheFile) {
    MakeHealthy(ports->Printer(PortKind::Network), PortKind::Network, 131072);
    CGlyphonDlg& main = Ready("LX-200", "LAN", 131072);
    ClickDownload();
    EXPECT_EQ(Text(kIdProgressText), "0.0/128.0 KB");

    op.Answer([&](const ShownMessage&) {
        time.RunUntil(
            [&] {
                return main.activeDownload->session->stage.load() >= DownloadStage::AllDataSent;
            },
            3000);
        EXPECT_EQ(main.activeDownload->session->stage.load(), DownloadStage::AllDataSent);
        return MessageAnswer::Ok;
    });
    QtWindowOf(main)->close();
    EXPECT_EQ(op.MessageTexts().back(), kConfirmCancelText);
    op.Answer([&](const ShownMessage&) {
        ExpectIdle();
        return MessageAnswer::Ok;
    });
    ASSERT_TRUE(WaitForEnd());
    ASSERT_EQ(op.messages.size(), 3u);
    EXPECT_EQ(op.messages[2].text,
              "Download cancelled after all data was sent: the printer may have stored the file.");
    EXPECT_EQ(op.messages[2].icon, MessageIcon::Information);
    EXPECT_EQ(op.messages[2].owner, dialog.get());
    ExpectIdle();
}

// OPEN ERROR keeps its exact text; why the port did not open is in the box's details.
TEST_F(DownloadTest, OpenErrorGivesItsCauseInTheDetails) {
    struct Case {
        const char* name;
        std::function<void(FakePrinter&)> setUp;
        std::string details;
    };
    const Case cases[] = {
        {"at the start", [](FakePrinter& p) { p.openResults = {false}; },
         std::string("connection refused by ") + kLoopbackEndpoint},
        {"at the reconnect after the data",
         [](FakePrinter& p) {
             MakeHealthy(p, PortKind::Network, 65536);
             p.openResults = {true};
             p.openResults.insert(p.openResults.end(), 20, false);
         },
         std::string("the printer took all data, then did not answer; connection refused by ") +
             kLoopbackEndpoint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        op.messages.clear();
        ResetPorts();
        c.setUp(ports->Printer(PortKind::Network));
        Ready("LX-200", "LAN", 65536);
        ClickDownload();
        ASSERT_TRUE(WaitForEnd());
        ASSERT_EQ(op.messages.size(), 2u);
        EXPECT_EQ(op.messages[1].text, "OPEN ERROR");
        EXPECT_EQ(op.messages[1].icon, MessageIcon::Error);
        EXPECT_EQ(op.messages[1].details, c.details);
        ExpectIdle();
    }
}

// Every failure box of a download offers its cause in the details: a HARD ERROR, a file with
// too many blocks (the numbers), a settings file without "Head", a failed copy.
TEST_F(DownloadTest, FailureBoxesGiveTheirCauseInTheDetails) {
    struct Case {
        const char* printer;
        const char* device;
        int64_t size;
        std::function<void(FakePrinter&)> setUp;
        std::string text;
        std::function<std::string()> details;
    };
    const Case cases[] = {
        {"LX-200", "LAN", 65536,
         [](FakePrinter& p) {
             MakeHealthy(p, PortKind::Network, 65536);
             p.ThrowOnWrite(SentFrame::StatusRequest, 2);
         },
         "HARD ERROR",
         [] {
             // After the data, and why: the fake's write throws as a write that cannot be set
             // up would.
             return std::string(kFailureAfterDataText) +
                    "; the system refused an operation: the write could not be set up: Cannot "
                    "allocate memory";
         }},
        {"LX-200", "USB", 25 * 65536, [](FakePrinter&) {}, "Send Block is too big !!",
         [] { return std::string("25 blocks; LX-200 takes at most 24"); }},
        {"NoHead", "USB", 1000, [](FakePrinter&) {}, kSettingsErrorText,
         [this] {
             return "key \"Head\" of section [NoHead] in " + iniPath +
                    " (named by --ini) is missing, not a number or 0";
         }},
        {"LX-200", "FILE", 1000, [](FakePrinter&) {}, kCopyErrorText,
         [this] {
             return "cannot write " + dir.File("no/copy.zef") + ": no such file or directory";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        op.messages.clear();
        ResetPorts();
        if (PortKindForDevice(c.device) != PortKind::None) {
            c.setUp(ports->Printer(PortKindForDevice(c.device)));
        }
        Ready(c.printer, c.device, c.size);
        op.ChooseSave(dir.File("no/copy.zef"));
        ClickDownload();
        ASSERT_TRUE(WaitForEnd());
        ASSERT_EQ(op.messages.size(), 2u);
        EXPECT_EQ(op.messages[1].text, c.text);
        EXPECT_EQ(op.messages[1].icon, MessageIcon::Error);
        EXPECT_EQ(op.messages[1].details, c.details());
        ExpectIdle();
    }
}

// Disabling Download... during the download sends the focus on; it comes back afterwards.
TEST_F(DownloadTest, TheFocusReturnsToDownloadAfterTheDownload) {
    MakeHealthy(ports->Printer(PortKind::Usb), PortKind::Usb, 65536);
    Ready("LX-200", "USB", 65536);
    QtControl(*dialog, kIdDownload)->setFocus();
    ClickDownload();
    EXPECT_NE(QApplication::focusWidget(), QtControl(*dialog, kIdDownload));
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(op.MessageTexts().back(), "COMPLETED");
    EXPECT_EQ(QApplication::focusWidget(), QtControl(*dialog, kIdDownload));
}

TEST_F(DownloadTest, TheEndOfADownloadIsRecordedInTheHistory) {
    const std::string state = dir.File("state");
    const char* before = std::getenv("XDG_STATE_HOME");
    const std::string saved = before != nullptr ? before : "";
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    MakeHealthy(ports->Printer(PortKind::Network), PortKind::Network, 65536);
    Ready("LX-200", "LAN", 65536);
    ClickDownload();
    ASSERT_TRUE(WaitForEnd());
    setenv("XDG_STATE_HOME", saved.c_str(), 1);

    std::string error;
    const std::vector<std::string> lines =
        ReadHistoryLines(state + "/glyphon/history.jsonl", error);
    ASSERT_EQ(lines.size(), 1u) << error;
    const std::optional<HistoryRecord> record = ParseHistoryLine(lines[0]);
    ASSERT_TRUE(record) << lines[0];
    EXPECT_EQ(record->program, "glyphon");
    EXPECT_EQ(record->action, "download");
    EXPECT_EQ(record->device, "LAN");
    EXPECT_EQ(record->address, kLoopbackEndpoint);
    EXPECT_EQ(record->model, "LX-200");
    EXPECT_EQ(record->fileName, "fonts.zef");
    EXPECT_EQ(record->size, 65536);
    const std::string content(65536, 'x');
    EXPECT_EQ(record->sha256,
              Sha256Hex(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
    EXPECT_EQ(record->result, kResultCompleted);
    EXPECT_EQ(record->resultText, "COMPLETED");
    EXPECT_TRUE(record->allSent);
}

}  // namespace
}  // namespace glyphon::test
