// SPDX-License-Identifier: Apache-2.0
// Download... in the main window over "USB" to a printer on the emulated bus, through libusb,
// in real time.
#include <gtest/gtest.h>

#include <string>

#include "app/glyphon_dlg.h"
#include "gui/gui_test_support.h"
#include "support/temp_dir.h"
#include "support/usb_testbed.h"

namespace glyphon::test {
namespace {

TEST(UsbDownloadDialog, DownloadToTheEmulatedPrinterCompletes) {
    std::string why;
    // Without the mock environment the test is skipped, unless the bus is required: then it fails,
    // so that a broken setup cannot pass as a skip.
    if (!EmulatedUsbBus::InMockEnvironment(&why)) {
        if (EmulatedUsbBus::Required()) {
            FAIL() << why;
        }
        GTEST_SKIP() << why;
    }
    EmulatedUsbBus bus;
    EmulatedPrinterSpec spec;
    spec.behaviour.unitKB = 64;
    // Starts with a kernel driver bound, so the last check shows that the download gave the
    // interface back.
    spec.kernelDriver = true;
    EmulatedPrinter& printer = bus.Add(spec);

    TempDir dir;
    AppSettings settings =
        StartSettings(dir.Write("Glyphon.ini",
                                "[USB]\nVendor=1a2b\n[Printer]\n1=LX-200\n"
                                "[LX-200]\nUnit=64\nHead=65536\nTimeout=1000\n"));
    ScriptedOperator op;
    CGlyphonDlg main(settings, op, {}, dir.path());
    main.Create();
    ShowActive(main);

    // Two units of 64 KB, hence the 128.0 KB in the progress text.
    std::string content(2 * 65536, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        // i * 31 alone repeats every 256 bytes; the slow i / 997 term makes the two blocks differ,
        // so a swapped or repeated block shows.
        content[i] = static_cast<char>(i * 31 + i / 997);
    }
    op.ChooseOpen(dir.Write("fonts.zef", content));
    main.SendCommand(kCmdFileOpen);
    ASSERT_TRUE(ChooseItem(main, kIdDevice, "USB"));
    // Queued before the command, so the answer is ready when the download asks.
    op.Answer({MessageAnswer::Ok});
    main.SendCommand(kIdDownload);
    ASSERT_TRUE(main.activeDownload);

    // The download outlasts the command and moves on while messages are pumped; this waits up to a
    // minute.
    ASSERT_TRUE(PumpUntil([&] { return !main.activeDownload; }, 60000));
    EXPECT_EQ(op.MessageTexts().back(), "COMPLETED");
    EXPECT_EQ(main.ControlText(kIdProgressText), "128.0/128.0 KB");
    const auto payloads = printer.Payloads();
    // Both blocks arrive joined as one payload.
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_TRUE(std::string(payloads[0].begin(), payloads[0].end()) == content);
    EXPECT_TRUE(printer.KernelDriverBound());
}

}  // namespace
}  // namespace glyphon::test
