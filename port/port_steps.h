// SPDX-License-Identifier: Apache-2.0
// What the drivers' steps share: the cancel check between waits, time on the session clock,
// and the write in pieces (at most 2048 bytes, a 10 ms pause after each) of the serial,
// parallel and USB kinds.
#pragma once

#include <cstdint>
#include <functional>

#include <asio/awaitable.hpp>
#include <asio/cancellation_state.hpp>

#include "platform/session_clock.h"
#include "port/port_session.h"

namespace glyphon {

// True once the step's coroutine has been cancelled. A step takes its state once at its start
// (`co_await asio::this_coro::cancellation_state`, which never throws) and looks before each
// wait: once cancelled, a further co_await may throw instead of waiting, so a step that sees
// the cancel ends without awaiting anything more.
inline bool StepCancelled(const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
}

// Whole milliseconds on the session clock since `start`, and left until `deadline` (0 once it
// has passed).
int64_t MsSince(SessionClock::time_point start);
int64_t MsUntil(SessionClock::time_point deadline);

// The largest piece of one write, and the pause after each piece.
inline constexpr int32_t kWritePieceBytes = 2048;
inline constexpr int64_t kWritePiecePauseMs = 10;

// How one piece ended: the bytes it moved (they count whatever the ending), and kOk for the
// write to go on, or the status and lastSystemError that end it.
struct PieceEnd {
    int32_t moved = 0;
    int32_t status = PortStatus::kOk;
    int32_t error = 0;
};

// Moves one piece of at most kWritePieceBytes; the kind's own rule for how long it may take.
using WritePiece = std::function<asio::awaitable<PieceEnd>(const uint8_t* data, int32_t length)>;

// No whole-write limit: only the pieces' own rule ends a write that makes no progress.
inline constexpr int64_t kNoWriteLimit = -1;

// Writes `length` bytes through `piece`, in pieces of at most kWritePieceBytes with a
// kWritePiecePauseMs pause after each (the last one too), counting port.bytesWritten from 0.
// A piece that ends with a status other than kOk ends the write with it. With `limitMs` of 0
// or more, a write that still has bytes left after a piece once `limitMs` have passed since
// its start ends as TimedOut (lastSystemError 0); the limit is looked at only after a piece.
// A cancel ends the write at its next pause or piece: WriteFailed, ECANCELED.
asio::awaitable<bool> WriteInPieces(PortSession& port, const uint8_t* data, int32_t length,
                                    int64_t limitMs, WritePiece piece);

}  // namespace glyphon
