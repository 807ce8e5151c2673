// SPDX-License-Identifier: Apache-2.0
// The write pieces and the read loop that the serial and parallel kinds share, on a pipe and on
// virtual time: a pipe's readiness follows the test's own reads and writes at once, so every
// pause, piece time-out and read turn ends at a virtual moment the test can name.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include <asio/cancellation_signal.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include "port/file_port_io.h"
#include "port/port_session.h"
#include "port/port_steps.h"
#include "support/step_runner.h"
#include "support/virtual_time.h"

namespace glyphon {
namespace {

using test::RunStep;
using test::StartStep;
using test::StepEnd;
using test::VirtualTime;

// A non-blocking pipe on the test's context: its write end is the device under test for the
// write pieces, its read end for the read loop.
class PipeDevice {
  public:
    explicit PipeDevice(asio::io_context& context) : writer_(context), reader_(context) {
        int fds[2];
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            reader_.assign(fds[0]);
            writer_.assign(fds[1]);
        }
    }
    bool Ready() const { return writer_.is_open() && reader_.is_open(); }
    asio::posix::stream_descriptor& writer() { return writer_; }
    asio::posix::stream_descriptor& reader() { return reader_; }

    // Fills the pipe until it takes no more.
    void Fill() {
        const std::vector<uint8_t> chunk(4096, 0x77);
        while (write(writer_.native_handle(), chunk.data(), chunk.size()) > 0) {
        }
    }
    void Put(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(write(writer_.native_handle(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Takes up to `count` bytes from the far end; how many there were.
    int64_t Take(int64_t count) {
        std::vector<uint8_t> chunk(65536);
        int64_t taken = 0;
        while (taken < count) {
            const ssize_t n = read(reader_.native_handle(), chunk.data(),
                                   static_cast<std::size_t>(std::min<int64_t>(
                                       count - taken, static_cast<int64_t>(chunk.size()))));
            if (n <= 0) {
                break;
            }
            taken += n;
        }
        return taken;
    }

  private:
    asio::posix::stream_descriptor writer_;
    asio::posix::stream_descriptor reader_;
};

WritePiece WaitingPieces(asio::posix::stream_descriptor& device, int32_t pieceMs) {
    return [&device, pieceMs](const uint8_t* data, int32_t length) {
        return WritePieceWaiting(device, data, length, pieceMs);
    };
}

// Pieces of 2048 bytes with a 10 ms pause after each (the last too); the whole-write time-out
// is looked at only after a piece that leaves bytes, counted from the write's own start.
TEST(FilePortWrite, TheTimeOutIsLookedAtOnlyAfterAPieceWithBytesLeft) {
    const struct {
        int32_t length;
        int32_t timeoutMs;
        int64_t startMs;  // virtual time before the write starts
        bool ok;
        int32_t status;
        int32_t written;
        int64_t tookMs;
    } cases[] = {
        // Two pieces: the first ends before 5 ms have passed; the second completes the write
        // after the time-out has passed, which still counts.
        {4096, 5, 0, true, PortStatus::kOk, 4096, 20},
        {4096, 5, 7, true, PortStatus::kOk, 4096, 20},
        // Three pieces: after the second, 10 ms have passed with bytes left.
        {6000, 10, 0, false, PortStatus::kTimedOut, 4096, 10},
        {6000, 10, 4, false, PortStatus::kTimedOut, 4096, 10},
        {6000, 11, 4, true, PortStatus::kOk, 6000, 30},
        {2048, 1, 0, true, PortStatus::kOk, 2048, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes, " + std::to_string(c.timeoutMs) +
                     " ms from " + std::to_string(c.startMs));
        VirtualTime time;
        PipeDevice pipe(time.Context());
        ASSERT_TRUE(pipe.Ready());
        time.Advance(c.startMs);
        PortSession port;
        const std::vector<uint8_t> data(static_cast<std::size_t>(c.length), 0x5A);
        EXPECT_EQ(RunStep(time, WriteInPieces(port, data.data(), c.length, c.timeoutMs,
                                              WaitingPieces(pipe.writer(), 1000))),
                  c.ok);
        EXPECT_EQ(time.Now() - c.startMs, c.tookMs);
        EXPECT_EQ(port.status.load(), c.status);
        EXPECT_EQ(port.bytesWritten.load(), c.written);
        EXPECT_EQ(pipe.Take(1 << 20), c.written);
    }
}

// A piece waits for room until its time is up: room that comes in time lets it finish; none
// ends it with nothing moved (ETIMEDOUT), and the write with it as WriteFailed.
TEST(FilePortWrite, APieceWaitsForRoomUntilItsTimeIsUp) {
    for (const bool roomComes : {true, false}) {
        SCOPED_TRACE(roomComes ? "the far end reads at 300 ms" : "the far end never reads");
        VirtualTime time;
        PipeDevice pipe(time.Context());
        ASSERT_TRUE(pipe.Ready());
        pipe.Fill();
        if (roomComes) {
            time.At(300, [&] { pipe.Take(8192); });
        }
        const std::vector<uint8_t> data(2048, 0x11);
        const PieceEnd end =
            RunStep(time, WritePieceWaiting(pipe.writer(), data.data(), 2048, 1000));
        EXPECT_EQ(time.Now(), roomComes ? 300 : 1000);
        EXPECT_EQ(end.moved, roomComes ? 2048 : 0);
        EXPECT_EQ(end.status, roomComes ? PortStatus::kOk : PortStatus::kWriteFailed);
        EXPECT_EQ(end.error, roomComes ? 0 : ETIMEDOUT);

        if (!roomComes) {
            PortSession port;
            EXPECT_FALSE(RunStep(time, WriteInPieces(port, data.data(), 2048, 120000,
                                                     WaitingPieces(pipe.writer(), 1000))));
            EXPECT_EQ(port.status.load(), PortStatus::kWriteFailed);  // not TimedOut
            EXPECT_EQ(port.lastSystemError.load(), ETIMEDOUT);
            EXPECT_EQ(time.Now(), 2000);
        }
    }
}

// A cancel ends a write at once, whether in a piece's wait for room or in a pause between
// pieces; the bytes moved before it still count.
TEST(FilePortWrite, ACancelEndsTheWriteAtOnce) {
    const struct {
        const char* what;
        int64_t readAtMs;  // when the far end makes room; -1 never
        int64_t cancelAtMs;
        int32_t written;
    } cases[] = {
        {"waiting for room", -1, 123, 0},
        {"in the pause after a piece", 100, 105, 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualTime time;
        PipeDevice pipe(time.Context());
        ASSERT_TRUE(pipe.Ready());
        pipe.Fill();
        if (c.readAtMs >= 0) {
            // Room for one piece only.
            time.At(c.readAtMs, [&] { pipe.Take(4096); });
        }
        PortSession port;
        asio::cancellation_signal cancel;
        time.At(c.cancelAtMs, [&] { cancel.emit(asio::cancellation_type::terminal); });
        const std::vector<uint8_t> data(8192, 0x22);
        StepEnd<bool> end;
        StartStep(
            time.Context(),
            WriteInPieces(port, data.data(), 8192, 120000, WaitingPieces(pipe.writer(), 1000)), end,
            cancel.slot());
        ASSERT_TRUE(time.RunUntil([&] { return end.Done(); }, 5000));
        EXPECT_FALSE(end.Take());
        EXPECT_EQ(time.Now(), c.cancelAtMs);
        EXPECT_EQ(port.status.load(), PortStatus::kWriteFailed);
        EXPECT_EQ(port.lastSystemError.load(), ECANCELED);
        EXPECT_EQ(port.bytesWritten.load(), c.written);
    }
}

// One read turn: what is there up to the capacity, then what follows within the gap, until
// the turn's own time is up; nothing within the turn ends it empty.
TEST(FilePortRead, AReadTurnTakesWhatArrivesUpToTheGap) {
    VirtualTime time;
    PipeDevice pipe(time.Context());
    ASSERT_TRUE(pipe.Ready());
    FilePortTimeouts timeouts;
    timeouts.readTurnMs = 50;
    timeouts.gapMs = 10;
    uint8_t buffer[16];
    auto turn = [&](int32_t capacity) {
        const int64_t start = time.Now();
        const ReadTurnEnd end =
            RunStep(time, ReadFilePortTurn(pipe.reader(), buffer, capacity, timeouts));
        return std::make_pair(end, time.Now() - start);
    };

    pipe.Put({1, 2, 3, 4, 5});
    auto [full, fullMs] = turn(3);  // the capacity ends it at once
    EXPECT_TRUE(full.ok);
    EXPECT_EQ(full.got, 3);
    EXPECT_EQ(fullMs, 0);
    auto [rest, restMs] = turn(3);  // the rest, then a gap
    EXPECT_EQ(rest.got, 2);
    EXPECT_EQ(restMs, 10);
    auto [none, noneMs] = turn(3);  // nothing in the whole turn
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.got, 0);
    EXPECT_EQ(noneMs, 50);

    // A byte every 5 ms never leaves a gap: the turn's time ends it, with all of them (the one
    // there before it, and those 3, 8, ..., 48 ms into it).
    const int64_t from = time.Now();
    for (int64_t at = 20; at < 200; at += 5) {
        time.At(from + at, [&] { pipe.Put({9}); });
    }
    time.Advance(22);
    auto [trickle, trickleMs] = turn(16);
    EXPECT_EQ(trickleMs, 50);
    EXPECT_EQ(trickle.got, 11);
    time.Advance(200);
    pipe.Take(1 << 10);
}

TEST(FilePortRead, AHungUpLineFailsTheTurnInsteadOfReturningEmpty) {
    VirtualTime time;
    PipeDevice pipe(time.Context());
    ASSERT_TRUE(pipe.Ready());
    pipe.writer().close();
    uint8_t buffer[4];
    const ReadTurnEnd end =
        RunStep(time, ReadFilePortTurn(pipe.reader(), buffer, 4, FilePortTimeouts{}));
    EXPECT_FALSE(end.ok);
    EXPECT_EQ(end.error, EIO);
    EXPECT_EQ(time.Now(), 0);
}

// The read step: turns until bytes come; a time-out is looked at after a turn that brought
// nothing (250 ms with turns of 100 ms ends at 300 ms); a cancel ends it at once.
TEST(FilePortRead, TheReadStepEndsByBytesTimeOutOrCancel) {
    const struct {
        const char* what;
        int64_t bytesAtMs;   // -1: none come
        int64_t cancelAtMs;  // -1: no cancel
        bool ok;
        int32_t status;
        int64_t endsAtMs;
    } cases[] = {
        {"bytes in the second turn", 130, -1, true, PortStatus::kOk, 200},  // the turn's end
        {"nothing comes", -1, -1, false, PortStatus::kTimedOut, 300},
        {"cancelled while waiting", -1, 170, false, PortStatus::kReadFailed, 170},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualTime time;
        PipeDevice pipe(time.Context());
        ASSERT_TRUE(pipe.Ready());
        PortSession port;
        port.status = PortStatus::kOk;
        port.lastSystemError = 5;
        asio::cancellation_signal cancel;
        if (c.bytesAtMs >= 0) {
            time.At(c.bytesAtMs, [&] { pipe.Put({7, 8}); });
        }
        if (c.cancelAtMs >= 0) {
            time.At(c.cancelAtMs, [&] { cancel.emit(asio::cancellation_type::terminal); });
        }
        uint8_t buffer[8];
        int32_t received = -1;
        StepEnd<bool> end;
        StartStep(time.Context(),
                  ReadFilePort(port, pipe.reader(), FilePortTimeouts{}, buffer, sizeof buffer,
                               received, 250),
                  end, cancel.slot());
        ASSERT_TRUE(time.RunUntil([&] { return end.Done(); }, 5000));
        EXPECT_EQ(end.Take(), c.ok);
        EXPECT_EQ(time.Now(), c.endsAtMs);
        EXPECT_EQ(received, c.ok ? 2 : 0);
        EXPECT_EQ(port.status.load(), c.status);
        EXPECT_EQ(port.lastSystemError.load(), c.cancelAtMs >= 0 ? ECANCELED : 5);
    }
}

}  // namespace
}  // namespace glyphon
