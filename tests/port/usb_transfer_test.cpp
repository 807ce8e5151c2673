// SPDX-License-Identifier: Apache-2.0
// Reads and writes of the USB kind over scripted transfers, on the fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <vector>

#include "port/port_session.h"
#include "port/system_drivers.h"
#include "support/fake_clock.h"
#include "support/fake_usb.h"
#include "support/temp_dir.h"

namespace glyphon::test {
namespace {

using Result = UsbTransfer::Result;

std::vector<uint8_t> Pattern(std::size_t size) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 13 + i / 256);
    }
    return bytes;
}

class UsbTransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port.settingsPath = dir.Write("Glyphon.ini", "[USB]\nVendor=1a2b\n");
        ASSERT_TRUE(port.Open("USB", "ZEF"));
    }

    std::vector<FakeUsbTransferRecord> Outs() const {
        std::vector<FakeUsbTransferRecord> outs;
        for (const auto& t : printer.Transfers()) {
            if (t.out) {
                outs.push_back(t);
            }
        }
        return outs;
    }

    bool Write(const std::vector<uint8_t>& data, int32_t timeoutMs = 1000) {
        return port.Write(data.data(), static_cast<int32_t>(data.size()), timeoutMs);
    }

    UsbVendorEnvironment fromSettingsOnly;
    FakeClock clock;
    FakeUsbBackend usb{clock};
    FakeUsbPrinter& printer = usb.Attach(0x1A2B, 0x00FF, "AB12", "1-3");
    TempDir dir;
    SystemDriverFactory drivers{usb};
    PortSession port{drivers, clock};
};

TEST_F(UsbTransferTest, WriteGoesInPiecesWithAPauseAfterEach) {
    const std::vector<uint8_t> data = Pattern(5000);
    ASSERT_TRUE(Write(data));
    EXPECT_EQ(port.status.load(), PortStatus::kOk);
    EXPECT_EQ(port.bytesWritten.load(), 5000);
    EXPECT_EQ(port.requestLength.load(), 5000);
    EXPECT_EQ(printer.Received(), data);
    const auto outs = Outs();
    ASSERT_EQ(outs.size(), 3u);
    EXPECT_EQ(outs[0].length, 2048);
    EXPECT_EQ(outs[1].length, 2048);
    EXPECT_EQ(outs[2].length, 904);
    EXPECT_EQ(outs[1].start - outs[0].start, 10u);
    EXPECT_EQ(outs[2].start - outs[1].start, 10u);

    // Nothing to send sends nothing: never a zero-length transfer.
    ASSERT_TRUE(port.Write(data.data(), 0, 1000));
    EXPECT_EQ(port.bytesWritten.load(), 0);
    EXPECT_EQ(Outs().size(), 3u);
}

TEST_F(UsbTransferTest, ShortPiecesAreContinued) {
    printer.ScriptOut({{5, 1000}, {0, 0}, {0, 1}});
    const std::vector<uint8_t> data = Pattern(3000);
    ASSERT_TRUE(Write(data));
    EXPECT_EQ(printer.Received(), data);
    EXPECT_EQ(port.bytesWritten.load(), 3000);
    std::vector<int32_t> lengths;
    for (const auto& t : Outs()) {
        lengths.push_back(t.length);
        EXPECT_GT(t.length, 0);
    }
    EXPECT_EQ(lengths, (std::vector<int32_t>{2048, 2000, 2000, 1999}));
}

TEST_F(UsbTransferTest, PieceThatNeverEndsTimesOutAfterItHasEnded) {
    const std::vector<uint8_t> data = Pattern(5000);
    // The second piece hangs; 100 of its bytes went before the time-out.
    printer.ScriptOut({{}, {0, 100, Result::Completed, 0, true}});
    port.lastSystemError = 5;
    const uint64_t start = clock.Now();
    EXPECT_FALSE(Write(data, 700));
    EXPECT_EQ(port.status.load(), PortStatus::kTimedOut);
    EXPECT_EQ(port.lastSystemError.load(), 0);
    EXPECT_EQ(port.bytesWritten.load(), 2048 + 100);
    const auto outs = Outs();
    ASSERT_EQ(outs.size(), 2u);  // the transfer has ended: it is on record with its end
    EXPECT_EQ(outs[1].outcome.result, Result::TimedOut);
    EXPECT_EQ(outs[1].end - outs[1].start, 700u);  // the time-out counts for the piece alone
    EXPECT_EQ(clock.Now() - start, 10u + 700u);
}

TEST_F(UsbTransferTest, PiecesThatTakeNothingEndInTheTimeOut) {
    printer.ScriptOut(std::vector<FakeUsbStep>(1000, FakeUsbStep{0, 0}));
    EXPECT_FALSE(Write(Pattern(100), 100));
    EXPECT_EQ(port.status.load(), PortStatus::kTimedOut);
    EXPECT_EQ(port.bytesWritten.load(), 0);
    EXPECT_LE(Outs().size(), 12u);
}

TEST_F(UsbTransferTest, WriteErrorsKeepTheSystemCode) {
    printer.ScriptOut({{0, -1, Result::Stalled, EPIPE}, {0, 7, Result::Failed, EIO}});
    EXPECT_FALSE(Write(Pattern(10)));
    EXPECT_EQ(port.status.load(), PortStatus::kWriteFailed);
    EXPECT_EQ(port.lastSystemError.load(), EPIPE);
    EXPECT_FALSE(Write(Pattern(10)));
    EXPECT_EQ(port.lastSystemError.load(), EIO);
    EXPECT_EQ(port.bytesWritten.load(), 7);
    EXPECT_EQ(port.isOpen.load(), 1);  // the caller decides whether to go on
}

TEST_F(UsbTransferTest, ReadTakesWhatOneTransferBrings) {
    uint8_t buffer[8];
    int32_t received = -1;
    printer.Deliver({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 300);
    const uint64_t start = clock.Now();
    ASSERT_TRUE(port.Read(buffer, 8, received, 1000));
    EXPECT_EQ(received, 8);
    EXPECT_EQ(clock.Now() - start, 300u);
    ASSERT_TRUE(port.Read(buffer, 8, received, 1000));
    EXPECT_EQ(received, 2);
    EXPECT_EQ(buffer[0], 9);

    // An empty packet completes the read with nothing.
    printer.Deliver({});
    ASSERT_TRUE(port.Read(buffer, 8, received, 1000));
    EXPECT_EQ(received, 0);
}

TEST_F(UsbTransferTest, ReadTimeOutAndErrors) {
    uint8_t buffer[8];
    int32_t received = -1;
    port.lastSystemError = 77;
    const uint64_t start = clock.Now();
    EXPECT_FALSE(port.Read(buffer, 8, received, 1000));
    EXPECT_EQ(clock.Now() - start, 1000u);
    EXPECT_EQ(port.status.load(), PortStatus::kTimedOut);
    EXPECT_EQ(port.lastSystemError.load(), 77);  // a read time-out leaves it as it was

    printer.ScriptIn({{20, -1, Result::Stalled, EPIPE}});
    EXPECT_FALSE(port.Read(buffer, 8, received, 1000));
    EXPECT_EQ(port.status.load(), PortStatus::kReadFailed);
    EXPECT_EQ(port.lastSystemError.load(), EPIPE);
    EXPECT_EQ(printer.Transfers().back().outcome.result, Result::Stalled);
}

TEST_F(UsbTransferTest, UnplugEndsTransfersAndOpens) {
    printer.ScriptOut({{}, {0, -1, Result::Completed, 0, true}});
    printer.UnplugAt(clock.Now() + 200);
    EXPECT_FALSE(Write(Pattern(5000), 30000));
    EXPECT_EQ(port.status.load(), PortStatus::kWriteFailed);
    EXPECT_EQ(port.lastSystemError.load(), ENODEV);
    uint8_t buffer[8];
    int32_t received = 0;
    EXPECT_FALSE(port.Read(buffer, 8, received, 1000));
    EXPECT_EQ(port.status.load(), PortStatus::kReadFailed);
    EXPECT_TRUE(port.Close());
    EXPECT_EQ(printer.OpenNow(), 0);
    EXPECT_FALSE(port.Open("USB", "ZEF"));
    EXPECT_EQ(port.lastSystemError.load(), 0);  // nothing listed
    EXPECT_EQ(printer.ClosedDuringTransfer(), 0);
}

// The status reader and the writer on one open printer at the same time, on real threads.
TEST_F(UsbTransferTest, ReadAndWriteAtOnce) {
    std::vector<FakeUsbStep> slow(40, FakeUsbStep{15});
    printer.ScriptOut(slow);
    std::atomic<bool> writing{true};
    std::atomic<int> replies{0};
    for (int i = 0; i < 10; ++i) {
        printer.Deliver({'x'}, 40u * static_cast<uint32_t>(i));
    }
    clock.Register();  // before the reader exists, so that time waits for both
    std::thread reader;
    ASSERT_TRUE(clock.Threads().Start(reader, [&] {
        uint8_t buffer[39];
        int32_t received = 0;
        while (writing.load()) {
            if (port.Read(buffer, sizeof buffer, received, 20) && received > 0) {
                ++replies;
            }
            // Writes start every 25 ms and last 15: a read every 30 ms falls inside one
            // (at 30, 90, ...) rather than racing the writer to the moment a write starts.
            clock.Sleep(30);
        }
    }));
    const std::vector<uint8_t> data = Pattern(20000);
    const bool written = Write(data, 1000);
    writing = false;
    clock.Unregister();
    reader.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(printer.Received(), data);
    EXPECT_GT(replies.load(), 0);
    EXPECT_EQ(printer.MostInFlight(), 2);
    port.Close();
    EXPECT_EQ(printer.ClosedDuringTransfer(), 0);
}

}  // namespace
}  // namespace glyphon::test
