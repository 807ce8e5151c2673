// SPDX-License-Identifier: Apache-2.0
#include "port/network_driver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/decimal.h"

namespace glyphon {
namespace {

constexpr int kWriteWaitMs = 50;        // readiness wait of one write turn
constexpr uint32_t kWritePauseMs = 50;  // pause after a wait that ran out
constexpr uint32_t kSendPauseMs = 10;   // pause after each send
constexpr int kReadWaitMs = 500;        // longest single readiness wait of a read
constexpr int kLingerSeconds = 1;       // a close delivers what is queued for this long
constexpr uint32_t kDrainStepMs = 10;   // how often a close without blocking looks at the queue
constexpr int kLookupWaitMs = 500;      // longest single wait for a lookup by name

// The first IPv4 address of `host`: by name first, then as a dotted address confirmed by a
// reverse lookup. On failure `error` holds the code of the last lookup tried.
bool ResolveHost(const std::string& host, in_addr& address, int32_t& error) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int byName = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (byName == 0 && found != nullptr) {
        address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
        return true;
    }
    if (found != nullptr) {
        freeaddrinfo(found);
    }
    error = byName == EAI_SYSTEM ? errno : byName;

    in_addr dotted{};
    if (inet_aton(host.c_str(), &dotted) == 0) {
        return false;
    }
    sockaddr_in reverse{};
    reverse.sin_family = AF_INET;
    reverse.sin_addr = dotted;
    char name[NI_MAXHOST];
    const int byAddress = getnameinfo(reinterpret_cast<const sockaddr*>(&reverse), sizeof reverse,
                                      name, sizeof name, nullptr, 0, NI_NAMEREQD);
    if (byAddress != 0) {
        error = byAddress == EAI_SYSTEM ? errno : byAddress;
        return false;
    }
    address = dotted;
    return true;
}

// A lookup by name and the thread that makes it. The thread shares the record with the step
// that waits for it and signals `doneFd` when `done` is set. The step joins the thread once it
// is done (so nothing of the lookup is left when the open returns); a step that stops waiting
// earlier, on a cancel, lets the thread finish alone, and the last of the two frees the record.
struct HostLookup {
    std::string host;
    in_addr address{};
    int32_t error = 0;
    bool found = false;
    std::atomic<bool> done{false};
    int doneFd = -1;

    ~HostLookup() {
        if (doneFd >= 0) {
            close(doneFd);
        }
    }
};

struct LookupResult {
    bool found = false;
    int32_t error = 0;  // as ResolveHost's on failure
};

// As ResolveHost. A dotted address is taken at once; a name is looked up on a thread of its
// own, since the system's resolver blocks for as long as the network takes, and on an event
// loop that would hold every other connection. A cancel ends the wait at once (ECANCELED).
Task<LookupResult> ResolveHostOn(Waits& waits, const std::string& host, const PortSession& port,
                                 in_addr& address) {
    addrinfo numericOnly{};
    numericOnly.ai_family = AF_INET;
    numericOnly.ai_flags = AI_NUMERICHOST;
    addrinfo* numeric = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &numericOnly, &numeric) == 0 && numeric != nullptr) {
        address = reinterpret_cast<const sockaddr_in*>(numeric->ai_addr)->sin_addr;
        freeaddrinfo(numeric);
        co_return LookupResult{true, 0};
    }
    if (numeric != nullptr) {
        freeaddrinfo(numeric);
    }

    auto lookup = std::make_shared<HostLookup>();
    lookup->host = host;
    lookup->doneFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    struct Worker {
        std::thread thread;
        ~Worker() {
            if (thread.joinable()) {
                thread.detach();  // the step stopped waiting; the thread finishes alone
            }
        }
    } worker;
    if (lookup->doneFd >= 0) {
        try {
            worker.thread = std::thread([lookup] {
                lookup->found = ResolveHost(lookup->host, lookup->address, lookup->error);
                lookup->done.store(true, std::memory_order_release);
                const uint64_t one = 1;
                [[maybe_unused]] const ssize_t n = write(lookup->doneFd, &one, sizeof one);
            });
        } catch (const std::system_error&) {
        }
    }
    if (!worker.thread.joinable()) {
        // No thread to spare: the lookup blocks this caller, as it always may on a thread.
        LookupResult result;
        result.found = ResolveHost(host, address, result.error);
        co_return result;
    }
    const Wakeup* wake = port.cancelFlag != nullptr ? &port.cancelFlag->wakeup() : nullptr;
    for (;;) {
        const uint64_t seen = wake != nullptr ? wake->Count() : 0;
        if (lookup->done.load(std::memory_order_acquire)) {
            worker.thread.join();  // it has nothing left to do but end
            address = lookup->address;
            co_return LookupResult{lookup->found, lookup->error};
        }
        if (port.Cancelled()) {
            co_return LookupResult{false, ECANCELED};
        }
        co_await waits.WaitFor(lookup->doneFd, POLLIN, kLookupWaitMs, wake, seen);
    }
}

// Connects the non-blocking `fd` and waits until the connection is made or refused,
// `port.openLimitMs` has passed (ETIMEDOUT), or the owner cancels (ECANCELED). The limit is a
// deadline on the machine's steady clock, since the kernel's connect runs in real time; the
// wait sleeps on the socket and on the cancel together, so a cancel ends it at once. Returns 0
// or the error code.
Task<int32_t> ConnectWithin(Waits& waits, int fd, const sockaddr_in& target,
                            const PortSession& port) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        co_return 0;
    }
    if (errno != EINPROGRESS && errno != EINTR) {
        co_return errno;  // refused at once, unreachable network, ...
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(port.openLimitMs > 0 ? port.openLimitMs : 0);
    const Wakeup* wake = port.cancelFlag != nullptr ? &port.cancelFlag->wakeup() : nullptr;
    for (;;) {
        const uint64_t seen = wake != nullptr ? wake->Count() : 0;
        if (port.Cancelled()) {
            co_return ECANCELED;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            co_return ETIMEDOUT;
        }
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        const int ready = co_await waits.WaitFor(
            fd, POLLOUT, static_cast<int>(std::min<int64_t>(waitMs, INT_MAX)), wake, seen);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            co_return errno;
        }
        if (ready != 0) {
            int pending = 0;
            socklen_t size = sizeof pending;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) {
                co_return errno;
            }
            co_return pending;
        }
        // A wake (the cancel or other news) or the deadline: look again.
    }
}

bool FailOpen(PortSession& port, int fd, int32_t error) {
    if (fd >= 0) {
        close(fd);  // a failed open leaves nothing behind
    }
    port.lastSystemError = error;
    port.status = PortStatus::kOpenFailed;
    return false;
}

}  // namespace

NetworkEndpoint SplitNetworkEndpoint(const std::string& text) {
    NetworkEndpoint endpoint;
    const std::size_t comma = text.rfind(',');
    std::size_t digits = 0;
    if (comma != std::string::npos) {
        endpoint.host = text.substr(0, comma);
        digits = comma + 1;
    }
    // The low 16 bits of the number, as a port number has always been taken.
    endpoint.port =
        static_cast<uint16_t>(ReadLeadingDecimal(text, DecimalForm::DigitsOnly, digits).value);
    return endpoint;
}

bool NetworkDriver::Open(PortSession& port) {
    ClockWaits waits(clock_);
    return RunSync(OpenOn(port, waits));
}

bool NetworkDriver::Write(PortSession& port, const uint8_t* data, int32_t length,
                          int32_t timeoutMs) {
    ClockWaits waits(clock_);
    return RunSync(WriteOn(port, waits, data, length, timeoutMs));
}

bool NetworkDriver::Read(PortSession& port, uint8_t* buffer, int32_t capacity, int32_t& received,
                         int32_t timeoutMs) {
    ClockWaits waits(clock_);
    return RunSync(ReadOn(port, waits, buffer, capacity, received, timeoutMs));
}

Task<bool> NetworkDriver::OpenOn(PortSession& port, Waits& waits) {
    if (fd_.load() >= 0) {
        Close(port);  // a driver opened twice keeps one connection
    }
    port.openTarget = port.settingsText;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) {
        co_return FailOpen(port, -1, errno);
    }

    const NetworkEndpoint endpoint = SplitNetworkEndpoint(port.settingsText);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(endpoint.port);
    const LookupResult lookup = co_await ResolveHostOn(waits, endpoint.host, port, target.sin_addr);
    if (!lookup.found) {
        co_return FailOpen(port, fd, lookup.error);
    }
    const int32_t connectError = co_await ConnectWithin(waits, fd, target, port);
    if (connectError != 0) {
        co_return FailOpen(port, fd, connectError);
    }
    // Blocking again once connected, so that the close lingers as set below; reads and writes
    // never block, they wait for readiness and pass MSG_DONTWAIT.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        co_return FailOpen(port, fd, errno);
    }
    const linger lingerOnClose{1, kLingerSeconds};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lingerOnClose, sizeof lingerOnClose);
    fd_ = fd;
    co_return true;
}

Task<bool> NetworkDriver::WriteOn(PortSession& port, Waits& waits, const uint8_t* data,
                                  int32_t length, int32_t timeoutMs) {
    const int fd = fd_.load();
    port.bytesWritten = 0;
    int32_t sent = 0;
    uint32_t lastProgress = waits.TickCount();
    while (sent < length) {
        const int ready = co_await waits.WaitFor(fd, POLLOUT, kWriteWaitMs);
        if (ready < 0 && errno != EINTR) {
            port.lastSystemError = errno;
            port.status = PortStatus::kWriteFailed;
            co_return false;
        }
        bool progressed = false;
        if (ready > 0) {
            if ((ready & POLLOUT) == 0) {
                port.lastSystemError = 0;  // reported only as an error or hang-up
                port.status = PortStatus::kWriteFailed;
                co_return false;
            }
            // Non-blocking and without SIGPIPE: a send takes what fits in the socket buffer,
            // so a peer that stops reading ends in the time-out below whatever the size, and
            // a peer that has gone away ends in WriteFailed instead of killing the process.
            const ssize_t n = send(fd, data + sent, static_cast<std::size_t>(length - sent),
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
            const bool noRoom =
                n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
            if (n == 0 || (n < 0 && !noRoom)) {
                port.lastSystemError = n < 0 ? errno : 0;
                port.status = PortStatus::kWriteFailed;
                co_return false;
            }
            progressed = n > 0;
            if (progressed) {
                sent += static_cast<int32_t>(n);
                port.bytesWritten += static_cast<int32_t>(n);
                co_await waits.Yield();
                co_await waits.Sleep(kSendPauseMs);
                lastProgress = waits.TickCount();
            }
        }
        if (!progressed) {
            // The wait ran out (or the room it saw was gone): no progress this turn.
            if (static_cast<int64_t>(ElapsedMs(lastProgress, waits.TickCount())) >= timeoutMs) {
                port.lastSystemError = 0;
                port.status = PortStatus::kTimedOut;
                co_return false;
            }
            co_await waits.Yield();
            co_await waits.Sleep(kWritePauseMs);
        }
    }
    port.status = PortStatus::kOk;
    co_return true;
}

Task<bool> NetworkDriver::ReadOn(PortSession& port, Waits& waits, uint8_t* buffer, int32_t capacity,
                                 int32_t& received, int32_t timeoutMs) {
    const int fd = fd_.load();
    received = 0;
    const int64_t turns = (static_cast<int64_t>(timeoutMs) + 499) / kReadWaitMs;
    const int waitMs = timeoutMs <= kReadWaitMs ? timeoutMs : kReadWaitMs;
    int ready = 0;
    for (int64_t i = 0; i < turns && ready <= 0; ++i) {
        ready = co_await waits.WaitFor(fd, POLLIN, waitMs);
        if (ready < 0 && errno != EINTR) {
            port.lastSystemError = errno;
            port.status = PortStatus::kReadFailed;
            co_return false;
        }
        if (ready <= 0) {
            co_await waits.Yield();
        }
    }
    if (ready <= 0) {
        port.lastSystemError = 0;
        port.status = PortStatus::kTimedOut;
        co_return false;
    }
    if ((ready & POLLIN) == 0) {
        port.lastSystemError = 0;  // reported only as an error or hang-up
        port.status = PortStatus::kReadFailed;
        co_return false;
    }
    const ssize_t n =
        recv(fd, buffer, static_cast<std::size_t>(capacity > 0 ? capacity : 0), MSG_DONTWAIT);
    if (n <= 0) {
        // 0: the printer closed the connection.
        port.lastSystemError = n < 0 ? errno : 0;
        port.status = PortStatus::kReadFailed;
        co_return false;
    }
    received = static_cast<int32_t>(n);
    co_return true;
}

Task<void> NetworkDriver::CloseOn(PortSession& port, Waits& waits) {
    const int fd = fd_.load();
    if (fd >= 0) {
        const uint32_t start = waits.TickCount();
        int queued = 0;
        while (ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0 &&
               ElapsedMs(start, waits.TickCount()) < kLingerSeconds * 1000u) {
            co_await waits.Sleep(kDrainStepMs);
        }
        // What was queued has been taken or its linger time is spent: the close returns at
        // once, and the system ends the connection in the background (a lingering close would
        // also wait for the printer to confirm the end, up to a second, on a peer now gone).
        const linger none{0, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &none, sizeof none);
    }
    Close(port);
}

void NetworkDriver::Close(PortSession& /*port*/) {
    const int fd = fd_.exchange(-1);
    if (fd >= 0) {
        close(fd);  // lingers up to a second to deliver what is still queued
    }
}

}  // namespace glyphon
