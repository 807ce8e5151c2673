// SPDX-License-Identifier: Apache-2.0
#include "port/port_steps.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <asio/this_coro.hpp>

#include "port/timed_step.h"

namespace glyphon {
int64_t MsSince(SessionClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SessionClock::now() - start)
        .count();
}

// Never negative: a passed deadline gives 0, and so does less than one millisecond left, because
// the cast drops the fraction.
int64_t MsUntil(SessionClock::time_point deadline) {
    const int64_t left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SessionClock::now())
            .count();
    return left > 0 ? left : 0;
}

// `piece` bounds its own waiting; `limitMs` bounds the whole write, and a negative value means no
// limit. A length of 0 or less skips the loop and succeeds.
asio::awaitable<bool> WriteInPieces(PortSession& port, const uint8_t* data, int32_t length,
                                    int64_t limitMs, WritePiece piece) {
    const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
    port.bytesWritten = 0;
    const SessionClock::time_point start = SessionClock::now();
    int32_t sent = 0;
    while (sent < length) {
        if (StepCancelled(cancel)) {
            co_return FailStep(port, PortStatus::kWriteFailed, ECANCELED);
        }
        const int32_t size = std::min(length - sent, kWritePieceBytes);
        const PieceEnd end = co_await piece(data + sent, size);
        // Counted before the status is looked at, so bytes moved by a failing piece still show in
        // bytesWritten. A piece that moved only part of its size resumes at the first unsent byte.
        sent += end.moved;
        port.bytesWritten += end.moved;
        if (end.status != PortStatus::kOk) {
            co_return FailStep(port, end.status, end.error);
        }
        // Tested only while bytes remain, so a last piece that ends late still succeeds. With a
        // limit of 0, the write times out after its first piece if more is left.
        if (sent < length && limitMs >= 0 && MsSince(start) >= limitMs) {
            co_return FailStep(port, PortStatus::kTimedOut, 0);
        }
        if (StepCancelled(cancel)) {
            co_return FailStep(port, PortStatus::kWriteFailed, ECANCELED);
        }
        const bool paused = co_await PauseMs(kWritePiecePauseMs);
        if (!paused) {
            co_return FailStep(port, PortStatus::kWriteFailed, ECANCELED);
        }
    }
    port.status = PortStatus::kOk;
    co_return true;
}

}  // namespace glyphon
