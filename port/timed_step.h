// SPDX-License-Identifier: Apache-2.0
// The completion token, the deadline race and the pause that the port steps and the session
// share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>

#include <asio/awaitable.hpp>
#include <asio/error_code.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace glyphon {

// The completion token of the steps' operations: the coroutine resumes with the error code
// (and the byte count) instead of an exception, so that every ending is handled in one place.
inline constexpr auto kUseTuple = asio::experimental::as_tuple(asio::use_awaitable);

// A wait awaited with kUseTuple (a descriptor's readiness, a connect, a timer).
using WaitStep = asio::awaitable<std::tuple<asio::error_code>>;

// How a transfer ended: its error (asio::error::timed_out when its time ran out first) and the
// bytes it moved, which count whatever the ending.
struct TransferEnd {
    asio::error_code error;
    std::size_t bytes = 0;
};

// Awaits `step` for at most `ms` (0 or less: it gets no time at all, it is cancelled at once
// unless already done); asio::error::timed_out when the time ran out first. Only for waits,
// which lose nothing when cut short; a transfer keeps its own result beside its timer.
asio::awaitable<asio::error_code> WaitWithin(WaitStep step, int64_t ms);

// Sleeps `ms` on the session clock; false when the awaiting coroutine was cancelled meanwhile.
asio::awaitable<bool> PauseMs(int64_t ms);

}  // namespace glyphon
