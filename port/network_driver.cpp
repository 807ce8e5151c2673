// SPDX-License-Identifier: Apache-2.0
#include "port/network_driver.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// After Winsock's headers.
#include <mstcpip.h>
#else
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "platform/decimal.h"
#include "platform/session_clock.h"
#include "port/port_steps.h"
#include "port/timed_step.h"

namespace glyphon {
namespace {

using Tcp = asio::ip::tcp;

constexpr int64_t kWriteWaitMs = 50;   // readiness wait of one write turn
constexpr int64_t kWritePauseMs = 50;  // pause after a turn that found no room
constexpr int64_t kSendPauseMs = 10;   // pause after each send
// How often a sent write looks whether the printer took it: first after this, then at twice the
// last gap while the printer takes nothing, up to kWritePauseMs (a busy printer is not asked
// a hundred times a second).
constexpr int64_t kTakenLookMs = 10;
constexpr int64_t kReadStepMs = 500;  // a read waits in whole steps of at most this
constexpr int kLingerSeconds = 1;     // a close delivers what is queued for this long
constexpr int64_t kDrainStepMs = 10;  // how often a close looks at the queue
#ifdef _WIN32
constexpr int kWindowsSendBuffer = 16 * 1024;  // see Open
#endif

// --- Where a host text leads -----------------------------------------------------------------

struct HostFound {
    bool found = false;
    asio::ip::address_v4 address;
    int32_t error = 0;  // on failure: as FindHost says
};

HostFound LookupFailed(int32_t error) {
    return HostFound{false, {}, error};
}

// The text as the system's lookup reads a numeric IPv4 address ("127.0.0.1", "127.1"); nothing
// for a name. This never asks anyone, so it needs no thread.
std::optional<asio::ip::address_v4> NumericAddress(const std::string& host) {
    addrinfo numericOnly{};
    numericOnly.ai_family = AF_INET;
    numericOnly.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    std::optional<asio::ip::address_v4> address;
    if (getaddrinfo(host.c_str(), nullptr, &numericOnly, &found) == 0 && found != nullptr) {
        const in_addr raw = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        address = asio::ip::address_v4(ntohl(raw.s_addr));
    }
    if (found != nullptr) {
        freeaddrinfo(found);
    }
    return address;
}

// A dotted address at the start of the text, as inet_aton reads it ("127.0.0.1 x" is
// 127.0.0.1; "127.0.0.1,x" is nothing).
std::optional<asio::ip::address_v4> DottedStart(const std::string& host) {
#ifdef _WIN32
    // Winsock's reader takes the same forms (and stops at a space); it has no inet_aton.
    const unsigned long dotted = inet_addr(host.c_str());
    if (dotted == INADDR_NONE && host.compare(0, 15, "255.255.255.255") != 0) {
        return std::nullopt;
    }
    return asio::ip::address_v4(ntohl(dotted));
#else
    in_addr dotted{};
    if (inet_aton(host.c_str(), &dotted) == 0) {
        return std::nullopt;
    }
    return asio::ip::address_v4(ntohl(dotted.s_addr));
#endif
}

// A failed lookup's code as the system's resolver gives it: negative (EAI_*) for its own
// codes, the errno for a system error.
int32_t LookupError(const asio::error_code& error) {
    if (error == asio::error::host_not_found) {
        return EAI_NONAME;
    }
    if (error == asio::error::host_not_found_try_again) {
        return EAI_AGAIN;
    }
    if (error == asio::error::no_recovery) {
        return EAI_FAIL;
    }
    if (error == asio::error::service_not_found) {
        return EAI_SERVICE;
    }
    if (error == asio::error::socket_type_not_supported) {
        return EAI_SOCKTYPE;
    }
    return error ? error.value() : EAI_NONAME;
}

// A lookup on Asio's resolver thread (the system's lookup blocks for as long as the network
// takes). The step waits on a signal that the lookup's end or a cancel ends; a lookup whose
// step was cancelled finishes alone, holding this record, and is then dropped.
struct PendingLookup {
    explicit PendingLookup(const asio::any_io_executor& executor)
        : resolver(executor), ended(executor) {}
    Tcp::resolver resolver;
    asio::steady_timer ended;  // never expires: its wait ends on the lookup's end or a cancel
    bool done = false;
    asio::error_code error;
    Tcp::resolver::results_type results;
};

auto WhenLookupEnds(std::shared_ptr<PendingLookup> lookup) {
    return [lookup](const asio::error_code& error, Tcp::resolver::results_type results) {
        lookup->done = true;
        lookup->error = error;
        lookup->results = std::move(results);
        lookup->ended.cancel();
    };
}

// Waits for the lookup to end; false on a cancel.
asio::awaitable<bool> AwaitLookup(std::shared_ptr<PendingLookup> lookup,
                                  asio::cancellation_state cancel) {
    while (!lookup->done) {
        if (StepCancelled(cancel)) {
            lookup->resolver.cancel();  // dropped unless its thread has already begun it
            co_return false;
        }
        lookup->ended.expires_at(asio::steady_timer::time_point::max());
        const auto [woken] = co_await lookup->ended.async_wait(kUseTuple);
        static_cast<void>(woken);
    }
    co_return true;
}

asio::awaitable<HostFound> LookUpByName(std::string host, asio::cancellation_state cancel) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto lookup = std::make_shared<PendingLookup>(executor);
    lookup->resolver.async_resolve(Tcp::v4(), host, "", asio::ip::resolver_base::flags(),
                                   WhenLookupEnds(lookup));
    const bool ended = co_await AwaitLookup(lookup, cancel);
    if (!ended) {
        co_return LookupFailed(ECANCELED);
    }
    if (lookup->error || lookup->results.empty()) {
        co_return LookupFailed(LookupError(lookup->error));
    }
    co_return HostFound{true, lookup->results.begin()->endpoint().address().to_v4(), 0};
}

// `address` when a reverse lookup finds a name for it. Without one the system's reverse lookup
// gives the address itself back as text: that is a lookup that found no name.
asio::awaitable<HostFound> LookUpInReverse(asio::ip::address_v4 address,
                                           asio::cancellation_state cancel) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto lookup = std::make_shared<PendingLookup>(executor);
    lookup->resolver.async_resolve(Tcp::endpoint(address, 0), WhenLookupEnds(lookup));
    const bool ended = co_await AwaitLookup(lookup, cancel);
    if (!ended) {
        co_return LookupFailed(ECANCELED);
    }
    if (lookup->error || lookup->results.empty()) {
        co_return LookupFailed(LookupError(lookup->error));
    }
    if (lookup->results.begin()->host_name() == address.to_string()) {
        co_return LookupFailed(EAI_NONAME);
    }
    co_return HostFound{true, address, 0};
}

// The one rule for where a host text leads:
//  1. a text the system's lookup reads as a numeric address is that address, at once (a
//     lookup by name would give the same, only later);
//  2. else the lookup by name (IPv4 only);
//  3. when that fails, a text that starts with a dotted address ("127.0.0.1 x") is that
//     address, if a reverse lookup finds a name for it.
// On failure the error is the code of the last lookup tried (see LookupError); ECANCELED on a
// cancel.
asio::awaitable<HostFound> FindHost(std::string host, asio::cancellation_state cancel) {
    if (const std::optional<asio::ip::address_v4> numeric = NumericAddress(host)) {
        co_return HostFound{true, *numeric, 0};
    }
    const HostFound byName = co_await LookUpByName(host, cancel);
    if (byName.found || StepCancelled(cancel)) {
        co_return byName;
    }
    const std::optional<asio::ip::address_v4> dotted = DottedStart(host);
    if (!dotted) {
        co_return byName;
    }
    const HostFound confirmed = co_await LookUpInReverse(*dotted, cancel);
    co_return confirmed;
}

// --- Moving bytes ------------------------------------------------------------------------------

// What fits in the socket buffer now, sent without blocking and without SIGPIPE: so a peer that
// stops reading ends in the write's time-out whatever the size, and a peer that has gone away
// ends in WriteFailed instead of ending the process. Returns the bytes sent, 0 when nothing
// fits now, -1 on a failure with `error` (0 when the send took nothing without saying why).
#ifdef _WIN32
// Winsock: the socket is non-blocking (set at open) and raises no signal; its codes are WSA's.
int32_t SendWhatFits(SOCKET fd, const uint8_t* data, int32_t length, int32_t& error) {
    const int n = send(fd, reinterpret_cast<const char*>(data), length, 0);
    if (n > 0) {
        return n;
    }
    const int code = n < 0 ? WSAGetLastError() : 0;
    if (code == WSAEWOULDBLOCK || code == WSAEINTR) {
        return 0;
    }
    error = code;
    return -1;
}

// Takes what has come without blocking: the bytes, 0 for a closed connection, -1 with `error`
// (0 when nothing is there after all).
int32_t ReceiveWhatCame(SOCKET fd, uint8_t* buffer, int32_t capacity, int32_t& error) {
    const int n = recv(fd, reinterpret_cast<char*>(buffer), capacity > 0 ? capacity : 0, 0);
    if (n >= 0) {
        return n;
    }
    const int code = WSAGetLastError();
    error = code == WSAEWOULDBLOCK || code == WSAEINTR ? 0 : code;
    return -1;
}

// Bytes sent that the printer has not acknowledged, as the connection's statistics tell them
// (Windows 10 1703 and later); 0 where the system cannot tell (older systems, wine), so that a
// write then counts what it handed over. What still waits unsent in the socket is not told:
// the small send buffer set at open keeps that within 16 KB.
int32_t UntakenBytes(SOCKET fd) {
    DWORD version = 0;
    TCP_INFO_v0 info{};
    DWORD returned = 0;
    if (WSAIoctl(fd, SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &returned, nullptr,
                 nullptr) != 0 ||
        returned < sizeof info) {
        return 0;
    }
    return static_cast<int32_t>(std::min<ULONG>(info.BytesInFlight, INT32_MAX));
}

// Whether a send would find room in the socket now, without waiting.
bool HasRoomNow(SOCKET fd) {
    WSAPOLLFD poll{};
    poll.fd = fd;
    poll.events = POLLWRNORM;
    return WSAPoll(&poll, 1, 0) == 1 && (poll.revents & POLLWRNORM) != 0;
}

// Winsock tells no count of bytes not yet sent: what was handed over counts as gone.
int32_t UnsentBytes(SOCKET) {
    return 0;
}

// The error that ended the connection, or 0 while the socket reports none.
int32_t ConnectionEnded(SOCKET fd) {
    int error = 0;
    int size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
        return WSAGetLastError();
    }
    return error;
}
#else
int32_t SendWhatFits(int fd, const uint8_t* data, int32_t length, int32_t& error) {
    const ssize_t n = send(fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
        return static_cast<int32_t>(n);
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return 0;
    }
    error = n < 0 ? errno : 0;
    return -1;
}

int32_t ReceiveWhatCame(int fd, uint8_t* buffer, int32_t capacity, int32_t& error) {
    const ssize_t n =
        recv(fd, buffer, static_cast<std::size_t>(capacity > 0 ? capacity : 0), MSG_DONTWAIT);
    if (n >= 0) {
        return static_cast<int32_t>(n);
    }
    error = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : errno;
    return -1;
}

// Whether a send would find room in the socket now, without waiting.
bool HasRoomNow(int fd) {
    pollfd poll{fd, POLLOUT, 0};
    return ::poll(&poll, 1, 0) == 1 && (poll.revents & POLLOUT) != 0;
}

// Bytes handed to the system that the printer has not acknowledged yet (unsent or unacknowledged);
// 0 when the system cannot tell, so that a write then counts what it handed over.
int32_t UntakenBytes(int fd) {
    int queued = 0;
    if (ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) {
        return 0;
    }
    return queued;
}

// Bytes handed to the system that have not left the machine yet; 0 when the system cannot tell.
// Only these are held back by a reset: what is on the wire may still reach the printer.
int32_t UnsentBytes(int fd) {
    int unsent = 0;
    if (ioctl(fd, SIOCOUTQNSD, &unsent) != 0 || unsent < 0) {
        return 0;
    }
    return unsent;
}

// The error that ended the connection, once it is no longer open at both ends for sending (the
// printer reset it, or it was closed under the write); 0 while it is. Looked at while a write
// waits for the printer to take what is already queued: no send then tells of the end, and the
// queue's count stays as it was.
int32_t ConnectionEnded(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) {
        return errno;
    }
    if (info.tcpi_state == TCP_ESTABLISHED || info.tcpi_state == TCP_CLOSE_WAIT) {
        return 0;
    }
    int error = 0;
    size = sizeof error;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    return error != 0 ? error : ECONNRESET;
}
#endif

// How long a read waits for its first byte: `timeoutMs` in whole steps of at most half a
// second (1000 ms is two steps, 1200 ms three, 1500 ms in all); nothing for 0 or less.
int64_t ReadWaitMs(int32_t timeoutMs) {
    if (timeoutMs <= 0) {
        return 0;
    }
    const int64_t steps = (static_cast<int64_t>(timeoutMs) + kReadStepMs - 1) / kReadStepMs;
    return steps * std::min<int64_t>(timeoutMs, kReadStepMs);
}

}  // namespace

struct NetworkDriver::Connection {
    explicit Connection(const asio::any_io_executor& executor)
        : socket(executor), writeTimer(executor), readTimer(executor) {}
    Tcp::socket socket;
    // Set up once per connection rather than for every turn: the connect's and the write's
    // waits and pauses on one, the read's on the other (a read and a write may run at once).
    SessionTimer writeTimer;
    SessionTimer readTimer;
};

NetworkEndpoint SplitNetworkEndpoint(const std::string& text) {
    NetworkEndpoint endpoint;
    const std::size_t comma = text.rfind(',');
    std::size_t digits = 0;
    if (comma != std::string::npos) {
        endpoint.host = text.substr(0, comma);
        digits = comma + 1;
    }
    // The number's low 16 bits: "65537" is port 1.
    endpoint.port =
        static_cast<uint16_t>(ReadLeadingDecimal(text, DecimalForm::DigitsOnly, digits).value);
    return endpoint;
}

NetworkDriver::NetworkDriver() = default;
NetworkDriver::~NetworkDriver() = default;

int NetworkDriver::Socket() const {
    return connection_ ? static_cast<int>(connection_->socket.native_handle()) : -1;
}

asio::awaitable<bool> NetworkDriver::Open(PortSession& port) {
    const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    connection_.reset();  // a driver opened twice keeps one connection
    port.openTarget = port.settingsText;
    auto connection = std::make_unique<Connection>(executor);
    asio::error_code error;
    connection->socket.open(Tcp::v4(), error);
    if (error) {
        co_return FailOpen(port, error.value());
    }
    const NetworkEndpoint endpoint = SplitNetworkEndpoint(port.settingsText);
    const HostFound host = co_await FindHost(endpoint.host, cancel);
    if (!host.found) {
        co_return FailOpen(port, host.error);
    }
    if (StepCancelled(cancel)) {
        co_return FailOpen(port, ECANCELED);
    }
    // Bounded by the open limit on the session clock: a printer that is switched off never
    // answers, and the system's own retries would last minutes. A cancel ends it at once.
    const Tcp::endpoint target(host.address, endpoint.port);
    const asio::error_code connected =
        co_await WaitWithin(connection->socket.async_connect(target, kDeferredWait),
                            port.openLimitMs, connection->writeTimer);
    if (connected) {
        co_return FailOpen(port, connected.value());  // ETIMEDOUT at the limit, ECANCELED
    }
    if (StepCancelled(cancel)) {
        co_return FailOpen(port, ECANCELED);  // connected as the cancel came: dropped again
    }
    connection->socket.set_option(asio::socket_base::linger(true, kLingerSeconds), error);
#ifdef _WIN32
    // Sends and receives never block (Linux says so per call); a small send buffer keeps what
    // the printer has not yet taken within what the linger second can deliver.
    connection->socket.non_blocking(true, error);
    connection->socket.set_option(asio::socket_base::send_buffer_size(kWindowsSendBuffer), error);
#endif
    connection_ = std::move(connection);
    co_return true;
}

asio::awaitable<bool> NetworkDriver::Write(PortSession& port, const uint8_t* data, int32_t length,
                                           int32_t timeoutMs) {
    const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
    port.bytesWritten = 0;
    port.bytesSentOut = 0;
    if (!connection_) {
        co_return FailStep(port, PortStatus::kWriteFailed, EBADF);  // not open
    }
    Tcp::socket& socket = connection_->socket;
    int32_t sent = 0;   // handed to the system
    int32_t taken = 0;  // acknowledged by the printer
    // A failed write (a cancel among them) tells what had left the machine: the owner judges
    // the cancel by it.
    const auto fail = [&](int32_t status, int32_t error) {
        port.bytesSentOut = std::max(0, sent - UnsentBytes(socket.native_handle()));
        return FailStep(port, status, error);
    };
    SessionClock::time_point lastProgress = SessionClock::now();
    int64_t lookMs = kTakenLookMs / 2;  // doubled to kTakenLookMs at the first look
    while (taken < length) {
        if (StepCancelled(cancel)) {
            co_return fail(PortStatus::kWriteFailed, ECANCELED);
        }
        int32_t moved = 0;
        if (sent < length) {
            int32_t error = 0;
            // The first turn mostly finds the queue empty (the last write ended once the printer
            // had taken all of it): it sends at once.
            if (sent == 0) {
                moved = SendWhatFits(socket.native_handle(), data, length, error);
            }
            // Else the send waits for the socket to report room (asked at once, which costs
            // less than the wait), a turn at most.
            if (moved == 0) {
                asio::error_code room;
                if (!HasRoomNow(socket.native_handle())) {
                    room = co_await WaitWithin(
                        socket.async_wait(Tcp::socket::wait_write, kDeferredWait), kWriteWaitMs,
                        connection_->writeTimer);
                }
                if (room && room != asio::error::timed_out) {
                    co_return fail(PortStatus::kWriteFailed, room.value());
                }
                if (!room) {
                    moved = SendWhatFits(socket.native_handle(), data + sent, length - sent, error);
                }
            }
            if (moved < 0) {
                co_return fail(PortStatus::kWriteFailed, error);
            }
            sent += moved;
        }
        const int32_t nowTaken = std::max(taken, sent - UntakenBytes(socket.native_handle()));
        const bool progressed = moved > 0 || nowTaken > taken;
        // A connection that moved on is not ended; one that did not is asked.
        if (!progressed && nowTaken < length && sent == length) {
            if (const int32_t ended = ConnectionEnded(socket.native_handle()); ended != 0) {
                port.bytesWritten = nowTaken;
                co_return fail(PortStatus::kWriteFailed, ended);
            }
        }
        taken = nowTaken;
        port.bytesWritten = taken;
        if (taken >= length) {
            break;
        }
        // The wait ran out, the room it saw was gone, and the printer took nothing meanwhile.
        if (!progressed && MsSince(lastProgress) >= timeoutMs) {
            co_return fail(PortStatus::kTimedOut, 0);
        }
        lookMs = progressed ? kTakenLookMs : std::min(lookMs * 2, kWritePauseMs);
        const int64_t pauseMs = moved > 0 ? kSendPauseMs : (sent < length ? kWritePauseMs : lookMs);
        const auto [interrupted] = co_await SleepOn(connection_->writeTimer, pauseMs);
        if (interrupted) {
            co_return fail(PortStatus::kWriteFailed, ECANCELED);
        }
        if (progressed) {
            lastProgress = SessionClock::now();
        }
    }
    port.bytesSentOut = length;
    port.status = PortStatus::kOk;
    co_return true;
}

asio::awaitable<bool> NetworkDriver::Read(PortSession& port, uint8_t* buffer, int32_t capacity,
                                          int32_t& received, int32_t timeoutMs) {
    const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
    received = 0;
    if (!connection_) {
        co_return FailStep(port, PortStatus::kReadFailed, EBADF);  // not open
    }
    Tcp::socket& socket = connection_->socket;
    const int64_t totalMs = ReadWaitMs(timeoutMs);
    const SessionClock::time_point deadline = SessionClock::now() + Ms(totalMs);
    for (int64_t waitMs = totalMs; waitMs > 0; waitMs = MsUntil(deadline)) {
        if (StepCancelled(cancel)) {
            co_return FailStep(port, PortStatus::kReadFailed, ECANCELED);
        }
        const asio::error_code ready =
            co_await WaitWithin(socket.async_wait(Tcp::socket::wait_read, kDeferredWait), waitMs,
                                connection_->readTimer);
        if (ready == asio::error::timed_out) {
            break;
        }
        if (ready) {
            co_return FailStep(port, PortStatus::kReadFailed, ready.value());
        }
        int32_t error = 0;
        const int32_t n = ReceiveWhatCame(socket.native_handle(), buffer, capacity, error);
        if (n > 0) {
            received = n;
            co_return true;
        }
        if (n < 0 && error == 0) {
            continue;  // the bytes it saw were gone: wait on within the time left
        }
        // 0: the printer closed the connection.
        co_return FailStep(port, PortStatus::kReadFailed, error);
    }
    co_return FailStep(port, PortStatus::kTimedOut, 0);
}

asio::awaitable<void> NetworkDriver::Close(PortSession& port) {
    if (!connection_) {
        co_return;
    }
    if (port.dropQueuedOnClose) {
        // Reset, not ended: what is still queued never reaches the printer, and the printer
        // sees the connection fail rather than end, so it throws away what it has of the data.
        asio::error_code ignored;
        connection_->socket.set_option(asio::socket_base::linger(true, 0), ignored);
        connection_->socket.close(ignored);
        connection_.reset();
        co_return;
    }
    // A cancel that comes while it waits neither ends the wait (the linger second bounds it)
    // nor makes the next wait throw; the caller's setting is restored at the end.
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    Tcp::socket& socket = connection_->socket;
#ifdef _WIN32
    // Winsock tells no count of bytes still queued: the socket's send buffer is kept small at
    // open instead, and the linger second below lets what is left of it drain.
    asio::error_code ignored;
    socket.close(ignored);
    connection_.reset();
    co_await asio::this_coro::throw_if_cancelled(throwing);
    co_return;
#else
    const SessionClock::time_point start = SessionClock::now();
    int queued = 0;
    while (ioctl(socket.native_handle(), SIOCOUTQ, &queued) == 0 && queued > 0 &&
           MsSince(start) < kLingerSeconds * 1000) {
        co_await PauseMs(kDrainStepMs);
    }
    // What was queued has been taken or its linger time is spent: the close returns at once,
    // and the system ends the connection in the background (a lingering close would also wait
    // for the printer to confirm the end, up to a second, on a peer now gone).
    asio::error_code ignored;
    socket.set_option(asio::socket_base::linger(false, 0), ignored);
    socket.close(ignored);
    connection_.reset();
    co_await asio::this_coro::throw_if_cancelled(throwing);
#endif
}

}  // namespace glyphon
