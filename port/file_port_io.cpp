// SPDX-License-Identifier: Apache-2.0
#include "port/file_port_io.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>

#include <asio/buffer.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#ifdef _WIN32
#include <asio/windows/stream_handle.hpp>
#else
#include <asio/posix/stream_descriptor.hpp>
#endif
#include <asio/serial_port.hpp>
#include <asio/this_coro.hpp>

#include "platform/session_clock.h"
#ifdef _WIN32
#include "platform/win32_text.h"
#endif
#include "port/timed_step.h"

namespace glyphon {
namespace {

constexpr auto kDeferred = asio::experimental::deferred;

#ifdef _WIN32
// The other device the shared loops run on: a printer port (or a pipe) as an overlapped handle.
using StreamDevice = asio::windows::stream_handle;
#else
// The other device the shared loops run on: a descriptor (a FIFO, a pipe in tests).
using StreamDevice = asio::posix::stream_descriptor;

// Keeps a write on a pipe without a reader from raising SIGPIPE on this thread: the signal is
// blocked around the write and a pending one that the write caused is taken off again.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigemptyset(&pipeOnly_);
        sigaddset(&pipeOnly_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeOnly_, &previous_);
    }
    ~SigpipeGuard() {
        if (raised_ && !alreadyPending_) {
            const timespec none{0, 0};
            while (sigtimedwait(&pipeOnly_, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;
    void Raised() { raised_ = true; }

  private:
    sigset_t pipeOnly_;
    sigset_t previous_;
    bool alreadyPending_ = false;
    bool raised_ = false;
};
#endif

// One transfer of the device raced with a timer of `ms` on the session clock. The results of
// both are kept: bytes that moved count even when the timer ended at the same moment, so that
// none is lost or sent twice. Ends with timed_out when the time ran out with nothing moved.
template <typename Transfer>
asio::awaitable<TransferEnd> TransferRacing(Transfer transfer, int64_t ms) {
    SessionTimer timer(co_await asio::this_coro::executor);
    timer.expires_after(Ms(ms > 0 ? ms : 0));
    const auto ended = co_await asio::experimental::make_parallel_group(std::move(transfer),
                                                                        timer.async_wait(kDeferred))
                           .async_wait(asio::experimental::wait_for_one(), kUseTuple);
    const auto& order = std::get<0>(ended);
    const asio::error_code error = std::get<1>(ended);
    const std::size_t bytes = std::get<2>(ended);
    const asio::error_code timerError = std::get<3>(ended);
    if (bytes > 0) {
        co_return TransferEnd{asio::error_code(), bytes};
    }
    if (order[0] == 1) {
        co_return TransferEnd{timerError ? timerError : asio::error::timed_out, 0};
    }
    co_return TransferEnd{error, 0};
}

// The piece's ending by the shared rule (see file_port_io.h).
PieceEnd PieceFrom(int32_t moved, int32_t error) {
    if (error == ECANCELED) {
        return PieceEnd{moved, PortStatus::kWriteFailed, ECANCELED};
    }
    if (moved > 0) {
        return PieceEnd{moved, PortStatus::kOk, 0};
    }
    return PieceEnd{0, PortStatus::kWriteFailed, error != 0 ? error : ETIMEDOUT};
}

#ifndef _WIN32
enum class Attempt { Done, Busy, Refused };

// Writes what the device takes at once, from `moved` on. Busy when it takes no more for now
// (EAGAIN); Refused with `error` for any other refusal.
Attempt WriteWhatFits(int fd, const uint8_t* data, int32_t length, int32_t& moved, int32_t& error) {
    SigpipeGuard guard;
    while (moved < length) {
        const ssize_t n = write(fd, data + moved, static_cast<std::size_t>(length - moved));
        if (n > 0) {
            moved += static_cast<int32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            error = errno;
            if (error == EPIPE) {
                guard.Raised();
            }
            return Attempt::Refused;
        }
        return Attempt::Busy;
    }
    return Attempt::Done;
}
#endif

// The transfer's error as an errno value; Windows' own codes become theirs.
int32_t ErrorNumber(const asio::error_code& error) {
#ifdef _WIN32
    if (error.category() == asio::system_category()) {
        return ErrnoFromWin32(static_cast<uint32_t>(error.value()));
    }
#endif
    return error.value();
}

}  // namespace

template <typename Device>
asio::awaitable<PieceEnd> WritePieceWaiting(Device& device, const uint8_t* data, int32_t length,
                                            int32_t pieceMs) {
    const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
    const SessionClock::time_point deadline = SessionClock::now() + Ms(pieceMs);
    int32_t moved = 0;
    int32_t error = 0;
    while (moved < length && error == 0) {
        if (StepCancelled(cancel)) {
            error = ECANCELED;
            break;
        }
        const auto rest = asio::buffer(data + moved, static_cast<std::size_t>(length - moved));
        const TransferEnd end =
            co_await TransferRacing(device.async_write_some(rest, kDeferred), MsUntil(deadline));
        moved += static_cast<int32_t>(end.bytes);
        if (end.error == asio::error::timed_out) {
            break;  // the piece's time is up, having moved what it could
        }
        error = ErrorNumber(end.error);
    }
    co_return PieceFrom(moved, error);
}

#ifndef _WIN32
asio::awaitable<PieceEnd> WritePieceRetrying(int fd, const uint8_t* data, int32_t length,
                                             int32_t pieceMs) {
    const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
    const SessionClock::time_point start = SessionClock::now();
    int32_t moved = 0;
    int32_t error = 0;
    while (WriteWhatFits(fd, data, length, moved, error) == Attempt::Busy) {
        if (StepCancelled(cancel)) {
            error = ECANCELED;
            break;
        }
        if (MsSince(start) >= pieceMs) {
            break;
        }
        const bool paused = co_await PauseMs(kWritePiecePauseMs);
        if (!paused) {
            error = ECANCELED;
            break;
        }
    }
    co_return PieceFrom(moved, error);
}
#endif

template <typename Device>
asio::awaitable<ReadTurnEnd> ReadFilePortTurn(Device& device, uint8_t* buffer, int32_t capacity,
                                              FilePortTimeouts timeouts) {
    const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
    ReadTurnEnd end;
    if (capacity <= 0) {
        co_return end;
    }
    const SessionClock::time_point turnEnd = SessionClock::now() + Ms(timeouts.readTurnMs);
    int64_t waitMs = timeouts.readTurnMs;
    while (end.got < capacity) {
        if (StepCancelled(cancel)) {
            end.error = ECANCELED;
            break;
        }
        const auto room =
            asio::buffer(buffer + end.got, static_cast<std::size_t>(capacity - end.got));
        const TransferEnd read =
            co_await TransferRacing(device.async_read_some(room, kDeferred), waitMs);
        end.got += static_cast<int32_t>(read.bytes);
        if (read.bytes > 0) {
            waitMs = std::min<int64_t>(timeouts.gapMs, MsUntil(turnEnd));
            if (waitMs == 0) {
                break;
            }
            continue;
        }
        if (read.error == asio::error::timed_out) {
            break;  // the first byte did not come in the turn, or the gap after the last one
        }
        // Readable but nothing to read: the line has hung up.
        end.error = read.error == asio::error::eof ? EIO : ErrorNumber(read.error);
        break;
    }
    end.ok = end.error == 0 || end.got > 0;
    co_return end;
}

template <typename Device>
asio::awaitable<bool> ReadFilePort(PortSession& port, Device& device, FilePortTimeouts timeouts,
                                   uint8_t* buffer, int32_t capacity, int32_t& received,
                                   int32_t timeoutMs) {
    const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
    const int32_t remembered = port.status.load();
    port.status = PortStatus::kReading;
    received = 0;
    const SessionClock::time_point start = SessionClock::now();
    int32_t error = ECANCELED;
    while (!StepCancelled(cancel)) {
        const ReadTurnEnd turn = co_await ReadFilePortTurn(device, buffer, capacity, timeouts);
        if (!turn.ok) {
            error = turn.error;
            break;
        }
        if (turn.got > 0) {
            received = turn.got;
            port.status = remembered;
            co_return true;
        }
        if (MsSince(start) >= timeoutMs) {
            port.status = PortStatus::kTimedOut;
            co_return false;
        }
        if (capacity <= 0) {
            const bool paused = co_await PauseMs(timeouts.readTurnMs);  // no turn waits: no spin
            if (!paused) {
                break;
            }
        }
    }
    port.lastSystemError = error;
    port.status = PortStatus::kReadFailed;
    co_return false;
}

// The devices the shared loops run on: a serial line, and a stream (see StreamDevice).
template asio::awaitable<PieceEnd> WritePieceWaiting(asio::serial_port&, const uint8_t*, int32_t,
                                                     int32_t);
template asio::awaitable<PieceEnd> WritePieceWaiting(StreamDevice&, const uint8_t*, int32_t,
                                                     int32_t);
template asio::awaitable<ReadTurnEnd> ReadFilePortTurn(asio::serial_port&, uint8_t*, int32_t,
                                                       FilePortTimeouts);
template asio::awaitable<ReadTurnEnd> ReadFilePortTurn(StreamDevice&, uint8_t*, int32_t,
                                                       FilePortTimeouts);
template asio::awaitable<bool> ReadFilePort(PortSession&, asio::serial_port&, FilePortTimeouts,
                                            uint8_t*, int32_t, int32_t&, int32_t);
template asio::awaitable<bool> ReadFilePort(PortSession&, StreamDevice&, FilePortTimeouts, uint8_t*,
                                            int32_t, int32_t&, int32_t);

}  // namespace glyphon
