// SPDX-License-Identifier: Apache-2.0
// The write pieces and the read loop that the serial and parallel kinds share, over a
// non-blocking device file descriptor. Every wait is a timer on the session clock (raced with
// Asio's transfer where the device can be waited on), so a cancel of the step ends it at once.
#pragma once

#include <cstdint>

#include <asio/awaitable.hpp>

#include "port/port_session.h"
#include "port/port_steps.h"

namespace glyphon {

// The device's own time-outs, in milliseconds on the session clock.
struct FilePortTimeouts {
    int32_t pieceMs = 1000;    // one piece of at most 2048 bytes gives up after this
    int32_t readTurnMs = 100;  // one read turn waits at most this long for its first byte
    int32_t gapMs = 100;       // ... and this long between two bytes after that
};

// The pieces below end as the shared write (WriteInPieces) wants: bytes moved go on; nothing
// moved within `pieceMs` is WriteFailed with ETIMEDOUT; a write the system refuses before a
// byte moved is WriteFailed with its error (after some bytes, the next piece meets the error
// again); a cancel is WriteFailed with ECANCELED, the bytes moved before it counted.

// A piece on a device that Asio can wait on (a serial line, a pipe): writes what fits and
// waits for room until `pieceMs` have passed. `Device` is asio::serial_port or
// asio::posix::stream_descriptor.
template <typename Device>
asio::awaitable<PieceEnd> WritePieceWaiting(Device& device, const uint8_t* data, int32_t length,
                                            int32_t pieceMs);

// A piece on a device that cannot be waited on (the printer port has no poll(): its driver
// answers EAGAIN while the printer is busy or off line): a refused write is tried again after
// the kWritePiecePauseMs pause until `pieceMs` have passed. Nothing here blocks in the kernel.
// A write to a pipe whose reader is gone fails with EPIPE without raising SIGPIPE.
asio::awaitable<PieceEnd> WritePieceRetrying(int fd, const uint8_t* data, int32_t length,
                                             int32_t pieceMs);

// How one read turn ended: `got` bytes (0 when none came in the turn), or a failure with
// `error` (a hang-up is EIO). A failure after some bytes is still a success with them.
struct ReadTurnEnd {
    bool ok = true;
    int32_t got = 0;
    int32_t error = 0;
};

// The time-outs are taken by value: a coroutine keeps its parameters for as long as it runs,
// and a reference would outlive a caller's temporary.
// One read turn: waits up to `readTurnMs` for a first byte, then collects more until
// `capacity` is reached, a gap of `gapMs` passes without a byte, or the turn's time is up.
template <typename Device>
asio::awaitable<ReadTurnEnd> ReadFilePortTurn(Device& device, uint8_t* buffer, int32_t capacity,
                                              FilePortTimeouts timeouts);

// The read step: turns until some bytes arrive (the status is then left as it was), or until
// `timeoutMs` has passed after a turn that brought nothing (TimedOut, `received` 0). A failed
// turn is ReadFailed with its error; a cancel is ReadFailed with ECANCELED.
template <typename Device>
asio::awaitable<bool> ReadFilePort(PortSession& port, Device& device, FilePortTimeouts timeouts,
                                   uint8_t* buffer, int32_t capacity, int32_t& received,
                                   int32_t timeoutMs);

}  // namespace glyphon
