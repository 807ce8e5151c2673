// SPDX-License-Identifier: Apache-2.0
#include "port/network_driver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>

#include "platform/decimal.h"

namespace glyphon {
namespace {

constexpr int kWriteWaitMs = 50;        // readiness wait of one write turn
constexpr uint32_t kWritePauseMs = 50;  // pause after a wait that ran out
constexpr uint32_t kSendPauseMs = 10;   // pause after each send
constexpr int kReadWaitMs = 500;        // longest single readiness wait of a read
constexpr int64_t kConnectStepMs = 20;  // connect wait steps when no eventfd can be had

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

// Makes a poll() return when the owner cancels: an eventfd that a listener on the cancel's
// wakeup makes readable. Held by shared pointer, so a wake already under way still finds it.
class CancelEvent final : public Wakeup::Listener {
  public:
    CancelEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~CancelEvent() override {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    CancelEvent(const CancelEvent&) = delete;
    CancelEvent& operator=(const CancelEvent&) = delete;
    void Woken() override {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(fd_, &one, sizeof one);
    }
    int fd() const { return fd_; }

  private:
    const int fd_;
};

// Connects the non-blocking `fd` and waits until the connection is made or refused,
// `port.openLimitMs` has passed (ETIMEDOUT), or the owner cancels (ECANCELED). The limit is a
// deadline on the machine's steady clock, since the kernel's connect runs in real time; the
// wait sleeps on the socket and on the cancel together, so a cancel ends it at once. Returns 0
// or the error code.
int32_t ConnectWithin(int fd, const sockaddr_in& target, const PortSession& port) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        return 0;
    }
    if (errno != EINPROGRESS && errno != EINTR) {
        return errno;  // refused at once, unreachable network, ...
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(port.openLimitMs > 0 ? port.openLimitMs : 0);
    std::shared_ptr<CancelEvent> cancel;
    if (port.cancelFlag != nullptr) {
        cancel = std::make_shared<CancelEvent>();
        port.cancelFlag->wakeup().AddListener(cancel);
    }
    const auto result = [&](int32_t error) {
        if (cancel) {
            port.cancelFlag->wakeup().RemoveListener(cancel.get());
        }
        return error;
    };
    for (;;) {
        if (port.Cancelled()) {
            return result(ECANCELED);
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return result(ETIMEDOUT);
        }
        auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        if (cancel && cancel->fd() < 0) {
            waitMs = std::min<int64_t>(waitMs, kConnectStepMs);  // no eventfd: look in steps
        }
        pollfd entries[2] = {{fd, POLLOUT, 0}, {cancel ? cancel->fd() : -1, POLLIN, 0}};
        const int ready = poll(entries, 2, static_cast<int>(std::min<int64_t>(waitMs, INT_MAX)));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return result(errno);
        }
        if (entries[0].revents != 0) {
            int pending = 0;
            socklen_t size = sizeof pending;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) {
                return result(errno);
            }
            return result(pending);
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
    if (fd_.load() >= 0) {
        Close(port);  // a driver opened twice keeps one connection
    }
    port.openTarget = port.settingsText;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) {
        return FailOpen(port, -1, errno);
    }

    const NetworkEndpoint endpoint = SplitNetworkEndpoint(port.settingsText);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(endpoint.port);
    int32_t lookupError = 0;
    if (!ResolveHost(endpoint.host, target.sin_addr, lookupError)) {
        return FailOpen(port, fd, lookupError);
    }
    const int32_t connectError = ConnectWithin(fd, target, port);
    if (connectError != 0) {
        return FailOpen(port, fd, connectError);
    }
    // Blocking again once connected, so that the close lingers as set below; reads and writes
    // never block, they wait for readiness and pass MSG_DONTWAIT.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return FailOpen(port, fd, errno);
    }
    const linger lingerOnClose{1, 1};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lingerOnClose, sizeof lingerOnClose);
    fd_ = fd;
    return true;
}

bool NetworkDriver::Write(PortSession& port, const uint8_t* data, int32_t length,
                          int32_t timeoutMs) {
    const int fd = fd_.load();
    port.bytesWritten = 0;
    int32_t sent = 0;
    uint32_t lastProgress = clock_.TickCount();
    while (sent < length) {
        pollfd entry{fd, POLLOUT, 0};
        const int ready = poll(&entry, 1, kWriteWaitMs);
        if (ready < 0 && errno != EINTR) {
            port.lastSystemError = errno;
            port.status = PortStatus::kWriteFailed;
            return false;
        }
        bool progressed = false;
        if (ready > 0) {
            if ((entry.revents & POLLOUT) == 0) {
                port.lastSystemError = 0;  // reported only as an error or hang-up
                port.status = PortStatus::kWriteFailed;
                return false;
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
                return false;
            }
            progressed = n > 0;
            if (progressed) {
                sent += static_cast<int32_t>(n);
                port.bytesWritten += static_cast<int32_t>(n);
                clock_.Yield();
                clock_.Sleep(kSendPauseMs);
                lastProgress = clock_.TickCount();
            }
        }
        if (!progressed) {
            // The wait ran out (or the room it saw was gone): no progress this turn.
            if (static_cast<int64_t>(ElapsedMs(lastProgress, clock_.TickCount())) >= timeoutMs) {
                port.lastSystemError = 0;
                port.status = PortStatus::kTimedOut;
                return false;
            }
            clock_.Yield();
            clock_.Sleep(kWritePauseMs);
        }
    }
    port.status = PortStatus::kOk;
    return true;
}

bool NetworkDriver::Read(PortSession& port, uint8_t* buffer, int32_t capacity, int32_t& received,
                         int32_t timeoutMs) {
    const int fd = fd_.load();
    received = 0;
    const int64_t waits = (static_cast<int64_t>(timeoutMs) + 499) / kReadWaitMs;
    const int waitMs = timeoutMs <= kReadWaitMs ? timeoutMs : kReadWaitMs;
    pollfd entry{fd, POLLIN, 0};
    bool ready = false;
    for (int64_t i = 0; i < waits && !ready; ++i) {
        entry.revents = 0;
        const int result = poll(&entry, 1, waitMs);
        if (result < 0 && errno != EINTR) {
            port.lastSystemError = errno;
            port.status = PortStatus::kReadFailed;
            return false;
        }
        ready = result > 0;
        if (!ready) {
            clock_.Yield();
        }
    }
    if (!ready) {
        port.lastSystemError = 0;
        port.status = PortStatus::kTimedOut;
        return false;
    }
    if ((entry.revents & POLLIN) == 0) {
        port.lastSystemError = 0;  // reported only as an error or hang-up
        port.status = PortStatus::kReadFailed;
        return false;
    }
    const ssize_t n =
        recv(fd, buffer, static_cast<std::size_t>(capacity > 0 ? capacity : 0), MSG_DONTWAIT);
    if (n <= 0) {
        // 0: the printer closed the connection.
        port.lastSystemError = n < 0 ? errno : 0;
        port.status = PortStatus::kReadFailed;
        return false;
    }
    received = static_cast<int32_t>(n);
    return true;
}

void NetworkDriver::Close(PortSession& /*port*/) {
    const int fd = fd_.exchange(-1);
    if (fd >= 0) {
        close(fd);  // lingers up to a second to deliver what is still queued
    }
}

}  // namespace glyphon
