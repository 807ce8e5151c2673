// SPDX-License-Identifier: Apache-2.0
// The parallel kind on a FIFO standing in for a printer port: pieces arrive in order, a reader
// that stops taking data ends the write within the piece time-out, and the port is never read.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "port/parallel_driver.h"
#include "port/port_session.h"
#include "protocol/frames.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace glyphon {
namespace {

using Steady = std::chrono::steady_clock;
using test::TempDir;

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
    std::unique_ptr<PortDriver> Create(PortKind kind, Clock& clock) override {
        if (kind == PortKind::Parallel) {
            return std::make_unique<ParallelDriver>(clock, pieceMs_);
        }
        return SystemPortDrivers().Create(kind, clock);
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

TEST(ParallelDriver, BytesArriveInPiecesAndNothingIsRead) {
    PrinterFifo fifo;
    ASSERT_TRUE(fifo.Ready());
    PortSession port;
    ASSERT_TRUE(port.Open("LPT1", ""));
    EXPECT_EQ(port.kind.load(), PortKind::Parallel);

    const Bytes data = Pattern(300 * 1024);  // more than the FIFO holds at once
    Bytes taken;
    std::size_t largestRead = 0;
    std::thread printer([&] {
        uint8_t chunk[65536];
        const auto deadline = Steady::now() + std::chrono::seconds(20);
        while (taken.size() < data.size() && Steady::now() < deadline) {
            pollfd entry{fifo.reader(), POLLIN, 0};
            if (poll(&entry, 1, 100) > 0) {
                const ssize_t n = read(fifo.reader(), chunk, sizeof chunk);
                if (n > 0) {
                    taken.insert(taken.end(), chunk, chunk + n);
                    largestRead = std::max(largestRead, static_cast<std::size_t>(n));
                }
            }
        }
    });
    const bool written = port.Write(data.data(), static_cast<int32_t>(data.size()), 30000);
    printer.join();
    EXPECT_TRUE(written) << port.lastSystemError.load();
    EXPECT_EQ(port.bytesWritten.load(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(taken, data);

    uint8_t buffer[16];
    int32_t received = 5;
    EXPECT_FALSE(port.Read(buffer, sizeof buffer, received, 1000));
    EXPECT_EQ(received, 0);
    EXPECT_EQ(port.status.load(), PortStatus::kReadFailed);
}

TEST(ParallelDriver, AReaderThatStopsEndsTheWriteWithinThePieceTimeOut) {
    PrinterFifo fifo;
    ASSERT_TRUE(fifo.Ready());
    ShortParallelDrivers drivers(300);
    PortSession port(drivers);
    ASSERT_TRUE(port.Open("LPT1", ""));
    const Bytes data = Pattern(2 * 1024 * 1024);
    const auto start = Steady::now();
    EXPECT_FALSE(port.Write(data.data(), static_cast<int32_t>(data.size()), 30000));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
    EXPECT_EQ(port.status.load(), PortStatus::kWriteFailed);
    EXPECT_GT(port.bytesWritten.load(), 0);  // the FIFO's buffer took some
    EXPECT_LT(took, 5000);
    EXPECT_EQ(port.isOpen.load(), 1);

    // A reader gone for good: the write fails with EPIPE, and no SIGPIPE ends the program.
    fifo.StopReading();
    EXPECT_FALSE(port.Write(data.data(), 4096, 30000));
    EXPECT_EQ(port.status.load(), PortStatus::kWriteFailed);
    EXPECT_EQ(port.lastSystemError.load(), EPIPE);
}

// A printer port has no poll(): the driver retries refused non-blocking writes after the piece
// pause. A FIFO whose reader has stopped, filled to the brim, refuses every write as a busy
// printer does.
TEST(ParallelDriver, ARefusingPortEndsAtThePieceTimeOutOrAtOnceOnCancel) {
    PrinterFifo fifo;
    ASSERT_TRUE(fifo.Ready());
    const std::string path = std::getenv("GLYPHON_DEVICE_LPT1");
    const int filler = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const Bytes chunk(65536, 0x55);
    while (write(filler, chunk.data(), chunk.size()) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);

    const Bytes data = Pattern(4096);
    struct Case {
        const char* what;
        int64_t cancelAt;  // virtual ms at which the owner cancels; -1 never
        uint64_t endsAt;   // virtual ms at which the write has given up
        int32_t error;
    } cases[] = {
        {"no cancel: the piece time-out", -1, 30000, ETIMEDOUT},
        {"cancelled before the write", 0, 0, ECANCELED},
        {"cancelled while it retries", 1234, 1240, ECANCELED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeClock clock;
        ShortParallelDrivers drivers(ParallelDriver::kPieceTimeoutMs);
        PortSession port(drivers, clock);
        CancelSignal cancel{0};
        port.cancelFlag = &cancel;
        ASSERT_TRUE(port.Open("LPT1", ""));
        if (c.cancelAt == 0) {
            cancel = 1;
        } else if (c.cancelAt > 0) {
            clock.At(static_cast<uint64_t>(c.cancelAt), [&] { cancel = 1; });
        }
        const auto start = Steady::now();
        EXPECT_FALSE(port.Write(data.data(), static_cast<int32_t>(data.size()), 120000));
        EXPECT_EQ(port.status.load(), PortStatus::kWriteFailed);
        EXPECT_EQ(port.lastSystemError.load(), c.error);
        EXPECT_EQ(port.bytesWritten.load(), 0);
        EXPECT_EQ(clock.Now(), c.endsAt);
        // On the fake clock the retries take no real time: nothing waited in the kernel.
        EXPECT_LT(Steady::now() - start, std::chrono::seconds(5));
    }

    // On the machine's clock, a cancel from another thread ends a write that would otherwise
    // retry for 30 s.
    PortSession port;
    CancelSignal cancel{0};
    port.cancelFlag = &cancel;
    ASSERT_TRUE(port.Open("LPT1", ""));
    std::thread owner([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel = 1;
    });
    const auto start = Steady::now();
    EXPECT_FALSE(port.Write(data.data(), static_cast<int32_t>(data.size()), 120000));
    owner.join();
    EXPECT_LT(Steady::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(port.lastSystemError.load(), ECANCELED);
    close(filler);
}

TEST(ParallelDriver, ADeviceThatIsNotThereDoesNotOpen) {
    TempDir dir;
    const std::string fifoPath = dir.File("nobody");
    ASSERT_EQ(mkfifo(fifoPath.c_str(), 0600), 0);
    setenv("GLYPHON_DEVICE_LPT1", fifoPath.c_str(), 1);  // nobody reads it: no printer
    PortSession port;
    EXPECT_FALSE(port.Open("LPT1", ""));
    EXPECT_EQ(port.status.load(), PortStatus::kOpenFailed);
    EXPECT_EQ(port.lastSystemError.load(), ENXIO);
    setenv("GLYPHON_DEVICE_LPT1", dir.File("missing").c_str(), 1);
    EXPECT_FALSE(port.Open("LPT1", ""));
    EXPECT_EQ(port.lastSystemError.load(), ENOENT);
    unsetenv("GLYPHON_DEVICE_LPT1");
}

}  // namespace
}  // namespace glyphon
