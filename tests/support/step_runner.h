// SPDX-License-Identifier: Apache-2.0
// Port steps of any device kind run to their end from a test's own thread: on virtual time
// (scripted printers), or in real time on an io_context of the test's own (sockets, the
// emulated USB bus).
// A step that throws fails the test where it is run.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "port/port_session.h"
#include "support/virtual_time.h"

namespace glyphon::test {

// Where a started step's value lands once it has ended.
template <typename T>
struct StepEnd {
    std::optional<T> value;
    std::exception_ptr error;
    bool Done() const { return value.has_value() || error != nullptr; }
    T Take() {
        if (error) {
            std::rethrow_exception(error);
        }
        EXPECT_TRUE(value.has_value()) << "the step has not ended";
        return value.value_or(T{});
    }
};

// Starts `step` on `context`; a cancel emitted on `slot` reaches it through its cancellation
// slot.
template <typename T>
void StartStep(asio::io_context& context, asio::awaitable<T> step, StepEnd<T>& end,
               asio::cancellation_slot slot = {}) {
    asio::co_spawn(context, std::move(step),
                   asio::bind_cancellation_slot(slot, [&end](std::exception_ptr error, T value) {
                       end.error = error;
                       if (!error) {
                           end.value = std::move(value);
                       }
                   }));
}

template <typename T>
T RunStep(VirtualTime& time, asio::awaitable<T> step, int64_t limitMs = 600000) {
    StepEnd<T> end;
    StartStep(time.Context(), std::move(step), end);
    EXPECT_TRUE(time.RunUntil([&] { return end.Done(); }, limitMs));
    return end.Take();
}

// Runs `context` on this thread in real time until the started step has ended.
template <typename T>
T FinishStep(asio::io_context& context, StepEnd<T>& end) {
    if (context.stopped()) {
        context.restart();
    }
    while (!end.Done()) {
        if (context.run_one() == 0) {
            ADD_FAILURE() << "the context ran out of work before the step ended";
            break;
        }
    }
    return end.Take();
}

template <typename T>
T RunStep(asio::io_context& context, asio::awaitable<T> step) {
    StepEnd<T> end;
    StartStep(context, std::move(step), end);
    return FinishStep(context, end);
}

// The record's Close as a step with a value, for RunStep.
inline asio::awaitable<bool> CloseStep(PortSession& port) {
    co_await port.Close();
    co_return true;
}

}  // namespace glyphon::test
