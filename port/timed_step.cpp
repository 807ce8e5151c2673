// SPDX-License-Identifier: Apache-2.0
#include "port/timed_step.h"

#include <asio/this_coro.hpp>

#include "platform/session_clock.h"

namespace glyphon {

// Sleeps on a timer of its own, taking a negative `ms` as 0; a cancelled wait comes back as an
// error code, hence false.
asio::awaitable<bool> PauseMs(int64_t ms) {
    SessionTimer timer(co_await asio::this_coro::executor);
    timer.expires_after(Ms(ms > 0 ? ms : 0));
    const auto [error] = co_await timer.async_wait(kUseTuple);
    co_return !error;
}

}  // namespace glyphon
