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
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/session_clock.h"

namespace glyphon {

// The completion token of the steps' operations: the coroutine resumes with the error code
// (and the byte count) instead of an exception, so that every ending is handled in one place.
inline constexpr auto kUseTuple = asio::experimental::as_tuple(asio::use_awaitable);

// The token that makes an operation for WaitWithin: started by the race, not at once.
inline constexpr auto kDeferredWait = asio::experimental::deferred;

// How a transfer ended: its error (asio::error::timed_out when its time ran out first) and the
// bytes it moved, which count whatever the ending.
struct TransferEnd {
    asio::error_code error;
    std::size_t bytes = 0;
};

// Awaits `wait` (a deferred readiness wait or connect, made with kDeferredWait) for at most `ms`
// (0 or less: it gets no time at all) on `timer`, which the caller keeps for its waits so that
// none sets up a timer of its own; asio::error::timed_out when the time ran out first. The two
// race in one parallel group, without a coroutine of their own: a cancel of the awaiting
// coroutine ends both. Only for waits, which lose nothing when cut short.
template <typename DeferredWait>
asio::awaitable<asio::error_code> WaitWithin(DeferredWait wait, int64_t ms, SessionTimer& timer) {
    timer.expires_after(Ms(ms > 0 ? ms : 0));
    const auto ended = co_await asio::experimental::make_parallel_group(
                           std::move(wait), timer.async_wait(kDeferredWait))
                           .async_wait(asio::experimental::wait_for_one(), kUseTuple);
    if (std::get<0>(ended)[0] == 0) {
        co_return std::get<1>(ended);
    }
    const asio::error_code timerError = std::get<2>(ended);
    co_return timerError ? timerError : asio::error_code(asio::error::timed_out);
}

// The sleep of `ms` on `timer`, to be awaited: it ends with no error when the time is over,
// with one when the awaiting coroutine was cancelled. For a loop that sleeps often, on a timer
// it keeps.
inline auto SleepOn(SessionTimer& timer, int64_t ms) {
    timer.expires_after(Ms(ms > 0 ? ms : 0));
    return timer.async_wait(kUseTuple);
}

// Sleeps `ms` on the session clock; false when the awaiting coroutine was cancelled meanwhile.
asio::awaitable<bool> PauseMs(int64_t ms);

}  // namespace glyphon
