// SPDX-License-Identifier: Apache-2.0
// Reads and writes of the USB kind over scripted transfers, on virtual time.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <asio/cancellation_signal.hpp>
#include <asio/this_coro.hpp>

#include "port/port_session.h"
#include "port/system_drivers.h"
#include "port/timed_step.h"
#include "support/fake_usb.h"
#include "support/step_runner.h"
#include "support/temp_dir.h"
#include "support/virtual_time.h"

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
        ini = dir.Write("Glyphon.ini", "[USB]\nVendor=1a2b\n");
        ASSERT_TRUE(RunStep(time, port.Open(ResolvePortTarget("USB", "ZEF", ini))));
    }

    void TearDown() override { RunStep(time, CloseStep(port)); }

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
        return RunStep(time, port.Write(data.data(), static_cast<int32_t>(data.size()), timeoutMs));
    }

    bool Read(uint8_t* buffer, int32_t capacity, int32_t& received, int32_t timeoutMs = 1000) {
        return RunStep(time, port.Read(buffer, capacity, received, timeoutMs));
    }

    UsbVendorEnvironment fromSettingsOnly;
    VirtualTime time;
    FakeUsbBackend usb;
    FakeUsbPrinter& printer = usb.Attach(0x1A2B, 0x00FF, "AB12", "1-3");
    TempDir dir;
    SystemDriverFactory drivers{usb};
    PortSession port{drivers};
    std::string ini;  // the settings file with the vendor
};

TEST_F(UsbTransferTest, WriteGoesInPiecesWithAPauseAfterEach) {
    const std::vector<uint8_t> data = Pattern(5000);
    const int64_t start = time.Now();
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
    EXPECT_EQ(time.Now() - start, 30);  // the last piece is followed by its pause too

    // Nothing to send sends nothing: never a zero-length transfer.
    ASSERT_TRUE(RunStep(time, port.Write(data.data(), 0, 1000)));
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
    const int64_t start = time.Now();
    EXPECT_FALSE(Write(data, 700));
    EXPECT_EQ(port.status.load(), PortStatus::kTimedOut);
    EXPECT_EQ(port.lastSystemError.load(), 0);
    EXPECT_EQ(port.bytesWritten.load(), 2048 + 100);
    const auto outs = Outs();
    ASSERT_EQ(outs.size(), 2u);  // the transfer has ended: it is on record with its end
    EXPECT_EQ(outs[1].outcome.result, Result::TimedOut);
    EXPECT_EQ(outs[1].end - outs[1].start, 700u);  // the time-out counts for the piece alone
    EXPECT_EQ(time.Now() - start, 10 + 700);
}

TEST_F(UsbTransferTest, PiecesThatTakeNothingEndInTheTimeOut) {
    printer.ScriptOut(std::vector<FakeUsbStep>(1000, FakeUsbStep{0, 0}));
    const int64_t start = time.Now();
    EXPECT_FALSE(Write(Pattern(100), 100));
    EXPECT_EQ(port.status.load(), PortStatus::kTimedOut);
    EXPECT_EQ(port.bytesWritten.load(), 0);
    EXPECT_LE(Outs().size(), 12u);
    EXPECT_EQ(time.Now() - start, 100);  // turns of 10 ms until 100 ms without progress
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
    const int64_t start = time.Now();
    ASSERT_TRUE(Read(buffer, 8, received));
    EXPECT_EQ(received, 8);
    EXPECT_EQ(time.Now() - start, 300);
    ASSERT_TRUE(Read(buffer, 8, received));
    EXPECT_EQ(received, 2);
    EXPECT_EQ(buffer[0], 9);

    // An empty packet completes the read with nothing.
    printer.Deliver({});
    ASSERT_TRUE(Read(buffer, 8, received));
    EXPECT_EQ(received, 0);
}

TEST_F(UsbTransferTest, ReadTimeOutAndErrors) {
    uint8_t buffer[8];
    int32_t received = -1;
    port.lastSystemError = 77;
    const int64_t start = time.Now();
    EXPECT_FALSE(Read(buffer, 8, received));
    EXPECT_EQ(time.Now() - start, 1000);
    EXPECT_EQ(port.status.load(), PortStatus::kTimedOut);
    EXPECT_EQ(port.lastSystemError.load(), 77);  // a read time-out leaves it as it was

    printer.ScriptIn({{20, -1, Result::Stalled, EPIPE}});
    EXPECT_FALSE(Read(buffer, 8, received));
    EXPECT_EQ(port.status.load(), PortStatus::kReadFailed);
    EXPECT_EQ(port.lastSystemError.load(), EPIPE);
    EXPECT_EQ(printer.Transfers().back().outcome.result, Result::Stalled);
}

TEST_F(UsbTransferTest, UnplugEndsTransfersAndOpens) {
    printer.ScriptOut({{}, {0, -1, Result::Completed, 0, true}});
    time.At(time.Now() + 200, [&] { printer.Unplug(); });
    const int64_t start = time.Now();
    EXPECT_FALSE(Write(Pattern(5000), 30000));
    EXPECT_EQ(time.Now() - start, 200);
    EXPECT_EQ(port.status.load(), PortStatus::kWriteFailed);
    EXPECT_EQ(port.lastSystemError.load(), ENODEV);
    uint8_t buffer[8];
    int32_t received = 0;
    EXPECT_FALSE(Read(buffer, 8, received));
    EXPECT_EQ(port.status.load(), PortStatus::kReadFailed);
    RunStep(time, CloseStep(port));
    EXPECT_EQ(printer.OpenNow(), 0);
    EXPECT_FALSE(RunStep(time, port.Open(ResolvePortTarget("USB", "ZEF", ini))));
    EXPECT_EQ(port.lastSystemError.load(), 0);  // nothing listed
    EXPECT_EQ(printer.ClosedDuringTransfer(), 0);
}

// The status watcher and the writer on one open printer at the same time: two coroutines on
// the one context, a read under way while a piece is.
TEST_F(UsbTransferTest, ReadAndWriteAtOnce) {
    printer.ScriptOut(std::vector<FakeUsbStep>(40, FakeUsbStep{15}));
    for (int i = 0; i < 10; ++i) {
        printer.Deliver({'x'}, 40u * static_cast<uint32_t>(i));
    }
    bool writing = true;
    int replies = 0;
    auto watch = [&]() -> asio::awaitable<bool> {
        uint8_t buffer[39];
        int32_t received = 0;
        while (writing) {
            const bool read = co_await port.Read(buffer, sizeof buffer, received, 20);
            replies += read && received > 0 ? 1 : 0;
            // Pieces start every 25 ms and last 15: a read every 30 ms overlaps them often.
            co_await PauseMs(30);
        }
        co_return true;
    };
    StepEnd<bool> watcher;
    StartStep(time.Context(), watch(), watcher);
    const std::vector<uint8_t> data = Pattern(20000);
    EXPECT_TRUE(Write(data, 1000));
    writing = false;
    ASSERT_TRUE(time.RunUntil([&] { return watcher.Done(); }, 1000));
    EXPECT_EQ(printer.Received(), data);
    EXPECT_GT(replies, 0);
    EXPECT_EQ(printer.MostInFlight(), 2);
    RunStep(time, CloseStep(port));
    EXPECT_EQ(printer.ClosedDuringTransfer(), 0);
}

// A cancel of the awaiting coroutine ends the step at once, wherever it waits, and leaves the
// device free for the next step.
struct CancelCase {
    const char* name;
    bool write;
    int64_t cancelAtMs;
    Result recorded;    // how the last transfer on record ended
    uint64_t lastedMs;  // and how long it took
};

class UsbCancelTest : public UsbTransferTest, public ::testing::WithParamInterface<CancelCase> {};

const CancelCase kCancelCases[] = {
    // The first piece takes all at once, the second starts after the pause and never ends.
    {"DuringAPiece", true, 305, Result::Cancelled, 295},
    {"DuringThePause", true, 5, Result::Completed, 0},
    {"DuringARead", false, 250, Result::Cancelled, 250},
};

TEST_P(UsbCancelTest, EndsTheStepAtOnce) {
    const CancelCase& c = GetParam();
    printer.ScriptOut({{}, {0, -1, Result::Completed, 0, true}});
    const std::vector<uint8_t> data = Pattern(5000);
    uint8_t buffer[8];
    int32_t received = -1;
    asio::cancellation_signal cancel;
    StepEnd<bool> end;
    const int64_t start = time.Now();
    StartStep(time.Context(),
              c.write ? port.Write(data.data(), static_cast<int32_t>(data.size()), 30000)
                      : port.Read(buffer, sizeof buffer, received, 30000),
              end, cancel.slot());
    time.At(start + c.cancelAtMs, [&] { cancel.emit(asio::cancellation_type::terminal); });
    ASSERT_TRUE(time.RunUntil([&] { return end.Done(); }, 60000));
    EXPECT_FALSE(end.Take());
    EXPECT_EQ(time.Now() - start, c.cancelAtMs);
    EXPECT_EQ(port.status.load(), c.write ? PortStatus::kWriteFailed : PortStatus::kReadFailed);
    EXPECT_EQ(port.lastSystemError.load(), ECANCELED);
    ASSERT_FALSE(printer.Transfers().empty());
    const FakeUsbTransferRecord last = printer.Transfers().back();
    EXPECT_EQ(last.outcome.result, c.recorded);
    EXPECT_EQ(last.end - last.start, c.lastedMs);

    // The device is free again: the next step runs as usual.
    printer.Deliver({'4', '2'});
    ASSERT_TRUE(Read(buffer, sizeof buffer, received));
    EXPECT_EQ(std::string(buffer, buffer + received), "42");
    RunStep(time, CloseStep(port));
    EXPECT_EQ(printer.ClosedDuringTransfer(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, UsbCancelTest, ::testing::ValuesIn(kCancelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A coroutine that was cancelled before it reached the step (and goes on, as a session's
// clean-up does) starts no transfer at all.
TEST_F(UsbTransferTest, AStepAfterACancelStartsNoTransfer) {
    asio::cancellation_signal cancel;
    StepEnd<bool> end;
    bool wrote = true;
    bool read = true;
    auto afterCancel = [&]() -> asio::awaitable<bool> {
        co_await asio::this_coro::throw_if_cancelled(false);
        co_await PauseMs(1000);
        const std::vector<uint8_t> data = Pattern(10);
        wrote = co_await port.Write(data.data(), 10, 1000);
        uint8_t buffer[8];
        int32_t received = 0;
        read = co_await port.Read(buffer, sizeof buffer, received, 1000);
        co_return true;
    };
    StartStep(time.Context(), afterCancel(), end, cancel.slot());
    time.At(time.Now() + 3, [&] { cancel.emit(asio::cancellation_type::terminal); });
    const int64_t start = time.Now();
    ASSERT_TRUE(time.RunUntil([&] { return end.Done(); }, 5000));
    EXPECT_TRUE(end.Take());
    EXPECT_EQ(time.Now() - start, 3);
    EXPECT_FALSE(wrote);
    EXPECT_FALSE(read);
    EXPECT_EQ(port.lastSystemError.load(), ECANCELED);
    EXPECT_TRUE(printer.Transfers().empty());
}

}  // namespace
}  // namespace glyphon::test
