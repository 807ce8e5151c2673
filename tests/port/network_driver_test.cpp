// SPDX-License-Identifier: Apache-2.0
// The network kind against listeners on 127.0.0.1 made by the tests themselves. No test here
// reaches any other address, and no host name here leaves the machine: the names that fail are
// refused by the resolver before it asks a name server.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "port/network_driver.h"
#include "port/port_session.h"
#include "protocol/frames.h"
#include "sim/status_reply.h"

namespace glyphon {
namespace {

// A clock that moves only when slept on, and remembers every sleep and yield.
class RecordingClock final : public Clock {
  public:
    uint32_t TickCount() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void Sleep(uint32_t ms) override {
        std::lock_guard lock(mutex_);
        now_ += ms;
        sleeps_.push_back(ms);
    }
    void Yield() override {
        std::lock_guard lock(mutex_);
        ++yields_;
    }
    std::vector<uint32_t> Sleeps() {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    int Yields() {
        std::lock_guard lock(mutex_);
        return yields_;
    }

  private:
    std::mutex mutex_;
    uint32_t now_ = 0;
    std::vector<uint32_t> sleeps_;
    int yields_ = 0;
};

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

// Binds `socket` to a free port on 127.0.0.1, listens with `backlog` and returns the port.
uint16_t ListenOnLoopback(int socket, int backlog) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(socket, backlog);
    socklen_t size = sizeof address;
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// A listening socket on 127.0.0.1 and a free port.
class LoopbackListener {
  public:
    explicit LoopbackListener(int receiveBuffer = 0) {
        socket_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (receiveBuffer > 0) {
            // Set before listening, so that accepted sockets take it with a small window.
            setsockopt(socket_.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        port_ = ListenOnLoopback(socket_.get(), 16);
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

// A listener on 127.0.0.1 that never accepts, with its one-place queue already taken by a
// connection of its own: further connects get no answer at all (their SYNs are dropped), as
// toward a printer that is switched off.
class UnansweredListener {
  public:
    UnansweredListener() {
        socket_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        port_ = ListenOnLoopback(socket_.get(), 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        filler_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        connected_ =
            connect(filler_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    bool ready() const { return connected_; }
    std::string endpoint() const { return "127.0.0.1," + std::to_string(port_); }

  private:
    Fd socket_;
    Fd filler_;
    uint16_t port_ = 0;
    bool connected_ = false;
};

int SocketOf(const PortSession& session) {
    const auto* driver = dynamic_cast<const NetworkDriver*>(session.driver.get());
    return driver != nullptr ? driver->Socket() : -1;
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

TEST(NetworkOpen, ConnectsByNameAndByDottedAddress) {
    LoopbackListener listener;
    const std::string port = std::to_string(listener.port());
    // "localhost" resolves by name; "127.0.0.1 x" is no name, so its dotted start is taken and
    // looked up in reverse; with two commas the port follows the last one.
    for (const std::string& endpoint :
         {"127.0.0.1," + port, "localhost," + port, "127.0.0.1 x,y," + port}) {
        SCOPED_TRACE(endpoint);
        PortSession session;
        ASSERT_TRUE(session.Open("LAN", endpoint)) << session.lastSystemError.load();
        EXPECT_EQ(session.kind.load(), PortKind::Network);
        EXPECT_EQ(session.status.load(), PortStatus::kOk);
        Fd peer(listener.Accept());
        EXPECT_GE(peer.get(), 0);
        linger lingering{};
        socklen_t size = sizeof lingering;
        getsockopt(SocketOf(session), SOL_SOCKET, SO_LINGER, &lingering, &size);
        EXPECT_EQ(lingering.l_onoff, 1);
        EXPECT_EQ(lingering.l_linger, 1);
    }
}

TEST(NetworkOpen, EndpointsThatDoNotParseResolveOrConnectEndAsOpenFailed) {
    const std::string closed = std::to_string(ClosedPort());
    const int descriptorsBefore = OpenDescriptorCount();
    for (const std::string& endpoint :
         {closed, "," + closed, "999.1.1.1," + closed, "bad..host," + closed, "no host!," + closed,
          "127.0.0.1,junk," + closed, "127.0.0.1," + closed, std::string("127.0.0.1,"),
          std::string("")}) {
        SCOPED_TRACE(endpoint);
        PortSession session;
        EXPECT_FALSE(session.Open("LAN", endpoint));
        EXPECT_EQ(session.status.load(), PortStatus::kOpenFailed);
        EXPECT_EQ(session.isOpen.load(), 0);
        EXPECT_EQ(SocketOf(session), -1);
        EXPECT_EQ(session.settingsText, endpoint);
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);  // each failed open closed its socket

    PortSession refused;
    ASSERT_FALSE(refused.Open("LAN", "127.0.0.1," + closed));
    EXPECT_EQ(refused.lastSystemError.load(), ECONNREFUSED);
}

int64_t MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// Without a bound such a connect would last the system's SYN retries, about two minutes.
TEST(NetworkOpen, AConnectNobodyAnswersEndsAtTheOpenLimit) {
    UnansweredListener printer;
    ASSERT_TRUE(printer.ready());
    const int descriptorsBefore = OpenDescriptorCount();
    PortSession session;
    EXPECT_EQ(session.openLimitMs, kPortOpenLimitMs);
    session.openLimitMs = 300;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(session.Open("LAN", printer.endpoint()));
    const int64_t tookMs = MsSince(start);
    EXPECT_EQ(session.status.load(), PortStatus::kOpenFailed);
    EXPECT_EQ(session.lastSystemError.load(), ETIMEDOUT);
    EXPECT_EQ(session.isOpen.load(), 0);
    EXPECT_GE(tookMs, 290);   // it did wait: the printer really never answered
    EXPECT_LT(tookMs, 5000);  // generous for a loaded machine, far below the system's retries
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

// The owner's cancel ends the connect within one short wait step, whether it comes before the
// open or during it; the open limit stays at its full default here.
TEST(NetworkOpen, ACancelEndsAConnectNobodyAnswersAtOnce) {
    UnansweredListener printer;
    ASSERT_TRUE(printer.ready());
    for (const int cancelAfterMs : {0, 200}) {
        SCOPED_TRACE(cancelAfterMs);
        CancelSignal cancel{cancelAfterMs == 0 ? 1 : 0};
        PortSession session;
        session.cancelFlag = &cancel;
        const auto start = std::chrono::steady_clock::now();
        std::thread canceller([&] {
            if (cancelAfterMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(cancelAfterMs));
                cancel = 1;
            }
        });
        EXPECT_FALSE(session.Open("LAN", printer.endpoint()));
        const int64_t tookMs = MsSince(start);
        canceller.join();
        EXPECT_EQ(session.status.load(), PortStatus::kOpenFailed);
        EXPECT_EQ(session.lastSystemError.load(), ECANCELED);
        EXPECT_GE(tookMs, cancelAfterMs - 10);
        EXPECT_LT(tookMs, cancelAfterMs + 2000);  // not the 21 s of the open limit
    }
}

TEST(NetworkOpen, OpeningAndClosingTenTimesLeavesNothingBehind) {
    LoopbackListener listener;
    PortSession session;
    const int descriptorsBefore = OpenDescriptorCount();
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(session.Open("LAN", listener.endpoint()));
        Fd peer(listener.Accept());
        ASSERT_GE(peer.get(), 0);
        EXPECT_TRUE(session.Close());
        EXPECT_EQ(SocketOf(session), -1);
        char byte = 0;
        EXPECT_EQ(recv(peer.get(), &byte, 1, 0), 0);  // the peer sees the connection end
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

TEST(NetworkRead, ReturnsWhatHasArrivedUpToTheCapacity) {
    LoopbackListener listener;
    PortSession session;
    ASSERT_TRUE(session.Open("LAN", listener.endpoint()));
    Fd peer(listener.Accept());
    SendText(peer.get(), "0123456789");
    uint8_t buffer[16] = {};
    int32_t received = 0;
    ASSERT_TRUE(session.Read(buffer, 4, received, 1000));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "0123");
    ASSERT_TRUE(session.Read(buffer, sizeof buffer, received, 1000));
    EXPECT_EQ(received, 6);
    EXPECT_EQ(session.status.load(), PortStatus::kOk);  // a read leaves the status alone
}

TEST(NetworkRead, APeerThatClosesEndsTheReadAsReadFailed) {
    LoopbackListener listener;
    PortSession session;
    ASSERT_TRUE(session.Open("LAN", listener.endpoint()));
    Fd peer(listener.Accept());
    SendText(peer.get(), "abc");
    peer.Reset();
    uint8_t buffer[8] = {};
    int32_t received = 0;
    ASSERT_TRUE(session.Read(buffer, sizeof buffer, received, 1000));
    EXPECT_EQ(received, 3);
    EXPECT_FALSE(session.Read(buffer, sizeof buffer, received, 1000));
    EXPECT_EQ(session.status.load(), PortStatus::kReadFailed);
    EXPECT_EQ(session.lastSystemError.load(), 0);
    EXPECT_EQ(session.isOpen.load(), 1);  // the caller decides whether to close
}

TEST(NetworkRead, WaitsInStepsOfAtMostHalfASecond) {
    LoopbackListener listener;
    const struct {
        int32_t timeoutMs;
        int waits;
    } cases[] = {{0, 0}, {20, 1}, {1200, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeoutMs);
        RecordingClock clock;
        PortSession session(SystemPortDrivers(), clock);
        ASSERT_TRUE(session.Open("LAN", listener.endpoint()));
        Fd peer(listener.Accept());
        uint8_t buffer[8] = {};
        int32_t received = 0;
        EXPECT_FALSE(session.Read(buffer, sizeof buffer, received, c.timeoutMs));
        EXPECT_EQ(session.status.load(), PortStatus::kTimedOut);
        EXPECT_EQ(session.lastSystemError.load(), 0);
        EXPECT_EQ(clock.Yields(), c.waits);  // one yield after each wait that ran out
    }
}

TEST(NetworkWrite, APeerThatStopsReadingEndsTheWriteAsTimedOut) {
    LoopbackListener listener(4096);
    RecordingClock clock;
    PortSession session(SystemPortDrivers(), clock);
    ASSERT_TRUE(session.Open("LAN", listener.endpoint()));
    Fd peer(listener.Accept());  // accepts and never reads
    const int sendBuffer = 4096;
    setsockopt(SocketOf(session), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);

    const std::vector<uint8_t> data(8 * 1024 * 1024, 0x5A);
    const int32_t length = static_cast<int32_t>(data.size());
    EXPECT_FALSE(session.Write(data.data(), length, 500));
    EXPECT_EQ(session.status.load(), PortStatus::kTimedOut);
    EXPECT_EQ(session.lastSystemError.load(), 0);
    EXPECT_EQ(session.requestLength.load(), length);
    EXPECT_GT(session.bytesWritten.load(), 0);
    EXPECT_LT(session.bytesWritten.load(), length);

    // Every send is followed by a 10 ms pause; after the last one, 500 ms without progress
    // pass in 50 ms pauses, one after each 50 ms wait that ran out.
    const std::vector<uint32_t> sleeps = clock.Sleeps();
    std::size_t lastSend = 0;
    for (std::size_t i = 0; i < sleeps.size(); ++i) {
        if (sleeps[i] == 10) {
            lastSend = i + 1;
        }
    }
    ASSERT_GT(lastSend, 0u);
    const std::vector<uint32_t> stall(sleeps.begin() + static_cast<std::ptrdiff_t>(lastSend),
                                      sleeps.end());
    EXPECT_EQ(stall, std::vector<uint32_t>(10, 50));
}

TEST(NetworkWrite, APeerThatIsGoneEndsTheWriteAsWriteFailedWithoutASignal) {
    LoopbackListener listener;
    PortSession session;
    ASSERT_TRUE(session.Open("LAN", listener.endpoint()));
    {
        Fd peer(listener.Accept());
        const linger reset{1, 0};  // close with a reset
        setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    uint8_t buffer[8] = {};
    int32_t received = 0;
    EXPECT_FALSE(session.Read(buffer, sizeof buffer, received, 1000));
    EXPECT_EQ(session.status.load(), PortStatus::kReadFailed);

    // A send on a reset connection raises SIGPIPE unless told not to; this test would die.
    const std::vector<uint8_t> data(64 * 1024, 1);
    EXPECT_FALSE(session.Write(data.data(), static_cast<int32_t>(data.size()), 1000));
    EXPECT_EQ(session.status.load(), PortStatus::kWriteFailed);
    EXPECT_NE(session.lastSystemError.load(), 0);
}

// The download's two threads: one writes blocks while the other reads status replies.
TEST(NetworkConcurrency, OneReadAndOneWriteRunAtTheSameTime) {
    constexpr int kBlocks = 32;
    constexpr int32_t kBlockBytes = 64 * 1024;
    LoopbackListener listener;
    PortSession session;
    ASSERT_TRUE(session.Open("LAN", listener.endpoint()));
    Fd peer(listener.Accept());
    ASSERT_GE(peer.get(), 0);

    // The printer: takes every byte and answers each whole block with a status reply.
    std::atomic<int64_t> peerReceived{0};
    std::atomic<uint32_t> peerSum{0};
    std::thread printer([&] {
        std::vector<uint8_t> chunk(16 * 1024);
        const Bytes reply = BuildStatusReply(53);
        int64_t total = 0;
        uint32_t sum = 0;
        while (total < int64_t{kBlocks} * kBlockBytes) {
            const ssize_t n = recv(peer.get(), chunk.data(), chunk.size(), 0);
            if (n <= 0) {
                break;
            }
            for (ssize_t i = 0; i < n; ++i) {
                sum += chunk[static_cast<std::size_t>(i)];
            }
            const int64_t before = total / kBlockBytes;
            total += n;
            for (int64_t b = before; b < total / kBlockBytes; ++b) {
                send(peer.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
        peerReceived = total;
        peerSum = sum;
    });

    std::atomic<bool> writerDone{false};
    std::vector<bool> writes;
    uint32_t sentSum = 0;
    std::thread writer([&] {
        std::vector<uint8_t> block(kBlockBytes);
        for (int b = 0; b < kBlocks; ++b) {
            for (int32_t i = 0; i < kBlockBytes; ++i) {
                block[static_cast<std::size_t>(i)] = static_cast<uint8_t>(b * 7 + i);
                sentSum += block[static_cast<std::size_t>(i)];
            }
            writes.push_back(session.Write(block.data(), kBlockBytes, 5000));
        }
        writerDone = true;
    });

    std::vector<uint8_t> replies;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (replies.size() < std::size_t{kBlocks} * kStatusReplyLength &&
           std::chrono::steady_clock::now() < deadline) {
        uint8_t buffer[39];
        int32_t received = 0;
        if (session.Read(buffer, sizeof buffer, received, 100)) {
            replies.insert(replies.end(), buffer, buffer + received);
        }
    }
    writer.join();
    printer.join();

    EXPECT_TRUE(writerDone.load());
    EXPECT_EQ(writes, std::vector<bool>(kBlocks, true));
    EXPECT_EQ(peerReceived.load(), int64_t{kBlocks} * kBlockBytes);
    EXPECT_EQ(peerSum.load(), sentSum);
    ASSERT_EQ(replies.size(), std::size_t{kBlocks} * kStatusReplyLength);
    EXPECT_EQ(ParseStatusReply(replies.data(), static_cast<int64_t>(replies.size())), 53);
}

}  // namespace
}  // namespace glyphon
