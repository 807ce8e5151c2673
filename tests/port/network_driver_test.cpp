// SPDX-License-Identifier: Apache-2.0
// The network kind against listeners on 127.0.0.1 made by the tests themselves. No test here
// reaches any other address, and no host name here leaves the machine: the names that fail are
// refused by the resolver before it asks a name server. Timing rules run on virtual time;
// transfers with a peer of their own run in real time.
#include <arpa/inet.h>
#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <asio/cancellation_signal.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "port/network_driver.h"
#include "port/port_session.h"
#include "protocol/frames.h"
#include "sim/status_reply.h"
#include "support/loopback.h"
#include "support/step_runner.h"
#include "support/virtual_time.h"

namespace glyphon {
namespace {

using test::CloseStep;
using test::RunStep;
using test::StartStep;
using test::StepEnd;
using test::VirtualTime;

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

// A listening socket on 127.0.0.1 and a free port.
class LoopbackListener {
  public:
    explicit LoopbackListener(int receiveBuffer = 0) {
        socket_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (receiveBuffer > 0) {
            // Set before listening, so that accepted sockets take it with a small window.
            setsockopt(socket_.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(socket_.get(), 16);
        socklen_t size = sizeof address;
        getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    uint16_t port() const { return port_; }
    std::string endpoint() const { return "127.0.0.1," + std::to_string(port_); }
    // The next connection, or -1 when none comes within two seconds.
    int Accept() {
        pollfd entry{socket_.get(), POLLIN, 0};
        if (poll(&entry, 1, 2000) != 1) {
            return -1;
        }
        return accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    }

  private:
    Fd socket_;
    uint16_t port_ = 0;
};

int SocketOf(const PortSession& session) {
    const auto* driver = dynamic_cast<const NetworkDriver*>(session.driver.get());
    return driver != nullptr ? driver->Socket() : -1;
}

// The context makes descriptors of its own (its reactor's) for its first I/O object; a test
// that counts descriptors has them made before it counts.
void MakeReactor(asio::io_context& io) {
    asio::steady_timer first(io);
}

// A port on 127.0.0.1 where nothing listens.
uint16_t ClosedPort() {
    LoopbackListener listener;
    return listener.port();
}

int OpenDescriptorCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

void SendText(int fd, const std::string& text) {
    ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// A step's read as a step with a value, with what it received.
asio::awaitable<int32_t> ReadStep(PortSession& port, uint8_t* buffer, int32_t capacity,
                                  int32_t timeoutMs) {
    int32_t received = 0;
    const bool read = co_await port.Read(buffer, capacity, received, timeoutMs);
    co_return read ? received : -1;
}

TEST(NetworkEndpoint, SplitsAtTheLastCommaAndTakesTheLeadingDigits) {
    const struct {
        const char* text;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"192.168.10.2,8000", "192.168.10.2", 8000},
        {",8000", "", 8000},
        {"a,b,9100", "a,b", 9100},
        {"8000", "", 8000},
        {"", "", 0},
        {"host,", "host", 0},
        {"host,abc", "host", 0},
        {"host,80x1", "host", 80},
        {"host, 80", "host", 0},
        {"host,65537", "host", 1},
        {"host,99999999999", "host", static_cast<uint16_t>(99999999999LL % 65536)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const NetworkEndpoint endpoint = SplitNetworkEndpoint(c.text);
        EXPECT_EQ(endpoint.host, c.host);
        EXPECT_EQ(endpoint.port, c.port);
    }
}

int ThreadCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(dir);
    }
    return count;
}

// "127.0.0.1" and its short form "127.1" are numbers, taken as they are on the context's own
// thread; "localhost" resolves by name; "127.0.0.1 x" is no name, so its dotted start is taken
// and looked up in reverse; with two commas the port follows the last one. Only the lookups
// need the resolver's thread (which the context then keeps).
TEST(NetworkOpen, ConnectsByNumberByNameAndByADottedStart) {
    LoopbackListener listener;
    const std::string port = std::to_string(listener.port());
    const struct {
        std::string endpoint;
        bool lookedUp;
    } cases[] = {
        {"127.0.0.1," + port, false},
        {"127.1," + port, false},
        {"localhost," + port, true},
        {"127.0.0.1 x,y," + port, true},
    };
    asio::io_context io;
    const int threadsBefore = ThreadCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        PortSession session;
        ASSERT_TRUE(RunStep(io, session.Open("LAN", c.endpoint))) << session.lastSystemError.load();
        EXPECT_EQ(session.kind.load(), PortKind::Network);
        EXPECT_EQ(session.status.load(), PortStatus::kOk);
        if (c.lookedUp) {
            // The resolver's thread (a sanitizer may start one of its own beside it).
            EXPECT_GT(ThreadCount(), threadsBefore);
        } else {
            EXPECT_EQ(ThreadCount(), threadsBefore);
        }
        Fd peer(listener.Accept());
        EXPECT_GE(peer.get(), 0);
        linger lingering{};
        socklen_t size = sizeof lingering;
        getsockopt(SocketOf(session), SOL_SOCKET, SO_LINGER, &lingering, &size);
        EXPECT_EQ(lingering.l_onoff, 1);
        EXPECT_EQ(lingering.l_linger, 1);
        RunStep(io, CloseStep(session));
    }
}

TEST(NetworkOpen, EndpointsThatDoNotParseResolveOrConnectEndAsOpenFailed) {
    constexpr int32_t kLookupFailed = -1;  // any of the resolver's own (negative) codes
    const std::string closed = std::to_string(ClosedPort());
    const struct {
        std::string endpoint;
        int32_t error;
    } cases[] = {
        {closed, kLookupFailed},  // no host at all
        {"," + closed, kLookupFailed},
        {"999.1.1.1," + closed, kLookupFailed},
        {"bad..host," + closed, kLookupFailed},
        {"no host!," + closed, kLookupFailed},
        {"127.0.0.1,junk," + closed, kLookupFailed},  // no dotted start: a comma follows it
        {"", kLookupFailed},
        {"127.0.0.1," + closed, ECONNREFUSED},
        {"127.0.0.1,", ECONNREFUSED},  // port 0
    };
    asio::io_context io;
    MakeReactor(io);
    const int descriptorsBefore = OpenDescriptorCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        PortSession session;
        EXPECT_FALSE(RunStep(io, session.Open("LAN", c.endpoint)));
        EXPECT_EQ(session.status.load(), PortStatus::kOpenFailed);
        EXPECT_EQ(session.isOpen.load(), 0);
        EXPECT_EQ(SocketOf(session), -1);
        EXPECT_EQ(session.settingsText, c.endpoint);
        EXPECT_EQ(session.openTarget, c.endpoint);
        if (c.error == kLookupFailed) {
            EXPECT_LT(session.lastSystemError.load(), 0);
        } else {
            EXPECT_EQ(session.lastSystemError.load(), c.error);
        }
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);  // each failed open closed its socket
}

// Without a bound such a connect would last the system's SYN retries, about two minutes.
TEST(NetworkOpen, AConnectNobodyAnswersEndsAtTheOpenLimit) {
    test::SilentListener printer;
    ASSERT_TRUE(printer.Ready());
    VirtualTime time;
    MakeReactor(time.Context());
    PortSession session;
    EXPECT_EQ(session.openLimitMs, kPortOpenLimitMs);
    const int descriptorsBefore = OpenDescriptorCount();
    EXPECT_FALSE(RunStep(time, session.Open("LAN", printer.endpoint())));
    EXPECT_EQ(time.Now(), kPortOpenLimitMs);
    EXPECT_EQ(session.status.load(), PortStatus::kOpenFailed);
    EXPECT_EQ(session.lastSystemError.load(), ETIMEDOUT);
    EXPECT_EQ(session.isOpen.load(), 0);
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

// The owner's cancel ends the connect at the moment it comes, whether at once or later; the
// open limit stays at its full default here.
TEST(NetworkOpen, ACancelEndsAConnectNobodyAnswersAtOnce) {
    test::SilentListener printer;
    ASSERT_TRUE(printer.Ready());
    for (const int64_t cancelAtMs : {0, 200}) {
        SCOPED_TRACE(cancelAtMs);
        VirtualTime time;
        PortSession session;
        asio::cancellation_signal cancel;
        StepEnd<bool> end;
        StartStep(time.Context(), session.Open("LAN", printer.endpoint()), end, cancel.slot());
        time.Settle();
        if (cancelAtMs == 0) {
            cancel.emit(asio::cancellation_type::terminal);
        } else {
            time.At(cancelAtMs, [&] { cancel.emit(asio::cancellation_type::terminal); });
        }
        ASSERT_TRUE(time.RunUntil([&] { return end.Done(); }, 5000));
        EXPECT_FALSE(end.Take());
        EXPECT_EQ(time.Now(), cancelAtMs);
        EXPECT_EQ(session.status.load(), PortStatus::kOpenFailed);
        EXPECT_EQ(session.lastSystemError.load(), ECANCELED);
        EXPECT_EQ(DescribeOpenFailure(session), "");
    }
}

TEST(NetworkOpen, OpeningAndClosingTenTimesLeavesNothingBehind) {
    LoopbackListener listener;
    asio::io_context io;
    MakeReactor(io);
    PortSession session;
    const int descriptorsBefore = OpenDescriptorCount();
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(RunStep(io, session.Open("LAN", listener.endpoint())));
        Fd peer(listener.Accept());
        ASSERT_GE(peer.get(), 0);
        RunStep(io, CloseStep(session));
        EXPECT_EQ(SocketOf(session), -1);
        char byte = 0;
        EXPECT_EQ(recv(peer.get(), &byte, 1, 0), 0);  // the peer sees the connection end
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

TEST(NetworkRead, ReturnsWhatHasArrivedUpToTheCapacity) {
    LoopbackListener listener;
    asio::io_context io;
    PortSession session;
    ASSERT_TRUE(RunStep(io, session.Open("LAN", listener.endpoint())));
    Fd peer(listener.Accept());
    SendText(peer.get(), "0123456789");
    uint8_t buffer[16] = {};
    ASSERT_EQ(RunStep(io, ReadStep(session, buffer, 4, 1000)), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "0123");
    EXPECT_EQ(RunStep(io, ReadStep(session, buffer, sizeof buffer, 1000)), 6);
    EXPECT_EQ(session.status.load(), PortStatus::kOk);  // a read leaves the status alone
}

TEST(NetworkRead, APeerThatClosesEndsTheReadAsReadFailed) {
    LoopbackListener listener;
    asio::io_context io;
    PortSession session;
    ASSERT_TRUE(RunStep(io, session.Open("LAN", listener.endpoint())));
    Fd peer(listener.Accept());
    SendText(peer.get(), "abc");
    peer.Reset();
    uint8_t buffer[8] = {};
    EXPECT_EQ(RunStep(io, ReadStep(session, buffer, sizeof buffer, 1000)), 3);
    EXPECT_EQ(RunStep(io, ReadStep(session, buffer, sizeof buffer, 1000)), -1);
    EXPECT_EQ(session.status.load(), PortStatus::kReadFailed);
    EXPECT_EQ(session.lastSystemError.load(), 0);
    EXPECT_EQ(session.isOpen.load(), 1);  // the caller decides whether to close
}

// A read waits in whole steps of at most half a second: a time-out above one step is rounded
// up to whole steps, and none at all waits for nothing.
TEST(NetworkRead, WaitsInWholeStepsOfAtMostHalfASecond) {
    LoopbackListener listener;
    const struct {
        int32_t timeoutMs;
        int64_t waitedMs;
    } cases[] = {{0, 0}, {20, 20}, {500, 500}, {1000, 1000}, {1200, 1500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeoutMs);
        VirtualTime time;
        PortSession session;
        ASSERT_TRUE(RunStep(time, session.Open("LAN", listener.endpoint())));
        Fd peer(listener.Accept());
        const int64_t start = time.Now();
        uint8_t buffer[8] = {};
        EXPECT_EQ(RunStep(time, ReadStep(session, buffer, sizeof buffer, c.timeoutMs)), -1);
        EXPECT_EQ(time.Now() - start, c.waitedMs);
        EXPECT_EQ(session.status.load(), PortStatus::kTimedOut);
        EXPECT_EQ(session.lastSystemError.load(), 0);
        RunStep(time, CloseStep(session));
    }
}

// A peer that takes nothing more: every send is followed by a 10 ms pause; after the last one,
// turns of a 50 ms wait that runs out and a 50 ms pause pass until 500 ms have gone without
// progress (checked after each wait: 550 ms after the last pause).
TEST(NetworkWrite, APeerThatStopsReadingEndsTheWriteAsTimedOut) {
    LoopbackListener listener(4096);
    VirtualTime time;
    PortSession session;
    ASSERT_TRUE(RunStep(time, session.Open("LAN", listener.endpoint())));
    Fd peer(listener.Accept());  // accepts and never reads
    const int sendBuffer = 4096;
    setsockopt(SocketOf(session), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);

    const std::vector<uint8_t> data(8 * 1024 * 1024, 0x5A);
    const int32_t length = static_cast<int32_t>(data.size());
    StepEnd<bool> end;
    StartStep(time.Context(), session.Write(data.data(), length, 500), end);
    int32_t lastCount = 0;
    int64_t lastSendAt = -1;
    ASSERT_TRUE(time.RunUntil(
        [&] {
            if (session.bytesWritten.load() != lastCount) {
                lastCount = session.bytesWritten.load();
                lastSendAt = time.Now();
            }
            return end.Done();
        },
        60000));
    EXPECT_FALSE(end.Take());
    EXPECT_EQ(session.status.load(), PortStatus::kTimedOut);
    EXPECT_EQ(session.lastSystemError.load(), 0);
    EXPECT_EQ(session.requestLength.load(), length);
    EXPECT_GT(session.bytesWritten.load(), 0);
    EXPECT_LT(session.bytesWritten.load(), length);
    ASSERT_GE(lastSendAt, 0);
    EXPECT_EQ(time.Now() - lastSendAt, 10 + 550);
}

TEST(NetworkWrite, APeerThatIsGoneEndsTheWriteAsWriteFailedWithoutASignal) {
    LoopbackListener listener;
    asio::io_context io;
    PortSession session;
    ASSERT_TRUE(RunStep(io, session.Open("LAN", listener.endpoint())));
    {
        Fd peer(listener.Accept());
        const linger reset{1, 0};  // close with a reset
        setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    uint8_t buffer[8] = {};
    EXPECT_EQ(RunStep(io, ReadStep(session, buffer, sizeof buffer, 1000)), -1);
    EXPECT_EQ(session.status.load(), PortStatus::kReadFailed);

    // A send on a reset connection raises SIGPIPE unless told not to; this test would die.
    const std::vector<uint8_t> data(64 * 1024, 1);
    EXPECT_FALSE(RunStep(io, session.Write(data.data(), static_cast<int32_t>(data.size()), 1000)));
    EXPECT_EQ(session.status.load(), PortStatus::kWriteFailed);
    EXPECT_NE(session.lastSystemError.load(), 0);
}

// Close gives what is queued up to a second on the session clock, then closes without
// lingering; with nothing queued it closes at once. A cancel that comes while it waits neither
// shortens the wait nor makes the close throw.
TEST(NetworkClose, WaitsUpToASecondForTheQueueThenClosesAtOnce) {
    const struct {
        const char* what;
        bool peerStalls;
        int64_t cancelAtMs;  // into the close; -1 never
        int64_t tookMs;
    } cases[] = {
        {"nothing queued", false, -1, 0},
        {"a peer that takes nothing", true, -1, 1000},
        {"a peer that takes nothing, cancelled meanwhile", true, 300, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackListener listener(4096);
        VirtualTime time;
        PortSession session;
        ASSERT_TRUE(RunStep(time, session.Open("LAN", listener.endpoint())));
        Fd peer(listener.Accept());
        if (c.peerStalls) {
            const std::vector<uint8_t> data(4 * 1024 * 1024, 0x33);
            EXPECT_FALSE(RunStep(time, session.Write(data.data(), 1 << 22, 200)));
        }
        const int64_t start = time.Now();
        asio::cancellation_signal cancel;
        if (c.cancelAtMs >= 0) {
            time.At(start + c.cancelAtMs, [&] { cancel.emit(asio::cancellation_type::terminal); });
        }
        StepEnd<bool> end;
        StartStep(time.Context(), CloseStep(session), end, cancel.slot());
        ASSERT_TRUE(time.RunUntil([&] { return end.Done(); }, 5000));
        EXPECT_TRUE(end.Take());
        EXPECT_EQ(time.Now() - start, c.tookMs);
        EXPECT_EQ(SocketOf(session), -1);
        EXPECT_EQ(session.isOpen.load(), 0);
    }
}

// A close that must let nothing more reach the printer resets the connection at once: the peer
// gets no more than it already had, and learns of the reset instead of an orderly end.
TEST(NetworkClose, DroppingWhatIsQueuedResetsTheConnectionAtOnce) {
    LoopbackListener listener(4096);
    VirtualTime time;
    PortSession session;
    ASSERT_TRUE(RunStep(time, session.Open("LAN", listener.endpoint())));
    Fd peer(listener.Accept());
    const std::vector<uint8_t> data(4 * 1024 * 1024, 0x33);
    EXPECT_FALSE(RunStep(time, session.Write(data.data(), 1 << 22, 200)));
    int queued = 0;
    ASSERT_EQ(ioctl(SocketOf(session), SIOCOUTQ, &queued), 0);
    EXPECT_GT(queued, 0);  // the peer's window is full: the rest waits in the queue

    const int64_t start = time.Now();
    session.dropQueuedOnClose = true;
    RunStep(time, CloseStep(session));
    EXPECT_EQ(time.Now() - start, 0);
    EXPECT_FALSE(session.dropQueuedOnClose);  // cleared for the next open

    std::vector<uint8_t> buffer(64 * 1024);
    int64_t got = 0;
    int error = 0;
    for (;;) {
        pollfd entry{peer.get(), POLLIN, 0};
        if (poll(&entry, 1, 2000) != 1) {
            break;
        }
        const ssize_t n = recv(peer.get(), buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            break;
        }
        got += n;
    }
    EXPECT_EQ(error, ECONNRESET);
    EXPECT_LT(got, 64 * 1024);  // the peer's small window at most, never the queue behind it
}

// What a write counts is what the printer has taken (acknowledged), never what waits in the
// socket's queue: a slow peer is never more than its small receive buffer behind the count,
// and the write ends only once the peer has all of it.
TEST(NetworkWrite, CountsWhatThePrinterTookNotWhatIsQueued) {
    LoopbackListener listener(4096);
    VirtualTime time;
    PortSession session;
    ASSERT_TRUE(RunStep(time, session.Open("LAN", listener.endpoint())));
    Fd peer(listener.Accept());
    const std::vector<uint8_t> data(256 * 1024, 0x5A);
    const auto length = static_cast<int32_t>(data.size());
    StepEnd<bool> end;
    StartStep(time.Context(), session.Write(data.data(), length, 30000), end);
    std::vector<uint8_t> buffer(4096);
    int64_t peerRead = 0;
    int64_t nextReadAt = 0;
    int64_t mostAhead = 0;
    ASSERT_TRUE(time.RunUntil(
        [&] {
            if (time.Now() >= nextReadAt) {
                // A slow printer: 4 KB every 20 ms.
                const ssize_t n = recv(peer.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
                peerRead += n > 0 ? n : 0;
                nextReadAt = time.Now() + 20;
            }
            mostAhead = std::max<int64_t>(mostAhead, session.bytesWritten.load() - peerRead);
            return end.Done();
        },
        600000));
    EXPECT_TRUE(end.Take());
    EXPECT_EQ(session.bytesWritten.load(), length);
    EXPECT_LE(mostAhead, 32 * 1024);
    EXPECT_GE(peerRead + 32 * 1024, length);
    int queued = -1;
    ASSERT_EQ(ioctl(SocketOf(session), SIOCOUTQ, &queued), 0);
    EXPECT_EQ(queued, 0);
    RunStep(time, CloseStep(session));
}

// A printer that resets the connection while the write waits for it to take what is already
// queued ends the write at once: no send is left to tell of it, and the queue's count stays.
TEST(NetworkWrite, AResetWhileThePrinterTakesTheLastBytesEndsTheWriteAtOnce) {
    LoopbackListener listener(4096);
    VirtualTime time;
    PortSession session;
    ASSERT_TRUE(RunStep(time, session.Open("LAN", listener.endpoint())));
    Fd peer(listener.Accept());  // takes a few KB into its buffer and reads nothing
    const std::vector<uint8_t> data(64 * 1024, 0x21);
    StepEnd<bool> end;
    StartStep(time.Context(), session.Write(data.data(), static_cast<int32_t>(data.size()), 30000),
              end);
    time.At(time.Now() + 300, [&] {
        const linger reset{1, 0};
        setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        peer.Reset();
    });
    ASSERT_TRUE(time.RunUntil([&] { return end.Done(); }, 60000));
    EXPECT_FALSE(end.Take());
    EXPECT_LT(time.Now(), 1000);
    EXPECT_EQ(session.status.load(), PortStatus::kWriteFailed);
    EXPECT_TRUE(session.lastSystemError.load() == ECONNRESET ||
                session.lastSystemError.load() == EPIPE)
        << session.lastSystemError.load();
    EXPECT_LT(session.bytesWritten.load(), 64 * 1024);
    RunStep(time, CloseStep(session));
}

constexpr int kBlocks = 32;
constexpr int32_t kBlockBytes = 64 * 1024;

// A printer on its own thread: takes every byte and answers each whole block with a status
// reply; what it took is known once it has been joined.
class BlockPrinter {
  public:
    explicit BlockPrinter(int peer) : thread_([this, peer] { Serve(peer); }) {}
    void Join() { thread_.join(); }
    int64_t received = 0;
    uint32_t sum = 0;

  private:
    void Serve(int peer) {
        std::vector<uint8_t> chunk(16 * 1024);
        const Bytes reply = BuildStatusReply(53);
        while (received < int64_t{kBlocks} * kBlockBytes) {
            const ssize_t n = recv(peer, chunk.data(), chunk.size(), 0);
            if (n <= 0) {
                break;
            }
            for (ssize_t i = 0; i < n; ++i) {
                sum += chunk[static_cast<std::size_t>(i)];
            }
            const int64_t before = received / kBlockBytes;
            received += n;
            for (int64_t b = before; b < received / kBlockBytes; ++b) {
                send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
    }
    std::thread thread_;
};

// The session's worker: writes the blocks, noting each write's outcome and the bytes' sum.
asio::awaitable<bool> WriteBlocks(PortSession& session, std::vector<bool>& writes, uint32_t& sum) {
    std::vector<uint8_t> block(kBlockBytes);
    for (int b = 0; b < kBlocks; ++b) {
        for (int32_t i = 0; i < kBlockBytes; ++i) {
            block[static_cast<std::size_t>(i)] = static_cast<uint8_t>(b * 7 + i);
            sum += block[static_cast<std::size_t>(i)];
        }
        const bool written = co_await session.Write(block.data(), kBlockBytes, 5000);
        writes.push_back(written);
    }
    co_return true;
}

// The session's status watcher: reads replies in short reads until all have come.
asio::awaitable<bool> ReadReplies(PortSession& session, std::vector<uint8_t>& replies) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (replies.size() < std::size_t{kBlocks} * kStatusReplyLength &&
           std::chrono::steady_clock::now() < deadline) {
        uint8_t buffer[39];
        const int32_t got = co_await ReadStep(session, buffer, sizeof buffer, 100);
        if (got > 0) {
            replies.insert(replies.end(), buffer, buffer + got);
        }
    }
    co_return true;
}

// The download's two coroutines on one context: one writes blocks while the other reads
// status replies.
TEST(NetworkConcurrency, OneReadAndOneWriteRunAtTheSameTime) {
    LoopbackListener listener;
    asio::io_context io;
    PortSession session;
    ASSERT_TRUE(RunStep(io, session.Open("LAN", listener.endpoint())));
    Fd peer(listener.Accept());
    ASSERT_GE(peer.get(), 0);
    BlockPrinter printer(peer.get());

    std::vector<bool> writes;
    uint32_t sentSum = 0;
    std::vector<uint8_t> replies;
    StepEnd<bool> written;
    StepEnd<bool> read;
    StartStep(io, WriteBlocks(session, writes, sentSum), written);
    StartStep(io, ReadReplies(session, replies), read);
    io.restart();  // an earlier step may have left it out of work, and so stopped
    while (!(written.Done() && read.Done()) && io.run_one() > 0) {
    }
    shutdown(peer.get(), SHUT_RDWR);  // a printer still waiting for bytes stops
    printer.Join();

    EXPECT_TRUE(written.Take());
    EXPECT_TRUE(read.Take());
    EXPECT_EQ(writes, std::vector<bool>(kBlocks, true));
    EXPECT_EQ(printer.received, int64_t{kBlocks} * kBlockBytes);
    EXPECT_EQ(printer.sum, sentSum);
    ASSERT_EQ(replies.size(), std::size_t{kBlocks} * kStatusReplyLength);
    EXPECT_EQ(ParseStatusReply(replies.data(), static_cast<int64_t>(replies.size())), 53);
}

}  // namespace
}  // namespace glyphon
