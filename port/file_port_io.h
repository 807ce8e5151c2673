// SPDX-License-Identifier: Apache-2.0
// The read loop and the write loop that the serial and parallel kinds share: blocking-style
// transfers on a device file descriptor, bounded by the kind's own time-outs.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "port/port_session.h"

namespace glyphon {

inline constexpr int32_t kFilePortPieceBytes = 2048;
inline constexpr uint32_t kFilePortPiecePauseMs = 10;

// How one device transfer ends, in milliseconds of real time. These are the device's own
// time-outs (what a driver would enforce), not protocol waits, so they run on poll().
struct FilePortTimeouts {
    int32_t pieceMs = 1000;    // one piece of at most 2048 bytes gives up after this
    int32_t readTurnMs = 100;  // one read turn waits at most this long for its first byte
    int32_t gapMs = 100;       // ... and this long between two bytes after that
};

// How a piece of data reaches the non-blocking device descriptor.
enum class PieceWriteMode {
    Poll,   // write what fits, wait for room with poll() (a serial line)
    Retry,  // write what fits, try again after the piece pause on the clock (a printer port,
            // which has no poll(): its driver answers EAGAIN while the printer is not ready)
};

// Poll mode's piece: moves up to `length` bytes within `pieceMs`. Returns false with `error`
// set when the system refuses the write; else true with `moved` (0 when nothing went out in
// time). A write to a pipe whose reader is gone fails with EPIPE without raising SIGPIPE.
bool WriteFilePortPiece(int fd, const uint8_t* data, int32_t length, int32_t pieceMs,
                        int32_t& moved, int32_t& error);

// The write steps of both kinds: pieces of at most 2048 bytes with a 10 ms pause after each
// (through `clock`); a piece that moves nothing within `timeouts.pieceMs` ends as WriteFailed
// (ETIMEDOUT), and the whole write's `timeoutMs` (counted on `clock` from the start) is looked
// at only after a piece. In Retry mode the piece's time is counted on `clock` too, and a cancel
// of the record (port.Cancelled()) ends the write at the next refused attempt: WriteFailed with
// ECANCELED.
bool WriteFilePort(PortSession& port, Clock& clock, int fd, PieceWriteMode mode,
                   const FilePortTimeouts& timeouts, const uint8_t* data, int32_t length,
                   int32_t timeoutMs);

// One read turn: waits up to `readTurnMs` for a first byte, then collects more until
// `capacity` is reached, a gap of `gapMs` passes without a byte, or the turn's time is up.
// Returns false with `error` on a failure or a hang-up; `got` may be 0.
bool ReadFilePortTurn(int fd, uint8_t* buffer, int32_t capacity, const FilePortTimeouts& timeouts,
                      int32_t& got, int32_t& error);

// The read steps: turns until some bytes arrive, or until `timeoutMs` (on `clock`) has passed
// after a turn that brought nothing (TimedOut, `received` 0).
bool ReadFilePort(PortSession& port, Clock& clock, int fd, const FilePortTimeouts& timeouts,
                  uint8_t* buffer, int32_t capacity, int32_t& received, int32_t timeoutMs);

}  // namespace glyphon
