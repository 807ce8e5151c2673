// SPDX-License-Identifier: Apache-2.0
// The write loop that the serial and parallel kinds share, on a pipe, with a clock whose ticks
// move only when the loop pauses: the whole-write time-out is looked at only after a piece,
// and elapsed time stays right across the wrap of the tick count.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "port/file_port_io.h"
#include "port/port_session.h"

namespace glyphon {
namespace {

class StepClock final : public Clock {
  public:
    explicit StepClock(uint32_t start) : now_(start) {}
    uint32_t TickCount() override { return now_; }
    void Sleep(uint32_t ms) override { now_ += ms; }
    void Yield() override {}

  private:
    uint32_t now_;
};

TEST(FilePortWrite, TheTimeOutIsLookedAtOnlyAfterAPieceWithBytesLeft) {
    const struct {
        int32_t length;
        int32_t timeoutMs;
        uint32_t startTick;
        bool ok;
        int32_t status;
        int32_t written;
    } cases[] = {
        // Two pieces: the first ends before 10 ms have passed; the second completes the write
        // after the time-out has passed, which still counts.
        {4096, 5, 0, true, PortStatus::kOk, 4096},
        {4096, 5, 0xFFFFFFF8u, true, PortStatus::kOk, 4096},
        // Three pieces: after the second, 10 ms have passed with bytes left.
        {6000, 10, 0, false, PortStatus::kTimedOut, 4096},
        {6000, 10, 0xFFFFFFFCu, false, PortStatus::kTimedOut, 4096},  // across the wrap
        {6000, 11, 0xFFFFFFFCu, true, PortStatus::kOk, 6000},
        {2048, 1, 0, true, PortStatus::kOk, 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes, " + std::to_string(c.timeoutMs) +
                     " ms from tick " + std::to_string(c.startTick));
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        StepClock clock(c.startTick);
        PortSession port;
        const std::vector<uint8_t> data(static_cast<std::size_t>(c.length), 0x5A);
        EXPECT_EQ(WriteFilePort(port, clock, fds[1], PieceWriteMode::Poll, FilePortTimeouts{},
                                data.data(), c.length, c.timeoutMs),
                  c.ok);
        EXPECT_EQ(port.status.load(), c.status);
        EXPECT_EQ(port.bytesWritten.load(), c.written);
        close(fds[0]);
        close(fds[1]);
    }
}

TEST(FilePortWrite, AReadTurnTakesWhatArrivesUpToTheGap) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    const uint8_t reply[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(write(fds[1], reply, sizeof reply), static_cast<ssize_t>(sizeof reply));
    FilePortTimeouts timeouts;
    timeouts.readTurnMs = 50;
    timeouts.gapMs = 10;
    uint8_t buffer[3];
    int32_t got = 0;
    int32_t error = 0;
    // Capacity first, then the rest, then nothing within the turn.
    ASSERT_TRUE(ReadFilePortTurn(fds[0], buffer, 3, timeouts, got, error));
    EXPECT_EQ(got, 3);
    ASSERT_TRUE(ReadFilePortTurn(fds[0], buffer, 3, timeouts, got, error));
    EXPECT_EQ(got, 2);
    ASSERT_TRUE(ReadFilePortTurn(fds[0], buffer, 3, timeouts, got, error));
    EXPECT_EQ(got, 0);
    // The other end gone: a failure, not an endless run of empty turns.
    close(fds[1]);
    EXPECT_FALSE(ReadFilePortTurn(fds[0], buffer, 3, timeouts, got, error));
    EXPECT_EQ(error, EIO);
    close(fds[0]);
}

}  // namespace
}  // namespace glyphon
