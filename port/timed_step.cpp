// SPDX-License-Identifier: Apache-2.0
#include "port/timed_step.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <variant>

#include "platform/session_clock.h"

namespace glyphon {

using namespace asio::experimental::awaitable_operators;

asio::awaitable<asio::error_code> WaitWithin(WaitStep step, int64_t ms) {
    SessionTimer timer(co_await asio::this_coro::executor);
    timer.expires_after(Ms(ms > 0 ? ms : 0));
    // Both sides complete without throwing (kUseTuple), so an error of the step ends the race
    // as it happens rather than letting the timer win.
    const auto end = co_await (std::move(step) || timer.async_wait(kUseTuple));
    if (end.index() == 0) {
        co_return std::get<0>(std::get<0>(end));
    }
    const asio::error_code timerError = std::get<0>(std::get<1>(end));
    co_return timerError ? timerError : asio::error_code(asio::error::timed_out);
}

asio::awaitable<bool> PauseMs(int64_t ms) {
    SessionTimer timer(co_await asio::this_coro::executor);
    timer.expires_after(Ms(ms > 0 ? ms : 0));
    const auto [error] = co_await timer.async_wait(kUseTuple);
    co_return !error;
}

}  // namespace glyphon
