// SPDX-License-Identifier: Apache-2.0
#include "port/file_port_io.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>

namespace glyphon {
namespace {

using Steady = std::chrono::steady_clock;

int RemainingMs(Steady::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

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

}  // namespace

namespace {

// A refused write: EPIPE is noted so that the guard takes back the SIGPIPE it raised.
void NoteWriteError(SigpipeGuard& guard, int32_t& error) {
    error = errno;
    if (error == EPIPE) {
        guard.Raised();
    }
}

// Poll mode: write what fits, wait for room with poll() until the piece's time is up.
bool WritePieceWithPoll(int fd, const uint8_t* data, int32_t length, int32_t pieceMs,
                        int32_t& moved, int32_t& error) {
    SigpipeGuard guard;
    const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(pieceMs);
    while (moved < length) {
        const ssize_t n = write(fd, data + moved, static_cast<std::size_t>(length - moved));
        if (n > 0) {
            moved += static_cast<int32_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            NoteWriteError(guard, error);
            return moved > 0;  // what went out counts; the next piece meets the error again
        }
        const int waitMs = RemainingMs(deadline);
        if (waitMs == 0) {
            break;  // the piece's time is up, having moved what it could
        }
        pollfd entry{fd, POLLOUT, 0};
        const int ready = poll(&entry, 1, waitMs);
        if (ready < 0 && errno != EINTR) {
            error = errno;
            return moved > 0;
        }
        if (ready > 0 && (entry.revents & POLLOUT) == 0) {
            error = (entry.revents & POLLHUP) != 0 ? EPIPE : EIO;  // hung up or failed
            return moved > 0;
        }
    }
    return true;
}

// Retry mode: a device without a readiness wait (the printer port) refuses a non-blocking
// write with EAGAIN while the printer is busy or off line; try again after the piece pause,
// until the piece's time is up or the owner cancels. Nothing here blocks in the kernel.
bool WritePieceRetrying(PortSession& port, Clock& clock, int fd, const uint8_t* data,
                        int32_t length, int32_t pieceMs, int32_t& moved, int32_t& error) {
    SigpipeGuard guard;
    const uint32_t start = clock.TickCount();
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
            NoteWriteError(guard, error);
            return moved > 0;
        }
        if (port.Cancelled()) {
            error = ECANCELED;
            return false;
        }
        if (ElapsedMs(start, clock.TickCount()) >= static_cast<uint32_t>(pieceMs)) {
            break;
        }
        clock.Sleep(kFilePortPiecePauseMs);
    }
    return true;
}

}  // namespace

bool WriteFilePortPiece(int fd, const uint8_t* data, int32_t length, int32_t pieceMs,
                        int32_t& moved, int32_t& error) {
    moved = 0;
    error = 0;
    return WritePieceWithPoll(fd, data, length, pieceMs, moved, error);
}

bool WriteFilePort(PortSession& port, Clock& clock, int fd, PieceWriteMode mode,
                   const FilePortTimeouts& timeouts, const uint8_t* data, int32_t length,
                   int32_t timeoutMs) {
    port.bytesWritten = 0;
    const uint32_t start = clock.TickCount();
    int32_t sent = 0;
    while (sent < length) {
        const int32_t piece = std::min(length - sent, kFilePortPieceBytes);
        int32_t moved = 0;
        int32_t error = 0;
        const bool ok =
            mode == PieceWriteMode::Retry
                ? WritePieceRetrying(port, clock, fd, data + sent, piece, timeouts.pieceMs, moved,
                                     error)
                : WritePieceWithPoll(fd, data + sent, piece, timeouts.pieceMs, moved, error);
        sent += moved;
        port.bytesWritten += moved;
        if (!ok || moved == 0) {
            // A serial line keeps no error state that would stop later transfers (as a
            // Windows port does until it is cleared), so there is nothing to clear here.
            port.lastSystemError = ok ? ETIMEDOUT : error;
            port.status = PortStatus::kWriteFailed;
            return false;
        }
        if (sent < length &&
            ElapsedMs(start, clock.TickCount()) >= static_cast<uint32_t>(timeoutMs)) {
            port.lastSystemError = 0;
            port.status = PortStatus::kTimedOut;
            return false;
        }
        clock.Sleep(kFilePortPiecePauseMs);
    }
    port.status = PortStatus::kOk;
    return true;
}

bool ReadFilePortTurn(int fd, uint8_t* buffer, int32_t capacity, const FilePortTimeouts& timeouts,
                      int32_t& got, int32_t& error) {
    got = 0;
    error = 0;
    if (capacity <= 0) {
        return true;
    }
    const Steady::time_point turnEnd =
        Steady::now() + std::chrono::milliseconds(timeouts.readTurnMs);
    int waitMs = timeouts.readTurnMs;
    while (got < capacity) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, waitMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            return got > 0;
        }
        if (ready == 0) {
            break;  // the first byte did not come in the turn, or the gap after the last one
        }
        if ((entry.revents & POLLIN) == 0) {
            error = (entry.revents & POLLHUP) != 0 ? EIO : EBADF;  // hung up or failed
            return got > 0;
        }
        const ssize_t n = read(fd, buffer + got, static_cast<std::size_t>(capacity - got));
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            error = errno;
            return got > 0;
        }
        if (n == 0) {
            error = EIO;  // readable but nothing to read: the line has hung up
            return got > 0;
        }
        got += static_cast<int32_t>(n);
        waitMs = std::min(timeouts.gapMs, RemainingMs(turnEnd));
        if (waitMs == 0) {
            break;
        }
    }
    return true;
}

bool ReadFilePort(PortSession& port, Clock& clock, int fd, const FilePortTimeouts& timeouts,
                  uint8_t* buffer, int32_t capacity, int32_t& received, int32_t timeoutMs) {
    const int32_t remembered = port.status.load();
    port.status = PortStatus::kReading;
    received = 0;
    const uint32_t start = clock.TickCount();
    while (true) {
        int32_t got = 0;
        int32_t error = 0;
        if (!ReadFilePortTurn(fd, buffer, capacity, timeouts, got, error)) {
            port.lastSystemError = error;
            port.status = PortStatus::kReadFailed;
            return false;
        }
        if (got > 0) {
            received = got;
            port.status = remembered;
            return true;
        }
        if (ElapsedMs(start, clock.TickCount()) >= static_cast<uint32_t>(timeoutMs)) {
            port.status = PortStatus::kTimedOut;
            return false;
        }
        if (capacity <= 0) {
            clock.Sleep(static_cast<uint32_t>(timeouts.readTurnMs));  // no turn waits: no spin
        }
    }
}

}  // namespace glyphon
