// SPDX-License-Identifier: Apache-2.0
// The parallel kind on a FIFO standing in for a printer port: pieces arrive in order, a reader
// that stops taking data ends the write within the piece time-out, a cancel ends it at once,
// and the port is never read. A FIFO refuses and takes writes at once, as the test reads it, so
// the timing rules run on virtual time; one transfer with a reader of its own runs in real time.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/cancellation_signal.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "port/parallel_driver.h"
#include "port/port_session.h"
#include "protocol/frames.h"
#include "support/step_runner.h"
#include "support/temp_dir.h"
#include "support/virtual_time.h"

namespace glyphon {
namespace {

using Steady = std::chrono::steady_clock;
using test::RunStep;
using test::StartStep;
using test::StepEnd;
using test::TempDir;
using test::VirtualTime;

// A FIFO that LPT1 leads to; the test reads its other end.
class PrinterFifo {
  public:
    PrinterFifo() : path_(dir_.File("lp")) {
        if (mkfifo(path_.c_str(), 0600) != 0) {
            return;
        }
        reader_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        setenv("GLYPHON_DEVICE_LPT1", path_.c_str(), 1);
    }
    ~PrinterFifo() {
        unsetenv("GLYPHON_DEVICE_LPT1");
        StopReading();
    }
    PrinterFifo(const PrinterFifo&) = delete;
    PrinterFifo& operator=(const PrinterFifo&) = delete;

    bool Ready() const { return reader_ >= 0; }
    int reader() const { return reader_; }
    const std::string& path() const { return path_; }
    void StopReading() {
        if (reader_ >= 0) {
            close(reader_);
            reader_ = -1;
        }
    }

  private:
    TempDir dir_;
    std::string path_;
    int reader_ = -1;
};

class ShortParallelDrivers final : public PortDriverFactory {
  public:
    explicit ShortParallelDrivers(int32_t pieceMs) : pieceMs_(pieceMs) {}
    std::unique_ptr<PortDriver> Create(PortKind kind) override {
        if (kind == PortKind::Parallel) {
            return std::make_unique<ParallelDriver>(pieceMs_);
        }
        return SystemPortDrivers().Create(kind);
    }

  private:
    int32_t pieceMs_;
};

Bytes Pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>((i * 13 + i / 509) & 0xFF);
    }
    return bytes;
}

// A read step as a step with a value: the bytes received, or -1 on a failure.
asio::awaitable<int32_t> ReadStep(PortSession& port, uint8_t* buffer, int32_t capacity) {
    int32_t received = 5;
    const bool read = co_await port.Read(buffer, capacity, received, 1000);
    co_return read ? received : -1 - received;
}

TEST(ParallelDriver, BytesArriveInPiecesAndNothingIsRead) {
    PrinterFifo fifo;
    ASSERT_TRUE(fifo.Ready());
    asio::io_context io;
    PortSession port;
    ASSERT_TRUE(RunStep(io, port.Open("LPT1", "")));
    EXPECT_EQ(port.kind.load(), PortKind::Parallel);

    const Bytes data = Pattern(300 * 1024);  // more than the FIFO holds at once
    Bytes taken;
    std::thread printer([&] {
        uint8_t chunk[65536];
        const auto deadline = Steady::now() + std::chrono::seconds(20);
        while (taken.size() < data.size() && Steady::now() < deadline) {
            pollfd entry{fifo.reader(), POLLIN, 0};
            if (poll(&entry, 1, 100) > 0) {
                const ssize_t n = read(fifo.reader(), chunk, sizeof chunk);
                if (n > 0) {
                    taken.insert(taken.end(), chunk, chunk + n);
                }
            }
        }
    });
    const bool written =
        RunStep(io, port.Write(data.data(), static_cast<int32_t>(data.size()), 30000));
    printer.join();
    EXPECT_TRUE(written) << port.lastSystemError.load();
    EXPECT_EQ(port.bytesWritten.load(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(taken, data);

    uint8_t buffer[16];
    EXPECT_EQ(RunStep(io, ReadStep(port, buffer, sizeof buffer)), -1);  // received 0
    EXPECT_EQ(port.status.load(), PortStatus::kReadFailed);
    EXPECT_EQ(port.lastSystemError.load(), EBADF);
}

// The FIFO takes whole pieces (10 ms apart) until it is full; the next piece is refused until
// its 300 ms are up.
TEST(ParallelDriver, AReaderThatStopsEndsTheWriteWithinThePieceTimeOut) {
    PrinterFifo fifo;
    ASSERT_TRUE(fifo.Ready());
    VirtualTime time;
    ShortParallelDrivers drivers(300);
    PortSession port(drivers);
    ASSERT_TRUE(RunStep(time, port.Open("LPT1", "")));
    const Bytes data = Pattern(2 * 1024 * 1024);
    EXPECT_FALSE(RunStep(time, port.Write(data.data(), static_cast<int32_t>(data.size()), 30000)));
    EXPECT_EQ(port.status.load(), PortStatus::kWriteFailed);
    EXPECT_EQ(port.lastSystemError.load(), ETIMEDOUT);
    const int32_t moved = port.bytesWritten.load();
    EXPECT_GT(moved, 0);  // the FIFO's buffer took some
    EXPECT_EQ(moved % 2048, 0);
    EXPECT_EQ(time.Now(), (moved / 2048) * 10 + 300);
    EXPECT_EQ(port.isOpen.load(), 1);

    // A reader gone for good: the write fails with EPIPE, and no SIGPIPE ends the program.
    fifo.StopReading();
    EXPECT_FALSE(RunStep(time, port.Write(data.data(), 4096, 30000)));
    EXPECT_EQ(port.status.load(), PortStatus::kWriteFailed);
    EXPECT_EQ(port.lastSystemError.load(), EPIPE);
}

// A printer port has no poll(): the driver retries refused non-blocking writes after the piece
// pause. A FIFO whose reader has stopped, filled to the brim, refuses every write as a busy
// printer does.
class RefusingPort : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fifo.Ready());
        filler_ = open(fifo.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(filler_, 0);
        const Bytes chunk(65536, 0x55);
        while (write(filler_, chunk.data(), chunk.size()) > 0) {
        }
        ASSERT_EQ(errno, EAGAIN);
    }
    void TearDown() override {
        if (filler_ >= 0) {
            close(filler_);
        }
    }

    PrinterFifo fifo;
    const Bytes data = Pattern(4096);

  private:
    int filler_ = -1;
};

TEST_F(RefusingPort, EndsAtThePieceTimeOutOrAtOnceOnCancel) {
    const struct {
        const char* what;
        int64_t cancelAt;  // virtual ms at which the owner cancels; -1 never
        int64_t endsAt;    // virtual ms at which the write has given up
        int32_t error;
    } cases[] = {
        {"no cancel: the piece time-out", -1, ParallelDriver::kPieceTimeoutMs, ETIMEDOUT},
        {"cancelled as the write starts", 0, 0, ECANCELED},
        {"cancelled while it retries", 1234, 1234, ECANCELED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualTime time;
        PortSession port;
        ASSERT_TRUE(RunStep(time, port.Open("LPT1", "")));
        asio::cancellation_signal cancel;
        StepEnd<bool> end;
        const auto start = Steady::now();
        StartStep(time.Context(),
                  port.Write(data.data(), static_cast<int32_t>(data.size()), 120000), end,
                  cancel.slot());
        time.Settle();
        if (c.cancelAt == 0) {
            cancel.emit(asio::cancellation_type::terminal);
        } else if (c.cancelAt > 0) {
            time.At(c.cancelAt, [&] { cancel.emit(asio::cancellation_type::terminal); });
        }
        ASSERT_TRUE(time.RunUntil([&] { return end.Done(); }, 60000));
        EXPECT_FALSE(end.Take());
        EXPECT_EQ(port.status.load(), PortStatus::kWriteFailed);
        EXPECT_EQ(port.lastSystemError.load(), c.error);
        EXPECT_EQ(port.bytesWritten.load(), 0);
        EXPECT_EQ(time.Now(), c.endsAt);
        // On virtual time the 30 s of retries take a fraction of that in real time (a loaded
        // machine included): nothing waited in the kernel.
        EXPECT_LT(Steady::now() - start, std::chrono::seconds(15));
    }
}

// In real time, a cancel from another thread (carried to the context) ends a write that would
// otherwise retry for 30 s.
TEST_F(RefusingPort, ACancelFromAnotherThreadEndsTheWrite) {
    asio::io_context io;
    PortSession port;
    ASSERT_TRUE(RunStep(io, port.Open("LPT1", "")));
    asio::cancellation_signal cancel;
    StepEnd<bool> end;
    StartStep(io, port.Write(data.data(), static_cast<int32_t>(data.size()), 120000), end,
              cancel.slot());
    std::thread owner([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        asio::post(io, [&] { cancel.emit(asio::cancellation_type::terminal); });
    });
    const auto start = Steady::now();
    io.restart();  // an earlier step may have left it out of work, and so stopped
    while (!end.Done() && io.run_one() > 0) {
    }
    owner.join();
    EXPECT_FALSE(end.Take());
    EXPECT_LT(Steady::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(port.status.load(), PortStatus::kWriteFailed);
    EXPECT_EQ(port.lastSystemError.load(), ECANCELED);
}

TEST(ParallelDriver, ADeviceThatIsNotThereDoesNotOpen) {
    TempDir dir;
    const std::string fifoPath = dir.File("nobody");
    ASSERT_EQ(mkfifo(fifoPath.c_str(), 0600), 0);
    setenv("GLYPHON_DEVICE_LPT1", fifoPath.c_str(), 1);  // nobody reads it: no printer
    asio::io_context io;
    PortSession port;
    EXPECT_FALSE(RunStep(io, port.Open("LPT1", "")));
    EXPECT_EQ(port.status.load(), PortStatus::kOpenFailed);
    EXPECT_EQ(port.lastSystemError.load(), ENXIO);
    setenv("GLYPHON_DEVICE_LPT1", dir.File("missing").c_str(), 1);
    EXPECT_FALSE(RunStep(io, port.Open("LPT1", "")));
    EXPECT_EQ(port.lastSystemError.load(), ENOENT);
    unsetenv("GLYPHON_DEVICE_LPT1");
}

}  // namespace
}  // namespace glyphon
