// SPDX-License-Identifier: Apache-2.0
// The serial kind: the settings text and device-number rules, the line settings they become,
// and the driver on a pseudo-terminal. Where no byte crosses the line (the settle, a read that
// times out, a cancel) the driver runs on virtual time; transfers run in real time, since a
// pseudo-terminal hands bytes on in the kernel's own time. Nothing here opens a real serial
// port.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/cancellation_signal.hpp>
#include <asio/io_context.hpp>

#include "platform/device_paths.h"
#include "port/port_session.h"
#include "port/serial_driver.h"
#include "port/serial_settings.h"
#include "protocol/frames.h"
#include "sim/status_reply.h"
#include "support/step_runner.h"
#include "support/virtual_time.h"

namespace glyphon {
namespace {

using Steady = std::chrono::steady_clock;
using test::CloseStep;
using test::RunStep;
using test::StartStep;
using test::StepEnd;
using test::VirtualTime;

// A pseudo-terminal pair whose far end stands in for COM1. The near end is made raw before
// the code under test opens the far end: settings made on it later would overwrite the
// driver's.
class PseudoTerminal {
  public:
    PseudoTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            return;
        }
        char name[128] = {};
        ptsname_r(master_, name, sizeof name);
        path_ = name;
        termios line{};
        tcgetattr(master_, &line);
        cfmakeraw(&line);
        tcsetattr(master_, TCSANOW, &line);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        setenv("GLYPHON_DEVICE_COM1", path_.c_str(), 1);
    }
    ~PseudoTerminal() {
        unsetenv("GLYPHON_DEVICE_COM1");
        if (master_ >= 0) {
            close(master_);
        }
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool Ready() const { return !path_.empty(); }
    int master() const { return master_; }

    void Send(const Bytes& bytes) const {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads whatever arrives within `waitMs` of quiet.
    Bytes Drain(int waitMs) const {
        Bytes got;
        uint8_t chunk[65536];
        while (true) {
            pollfd entry{master_, POLLIN, 0};
            if (poll(&entry, 1, waitMs) <= 0 || (entry.revents & POLLIN) == 0) {
                return got;
            }
            const ssize_t n = read(master_, chunk, sizeof chunk);
            if (n <= 0) {
                return got;
            }
            got.insert(got.end(), chunk, chunk + n);
        }
    }

  private:
    int master_ = -1;
    std::string path_;
};

// The system's drivers, but the serial kind with shorter device time-outs.
class ShortSerialDrivers final : public PortDriverFactory {
  public:
    explicit ShortSerialDrivers(int32_t pieceMs) { timeouts_.pieceMs = pieceMs; }
    std::unique_ptr<PortDriver> Create(PortKind kind) override {
        if (kind == PortKind::Serial) {
            return std::make_unique<SerialDriver>(timeouts_);
        }
        return SystemPortDrivers().Create(kind);
    }

  private:
    FilePortTimeouts timeouts_;
};

Bytes Pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>((i * 31 + i / 997) & 0xFF);
    }
    return bytes;
}

int64_t MsSince(Steady::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
}

// A read step as a step with a value: the bytes received, or -1 on a failure (with `received`
// left at 0).
asio::awaitable<int32_t> ReadStep(PortSession& port, uint8_t* buffer, int32_t capacity,
                                  int32_t timeoutMs) {
    int32_t received = 7;
    const bool read = co_await port.Read(buffer, capacity, received, timeoutMs);
    co_return read ? received : -1 - received;
}

// The device-number and settings-text rules, each case opened on the pseudo-terminal where it
// gets that far. A refused text leaves the device closed: the next open of it succeeds.
TEST(SerialRules, DeviceNumbersAndSettingsTexts) {
    struct Case {
        const char* device;
        const char* text;
        int32_t status;                        // after Open
        std::optional<SerialSettings> parsed;  // what the text reads as
    };
    const SerialSettings plain{9600, 'N', 8, 1, 0};
    const Case cases[] = {
        {"COM1", "9600,N,8,1,0", PortStatus::kOk, plain},
        {"COM1", "9600,N,8,1", PortStatus::kOk, plain},  // flow control 0 when missing
        {"COM1", "115200,N,8,2,3", PortStatus::kOk, SerialSettings{115200, 'N', 8, 2, 3}},
        {"COM1", "2400,N,8,1,77", PortStatus::kOk, SerialSettings{2400, 'N', 8, 1, 77}},
        {"COM1", "57600,N,8,1,-1", PortStatus::kOk, SerialSettings{57600, 'N', 8, 1, -1}},
        {"COM1", "9600,n,8,1,0", PortStatus::kOpenFailed, std::nullopt},
        {"COM1", "9600, N,8,1,0", PortStatus::kOpenFailed, std::nullopt},
        {"COM1", "9600,N,6,1,0", PortStatus::kOpenFailed, std::nullopt},
        {"COM1", "9600,N,8,3,0", PortStatus::kOpenFailed, std::nullopt},
        {"COM1", "14400,N,8,1,0", PortStatus::kOpenFailed, std::nullopt},
        {"COM1", "9600,N,8", PortStatus::kOpenFailed, std::nullopt},
        {"COM1", "", PortStatus::kOpenFailed, std::nullopt},  // a printer without "Com"
        {"COM1", "9600,X,8,1,0", PortStatus::kOpenFailed, std::nullopt},
        {"COM0", "9600,N,8,1,0", PortStatus::kBadSettings, plain},
        {"COM", "9600,N,8,1,0", PortStatus::kBadSettings, plain},
        {"COM257", "9600,N,8,1,0", PortStatus::kBadSettings, plain},
        {"COMx", "9600,N,8,1,0", PortStatus::kBadSettings, plain},
        {"COM1x", "9600,N,8,1,0", PortStatus::kBadSettings, plain},  // digits only
        {"COM+1", "9600,N,8,1,0", PortStatus::kBadSettings, plain},
        {"LPT0", "", PortStatus::kBadSettings, std::nullopt},
        {"LPT10", "", PortStatus::kBadSettings, std::nullopt},
        {"LPT1 ", "", PortStatus::kBadSettings, std::nullopt},
    };
    PseudoTerminal line;
    ASSERT_TRUE(line.Ready());
    VirtualTime time;  // each open's settle passes on it
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " \"" + c.text + "\"");
        const std::optional<SerialSettings> parsed = ParseSerialSettings(c.text);
        ASSERT_EQ(parsed.has_value(), c.parsed.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->baud, c.parsed->baud);
            EXPECT_EQ(parsed->parity, c.parsed->parity);
            EXPECT_EQ(parsed->dataBits, c.parsed->dataBits);
            EXPECT_EQ(parsed->stopBits, c.parsed->stopBits);
            EXPECT_EQ(parsed->flowControl, c.parsed->flowControl);
        }
        PortSession port;
        EXPECT_EQ(RunStep(time, port.Open(c.device, c.text)), c.status == PortStatus::kOk);
        EXPECT_EQ(port.status.load(), c.status);
        if (c.status == PortStatus::kOpenFailed) {
            EXPECT_EQ(port.lastSystemError.load(), EINVAL);
        }
        EXPECT_EQ(port.isOpen.load(), c.status == PortStatus::kOk ? 1 : 0);
        RunStep(time, CloseStep(port));
        PortSession again;
        EXPECT_TRUE(RunStep(time, again.Open("COM1", "9600,N,8,1,0")))
            << "the device was left open";
        RunStep(time, CloseStep(again));
    }
}

// The number a device name carries and the path it leads to follow one rule: digits only after
// the three letters. A name the rule refuses has neither.
TEST(SerialRules, DeviceNumberAndPathAgree) {
    const struct {
        const char* name;
        int32_t number;
        const char* path;  // "" for none
    } cases[] = {
        {"COM1", 1, "/dev/ttyS0"},
        {"COM01", 1, "/dev/ttyS0"},
        {"COM256", 256, "/dev/ttyS255"},
        {"LPT9", 9, "/dev/lp8"},
        {"COM1x", 0, ""},
        {"COM 1", 0, ""},
        {"COM-1", 0, ""},
        {"COM", 0, ""},
        {"COM0", 0, ""},
        {"COM99999999999999999999", kDeviceNumberCeiling, ""},
        {"USB1", 1, ""},  // a number, but no numbered device of that kind
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeviceNumber(c.name), c.number);
        EXPECT_EQ(SystemPathForDevice(c.name).value_or(""), c.path);
    }
}

TEST(SerialRules, LineSettingsByText) {
    termios start{};
    const struct {
        SerialSettings settings;
        tcflag_t size;
        bool parity, odd, twoStops, cts, xonXoff;
        speed_t speed;
    } cases[] = {
        {{9600, 'N', 8, 1, 0}, CS8, false, false, false, true, true, B9600},
        {{19200, 'E', 7, 2, 1}, CS7, true, false, true, true, true, B19200},
        {{115200, 'O', 8, 1, 2}, CS8, true, true, false, false, false, B115200},
        {{2400, 'N', 8, 1, 3}, CS8, false, false, false, true, true, B2400},
        {{4800, 'N', 8, 1, 4}, CS8, false, false, false, false, false, B4800},
        {{57600, 'N', 8, 1, 9}, CS8, false, false, false, false, false, B57600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings.flowControl);
        const termios line = BuildSerialLine(c.settings, start);
        EXPECT_EQ(line.c_cflag & CSIZE, c.size);
        EXPECT_EQ((line.c_cflag & PARENB) != 0, c.parity);
        EXPECT_EQ((line.c_iflag & INPCK) != 0, c.parity);  // checking with parity only
        EXPECT_EQ((line.c_cflag & PARODD) != 0, c.odd);
        EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.twoStops);
        EXPECT_EQ((line.c_cflag & CRTSCTS) != 0, c.cts);
        EXPECT_EQ((line.c_iflag & IXON) != 0, c.xonXoff);
        EXPECT_EQ((line.c_iflag & IXOFF) != 0, c.xonXoff);
        EXPECT_EQ(line.c_iflag & IXANY, 0u);
        EXPECT_EQ(line.c_cc[VSTART], 0x11);
        EXPECT_EQ(line.c_cc[VSTOP], 0x13);
        EXPECT_NE(line.c_cflag & CLOCAL, 0u);  // no carrier waited for
        EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
        // A read with nothing there must say "would block", not 0 (the line's end).
        EXPECT_EQ(line.c_cc[VMIN], 1);
        EXPECT_EQ(line.c_cc[VTIME], 0);
        EXPECT_EQ(cfgetospeed(&line), c.speed);
        EXPECT_EQ(cfgetispeed(&line), c.speed);
    }
    EXPECT_EQ(InterByteGapMs(9600), 100);
    EXPECT_EQ(InterByteGapMs(19200), 10);
    EXPECT_EQ(InterByteGapMs(2400), 100);
}

class SerialDriverTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(line.Ready()); }
    PseudoTerminal line;
};

// The open lets the line settle for exactly 300 ms, and a cancel during the settle ends it
// there at once with the device left closed.
TEST_F(SerialDriverTest, TheOpenSettlesForItsTimeUnlessCancelled) {
    for (const int64_t cancelAtMs : {-1, 0, 150}) {
        SCOPED_TRACE(cancelAtMs);
        VirtualTime time;
        PortSession port;
        asio::cancellation_signal cancel;
        StepEnd<bool> end;
        StartStep(time.Context(), port.Open("COM1", "9600,N,8,1,0"), end, cancel.slot());
        time.Settle();
        if (cancelAtMs == 0) {
            cancel.emit(asio::cancellation_type::terminal);
        } else if (cancelAtMs > 0) {
            time.At(cancelAtMs, [&] { cancel.emit(asio::cancellation_type::terminal); });
        }
        ASSERT_TRUE(time.RunUntil([&] { return end.Done(); }, 5000));
        const bool cancelled = cancelAtMs >= 0;
        EXPECT_EQ(end.Take(), !cancelled);
        EXPECT_EQ(time.Now(), cancelled ? cancelAtMs : SerialDriver::kSettleMs);
        if (cancelled) {
            EXPECT_EQ(port.status.load(), PortStatus::kOpenFailed);
            EXPECT_EQ(port.lastSystemError.load(), ECANCELED);
            EXPECT_EQ(DescribeOpenFailure(port), "");
        }
        RunStep(time, CloseStep(port));
        PortSession again;
        EXPECT_TRUE(RunStep(time, again.Open("COM1", "9600,N,8,1,0")))
            << "the device was left open";
        RunStep(time, CloseStep(again));
    }
}

TEST_F(SerialDriverTest, OpenWaitsThenDiscardsWhatWasPendingAndReadsReplies) {
    line.Send(BuildStatusReply(27));  // before the open: discarded
    asio::io_context io;
    PortSession port;
    const auto start = Steady::now();
    ASSERT_TRUE(RunStep(io, port.Open("COM1", "115200,N,8,1,0"))) << port.lastSystemError.load();
    EXPECT_GE(MsSince(start), 300);
    EXPECT_EQ(port.kind.load(), PortKind::Serial);

    const Bytes request = BuildStatusRequest(FrameCodes{});
    ASSERT_TRUE(
        RunStep(io, port.Write(request.data(), static_cast<int32_t>(request.size()), 1000)));
    EXPECT_EQ(line.Drain(200), request);
    line.Send(BuildStatusReply(0));
    uint8_t reply[100];
    const int32_t received = RunStep(io, ReadStep(port, reply, sizeof reply, 1000));
    ASSERT_GT(received, 0);
    EXPECT_EQ(ParseStatusReply(reply, received), 0);  // the 27 from before is gone
    RunStep(io, CloseStep(port));
}

// Turns of 100 ms until the time-out has passed after one: 250 ms end after the third turn.
TEST_F(SerialDriverTest, ReadWithNothingArrivingTimesOutWithNoBytes) {
    VirtualTime time;
    PortSession port;
    ASSERT_TRUE(RunStep(time, port.Open("COM1", "9600,N,8,1,0")));
    uint8_t buffer[64];
    const int64_t start = time.Now();
    EXPECT_EQ(RunStep(time, ReadStep(port, buffer, sizeof buffer, 250)), -1);  // received 0
    EXPECT_EQ(time.Now() - start, 300);
    EXPECT_EQ(port.status.load(), PortStatus::kTimedOut) << port.lastSystemError.load();
    EXPECT_EQ(port.isOpen.load(), 1);
    RunStep(time, CloseStep(port));
}

TEST_F(SerialDriverTest, WriteThatThePeerDoesNotTakeFailsAfterThePieceTimeOut) {
    ShortSerialDrivers drivers(200);
    asio::io_context io;
    PortSession port(drivers);
    ASSERT_TRUE(RunStep(io, port.Open("COM1", "115200,N,8,1,4")));
    const Bytes data = Pattern(4 * 1024 * 1024);  // far more than the line's buffers hold
    const auto start = Steady::now();
    EXPECT_FALSE(RunStep(io, port.Write(data.data(), static_cast<int32_t>(data.size()), 120000)));
    EXPECT_LT(MsSince(start), 10000);
    EXPECT_EQ(port.status.load(), PortStatus::kWriteFailed);  // not TimedOut
    EXPECT_EQ(port.lastSystemError.load(), ETIMEDOUT);
    const int32_t moved = port.bytesWritten.load();
    EXPECT_GT(moved, 0);
    EXPECT_LT(moved, static_cast<int32_t>(data.size()));

    // Still open: once the printer takes data again, the next write goes through.
    const Bytes taken = line.Drain(100);
    EXPECT_EQ(static_cast<int32_t>(taken.size()), moved);
    EXPECT_TRUE(std::equal(taken.begin(), taken.end(), data.begin()));
    EXPECT_EQ(port.isOpen.load(), 1);
    const Bytes more = Pattern(5000);
    ASSERT_TRUE(RunStep(io, port.Write(more.data(), static_cast<int32_t>(more.size()), 1000)));
    EXPECT_EQ(line.Drain(100), more);
    RunStep(io, CloseStep(port));
}

// A session's two coroutines on one context: one writes while the other waits for a reply.
TEST_F(SerialDriverTest, ReadsAndWritesAtTheSameTime) {
    asio::io_context io;
    PortSession port;
    ASSERT_TRUE(RunStep(io, port.Open("COM1", "115200,N,8,1,0")));
    const Bytes data = Pattern(256 * 1024);
    std::atomic<bool> replied{false};
    Bytes taken;
    // The printer: takes everything, and says 53 once half of it has come.
    std::thread printer([&] {
        uint8_t chunk[65536];
        const auto deadline = Steady::now() + std::chrono::seconds(20);
        while (taken.size() < data.size() && Steady::now() < deadline) {
            pollfd entry{line.master(), POLLIN, 0};
            if (poll(&entry, 1, 100) > 0) {
                const ssize_t n = read(line.master(), chunk, sizeof chunk);
                if (n > 0) {
                    taken.insert(taken.end(), chunk, chunk + n);
                }
            }
            if (!replied && taken.size() >= data.size() / 2) {
                const Bytes reply = BuildStatusReply(kStatusBlockTaken);
                replied = write(line.master(), reply.data(), reply.size()) ==
                          static_cast<ssize_t>(reply.size());
            }
        }
    });
    uint8_t reply[39];
    StepEnd<int32_t> read;
    StepEnd<bool> written;
    StartStep(io, ReadStep(port, reply, sizeof reply, 15000), read);
    StartStep(io, port.Write(data.data(), static_cast<int32_t>(data.size()), 30000), written);
    io.restart();  // an earlier step may have left it out of work, and so stopped
    while (!(read.Done() && written.Done()) && io.run_one() > 0) {
    }
    printer.join();
    EXPECT_TRUE(written.Take()) << port.lastSystemError.load();
    const int32_t received = read.Take();
    ASSERT_GT(received, 0);
    EXPECT_EQ(ParseStatusReply(reply, received), kStatusBlockTaken);
    EXPECT_EQ(taken, data);
    RunStep(io, CloseStep(port));
}

TEST_F(SerialDriverTest, ABusyPortDoesNotOpenTwice) {
    VirtualTime time;
    PortSession first;
    ASSERT_TRUE(RunStep(time, first.Open("COM1", "9600,N,8,1,0")));
    PortSession second;
    EXPECT_FALSE(RunStep(time, second.Open("COM1", "9600,N,8,1,0")));
    EXPECT_EQ(second.status.load(), PortStatus::kOpenFailed);
    EXPECT_EQ(second.lastSystemError.load(), EBUSY);
    EXPECT_EQ(second.isOpen.load(), 0);
    RunStep(time, CloseStep(first));
    EXPECT_TRUE(RunStep(time, second.Open("COM1", "9600,N,8,1,0")));
    RunStep(time, CloseStep(second));
}

TEST_F(SerialDriverTest, AMissingOrUnsuitableDeviceSaysWhy) {
    asio::io_context io;
    PortSession port;
    setenv("GLYPHON_DEVICE_COM2", "/nonexistent/tty", 1);
    EXPECT_FALSE(RunStep(io, port.Open("COM2", "9600,N,8,1,0")));
    EXPECT_EQ(port.status.load(), PortStatus::kOpenFailed);
    EXPECT_EQ(port.lastSystemError.load(), ENOENT);
    setenv("GLYPHON_DEVICE_COM2", "/dev/null", 1);  // opens, but is no terminal
    EXPECT_FALSE(RunStep(io, port.Open("COM2", "9600,N,8,1,0")));
    EXPECT_EQ(port.lastSystemError.load(), ENOTTY);
    EXPECT_EQ(DescribeOpenFailure(port), "/dev/null is not a serial port");
    unsetenv("GLYPHON_DEVICE_COM2");
}

}  // namespace
}  // namespace glyphon
