// SPDX-License-Identifier: Apache-2.0
#include "support/hostile_peer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace glyphon::test {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Plays a faulty printer on a loopback port, failing in the one way picked at construction. The
// constructor binds the port and starts a thread; Run accepts connections one after another and
// hands each to Serve, which polls the socket, queues replies in `out` and picks the bytes
// gathered in `in` apart into status requests, announcements and data. Between construction and
// destruction the listening socket belongs to that thread alone. Other threads follow it through
// the atomic connection count and end it through the atomic stop flag.
constexpr int kSmallBuffer = 4096;
constexpr int64_t kMidData = 65536;
constexpr std::size_t kMegabytes = 8u << 20;
constexpr auto kDripGap = std::chrono::milliseconds(100);

const char kWs[] = "{WS|}";
const char kLdt[] = "{LDT;";
const char kLp[] = "{LP;";

// `length` leaves out the literal's closing zero, so callers pass 5 for "{WS|}" and 4 for "{LP;".
bool StartsWith(const Bytes& in, const char* text, std::size_t length) {
    return in.size() >= length && std::memcmp(in.data(), text, length) == 0;
}

// True when `in` could still grow into `text`.
bool PrefixOf(const Bytes& in, const char* text, std::size_t length) {
    return in.size() < length && std::memcmp(in.data(), text, in.size()) == 0;
}

}  // namespace

const char* HostilityName(Hostility hostility) {
    switch (hostility) {
        case Hostility::Silent:
            return "silent";
        case Hostility::Garbage:
            return "garbage";
        case Hostility::PartialThenStall:
            return "partial reply, then stall";
        case Hostility::Drip:
            return "one byte at a time";
        case Hostility::CloseAtOnce:
            return "close at once";
        case Hostility::Reset:
            return "reset";
        case Hostility::NeverRead:
            return "accept, never read";
        case Hostility::Megabytes:
            return "megabytes";
        case Hostility::FloodReady:
            return "flood of ready replies";
        case Hostility::NoAnnounceReply:
            return "no reply to the announcement";
        case Hostility::StopReadingMidData:
            return "stops reading mid-data";
        case Hostility::CloseMidData:
            return "closes mid-data";
        case Hostility::NoCompletion:
            return "no completion status";
        case Hostility::RefuseReconnect:
            return "refuses the reconnect";
        case Hostility::IgnoreReconnect:
            return "ignores the reconnect";
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return "?";
}

// Any failure to bind or listen leaves port_ at 0 and starts no thread. The thread comes last
// because Run and Serve use the members set before it.
HostilePeer::HostilePeer(Hostility hostility, int64_t dataLength)
    : hostility_(hostility), dataLength_(dataLength) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (hostility_ == Hostility::NeverRead || hostility_ == Hostility::StopReadingMidData) {
        // Accepted sockets inherit it: the client meets a full window soon.
        setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &kSmallBuffer, sizeof kSmallBuffer);
    }
    // The port stays zero in the bind, so the system picks a free one and getsockname reads it
    // back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd_, 8) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return;
    }
    port_ = ntohs(address.sin_port);
    if (hostility_ == Hostility::Megabytes) {
        flood_.assign(kMegabytes, static_cast<uint8_t>(0x5A));  // made once, before any client
    }
    thread_ = std::thread([this] { Run(); });
}

// Joins before closing, because Run and Serve still use listenFd_ until they see the flag. Their
// polls time out after 20 and 10 ms, which keeps the join short.
HostilePeer::~HostilePeer() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (listenFd_ >= 0) {
        close(listenFd_);
    }
}

void HostilePeer::Run() {
    while (!stop_.load()) {
        // Serve has closed the listener (RefuseReconnect); the thread only idles until it is told
        // to stop.
        if (listenFd_ < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        pollfd entry{listenFd_, POLLIN, 0};
        if (poll(&entry, 1, 20) <= 0) {
            continue;
        }
        // Non-blocking, so that no send or recv in Serve can keep the thread from seeing stop_.
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        // Counted before it is served, so connections() includes a client that is still being
        // talked to. The first connection is number 1.
        const int number = ++connections_;
        Serve(fd, number);
    }
}

void HostilePeer::Serve(int fd, int number) {
    if (hostility_ == Hostility::CloseAtOnce || hostility_ == Hostility::Reset) {
        if (hostility_ == Hostility::Reset) {
            // Lingering for zero seconds makes close drop the connection with a reset instead of
            // an orderly end.
            const linger abort{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        close(fd);
        return;
    }
    // Relies on the order of the enumeration: the download stages stand from NoAnnounceReply on,
    // and a new one must be added there to get replies. With IgnoreReconnect, connection 1 is
    // answered and connection 2 is not.
    const bool speaks = hostility_ >= Hostility::NoAnnounceReply &&
                        !(hostility_ == Hostility::IgnoreReconnect && number > 1);
    Bytes in;
    Bytes out;
    std::size_t dripped = 0;  // bytes of `out` already sent by Drip
    auto nextDrip = SteadyClock::now();
    bool inData = false;
    int64_t dataLeft = 0;
    int64_t dataTaken = 0;
    bool reading = hostility_ != Hostility::NeverRead;
    bool stalled = false;  // PartialThenStall has sent its half
    std::size_t flooded = 0;

    // Only queues the reply; the loop below sends it once the socket can take it.
    auto reply = [&](int32_t status) {
        const Bytes r = BuildStatusReply(status);
        out.insert(out.end(), r.begin(), r.end());
    };
    auto onStatusRequest = [&] {
        switch (hostility_) {
            case Hostility::Garbage:
                out.insert(out.end(), 64, static_cast<uint8_t>('G'));
                break;
            case Hostility::PartialThenStall:
                // Later requests add nothing, or the second half-reply would follow the first and
                // look like more of it.
                if (!stalled) {
                    const Bytes r = BuildStatusReply(kStatusReady);
                    out.insert(out.end(), r.begin(), r.begin() + kStatusReplyLength / 2);
                    stalled = true;
                }
                break;
            case Hostility::Drip:
                reply(kStatusReady);
                break;
            default:
                if (speaks) {
                    reply(kStatusReady);
                }
        }
    };
    if (hostility_ == Hostility::Megabytes) {
        // The first of it goes out before anything else happens: the client's first read, a
        // short wait on a fast clock, must find it there.
        const ssize_t n = send(fd, flood_.data(), flood_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // Whatever the socket did not take is left for the loop; after a failed send that is the
        // whole flood.
        out.assign(flood_.begin() + (n > 0 ? n : 0), flood_.end());
    }

    while (!stop_.load()) {
        // Keep the flood going as long as the client takes it.
        if (hostility_ == Hostility::FloodReady && out.size() < 4096 && flooded < kMegabytes) {
            for (int i = 0; i < 64; ++i) {
                reply(kStatusReady);
            }
            flooded += 64 * kStatusReplyLength;
        }
        // `dripped` stays 0 except for Drip, so for the others this means that `out` is not empty.
        const bool wantWrite = out.size() > dripped;
        pollfd entry{
            fd, static_cast<short>(POLLRDHUP | (reading ? POLLIN : 0) | (wantWrite ? POLLOUT : 0)),
            0};
        const int ready = poll(&entry, 1, 10);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        // While still reading, a client's half-close is not acted on here: bytes it sent earlier
        // may be waiting, and recv returns 0 after them.
        if ((entry.revents & (POLLERR | POLLHUP)) != 0 ||
            (!reading && (entry.revents & POLLRDHUP) != 0)) {
            break;  // gone (a peer that does not read notices only the hang-up)
        }
        if ((entry.revents & POLLOUT) != 0 && wantWrite) {
            if (hostility_ == Hostility::Drip) {
                // Sent bytes stay in `out` and `dripped` marks the next one. The gap counts from
                // the last attempt, whether or not it sent a byte.
                if (SteadyClock::now() >= nextDrip) {
                    if (send(fd, out.data() + dripped, 1, MSG_NOSIGNAL) == 1) {
                        ++dripped;
                    }
                    nextDrip = SteadyClock::now() + kDripGap;
                }
            } else {
                const ssize_t n = send(fd, out.data(), out.size(), MSG_NOSIGNAL);
                if (n > 0) {
                    out.erase(out.begin(), out.begin() + n);
                } else if (n < 0 && errno != EAGAIN) {
                    break;
                }
            }
        }
        if ((entry.revents & POLLIN) == 0) {
            continue;
        }
        uint8_t buffer[16384];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            break;
        }
        if (n < 0) {
            continue;
        }
        // A command may arrive split over several reads, so bytes gather in `in` until the loop
        // below can consume them.
        in.insert(in.end(), buffer, buffer + n);
        while (!in.empty()) {
            if (inData) {
                // Takes no more than the data still due, since the next command can follow in the
                // same read. With 100 bytes due and 105 in hand, 100 go and the 5 left are parsed
                // as a command.
                const int64_t take = std::min<int64_t>(dataLeft, static_cast<int64_t>(in.size()));
                in.erase(in.begin(), in.begin() + take);
                dataLeft -= take;
                dataTaken += take;
                // Reads need not end exactly at 65536, hence the comparison with >=. A connection
                // that carries less data than that never gets to this stage and is answered as
                // usual.
                if (dataTaken >= kMidData && hostility_ == Hostility::CloseMidData) {
                    close(fd);
                    return;
                }
                if (dataTaken >= kMidData && hostility_ == Hostility::StopReadingMidData) {
                    // Polling goes on without POLLIN, so the connection stays open while the
                    // client's data backs up, until it hangs up or the peer is stopped.
                    reading = false;
                    break;
                }
                if (dataLeft == 0) {
                    inData = false;
                    if (speaks && hostility_ != Hostility::NoCompletion) {
                        reply(kStatusCompleted);
                    }
                    // The completion reply is still only queued here, so a client that has seen it
                    // finds the port already closed. This connection itself stays open to deliver
                    // it.
                    if (hostility_ == Hostility::RefuseReconnect && listenFd_ >= 0) {
                        close(listenFd_);  // from now on nobody listens: the reconnect fails
                        listenFd_ = -1;
                    }
                }
                continue;
            }
            if (StartsWith(in, kWs, 5)) {
                in.erase(in.begin(), in.begin() + 5);
                onStatusRequest();
            } else if (StartsWith(in, kLdt, 5) && in.size() >= kLdtFrameLength) {
                in.erase(in.begin(), in.begin() + kLdtFrameLength);
                if (speaks && hostility_ != Hostility::NoAnnounceReply) {
                    reply(kStatusDownloadAccepted);
                }
            } else if (StartsWith(in, kLp, 4)) {
                in.erase(in.begin(), in.begin() + 4);
                inData = true;
                dataLeft = dataLength_;
            } else if (PrefixOf(in, kWs, 5) || PrefixOf(in, kLdt, 5) || PrefixOf(in, kLp, 4) ||
                       StartsWith(in, kLdt, 5)) {
                break;  // more to come
            } else {
                // Drops one byte and tries again, which finds the next command after unknown
                // bytes: "X{WS|}" loses the X and is then read as a status request.
                in.erase(in.begin());
            }
        }
    }
    close(fd);
}

}  // namespace glyphon::test
