// SPDX-License-Identifier: Apache-2.0
// glyphon-cli's download, status and allocate over "USB", run as a child process on the
// emulated bus: the child inherits umockdev's preload and the testbed's folder, and its
// requests reach this process's emulated printer. Each download takes the protocol's own waits
// (about 9 s with a "Timeout" of 1000 ms).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/frames.h"
#include "res/string_table.h"
#include "support/cli_run.h"
#include "support/download_bytes.h"
#include "types/result_code.h"
#include "usb/usb_bus_fixture.h"

namespace glyphon::test {
namespace {

const char* kIni =
    "[USB]\nVendor=1a2b\n[Printer]\n1=LX-200\n"
    "[LX-200]\nUnit=64\nHead=65536\nTimeout=1000\nKE=1\nPSB_0=40\nWCB_0=24\nTTFB_0=20\nBFB_0=8\n";

class UsbCli : public EmulatedBusTest {
  protected:
    void SetUp() override {
        EmulatedBusTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        ini = dir.Write("Glyphon.ini", kIni);
        content.resize(2 * 65536);
        for (std::size_t i = 0; i < content.size(); ++i) {
            content[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        }
        content = WithOffsetTable(content);
        file = dir.Write("fonts.zef", content);
    }

    CliRun Download() {
        return RunCli(dir.path(),
                      {"download", "--ini", ini, "--printer", "LX-200", "--device", "USB", file});
    }

    std::string ini;
    std::string content;
    std::string file;
};

TEST_F(UsbCli, DownloadReachesThePrinterByteForByte) {
    EmulatedPrinterSpec spec = Spec("AB12", 3);
    spec.kernelDriver = true;
    EmulatedPrinter& printer = bus->Add(spec);

    const CliRun run = Download();
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(LastLine(run.out), "COMPLETED") << run.err;
    const std::vector<std::vector<uint8_t>> payloads = printer.Payloads();
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_TRUE(std::string(payloads[0].begin(), payloads[0].end()) == content);
    // Taken from the kernel's driver for each of the session's two opens, and given back.
    EXPECT_EQ(printer.Detaches(), 2);
    EXPECT_TRUE(printer.KernelDriverBound());
    EXPECT_EQ(printer.UrbsInFlight(), 0);
}

TEST_F(UsbCli, UnplugDuringTheDataEndsTheDownloadWithItsMessage) {
    EmulatedPrinter& printer = bus->Add(Spec("AB12", 3));
    printer.UnplugAfterBytes(40000);

    const CliRun run = Download();
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const std::string hardError =
        LoadResourceString(MessageIdForResult(kResultSystemFailure, false));
    EXPECT_EQ(LastLine(run.out).rfind(hardError, 0), 0u) << run.out;
    EXPECT_TRUE(printer.Payloads().empty());
}

TEST_F(UsbCli, StatusAndAllocationReachThePrinter) {
    EmulatedPrinter& printer = bus->Add(Spec("AB12", 3));

    const CliRun status = RunCli(dir.path(), {"status", "--ini", ini, "--device", "USB"});
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_EQ(LastLine(status.out), "0 (ready)");
    EXPECT_EQ(printer.Received(), BuildStatusRequest(FrameCodes{}));

    const CliRun allocate =
        RunCli(dir.path(), {"allocate", "--ini", ini, "--printer", "LX-200", "--device", "USB",
                            "--truetype", "10", "--external", "4", "--yes"});
    EXPECT_EQ(allocate.exitCode, 0) << allocate.out << allocate.err;
    const std::vector<uint8_t> received = printer.Received();
    const std::string sent(received.begin(), received.end());
    const std::size_t xf = sent.find("XF");
    ASSERT_NE(xf, std::string::npos) << sent;
    EXPECT_NE(sent.find("10", xf), std::string::npos) << sent;
}

}  // namespace
}  // namespace glyphon::test
