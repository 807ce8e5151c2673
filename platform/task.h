// SPDX-License-Identifier: Apache-2.0
// A coroutine that returns a value to whoever awaits it. The steps of a protocol are written
// once as such coroutines; whether they wait by blocking a thread or by suspending on an event
// loop is decided by the waits they are given (platform/waits.h).
//
// A task starts when it is awaited. One whose waits never suspend (a thread's blocking waits)
// runs to its end inside the await, like a plain call, so nesting costs no stack beyond the
// calls themselves. One that suspends resumes its awaiter when it ends.
//
// Await into a local, never inside a condition: the compiler of this platform (GCC 12) loses
// the coroutine when an `if` whose condition awaits has a branch that returns
// (`if (!co_await Step()) { co_return false; }` ends in std::terminate).
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace glyphon {

template <typename T>
class Task;

namespace task_detail {

// Hands control back to the awaiter when the task ends; a task nobody awaits (one started by
// RunSync or by an event loop) returns to whoever resumed it.
struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <typename Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> done) noexcept {
        const std::coroutine_handle<> next = done.promise().continuation;
        return next ? next : std::noop_coroutine();
    }
    void await_resume() const noexcept {}
};

struct PromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr failure;
    std::suspend_always initial_suspend() const noexcept { return {}; }
    FinalAwaiter final_suspend() const noexcept { return {}; }
    void unhandled_exception() noexcept { failure = std::current_exception(); }
};

template <typename T>
struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    void return_value(T result) { value.emplace(std::move(result)); }
    T Take() {
        if (failure) {
            std::rethrow_exception(failure);
        }
        return std::move(*value);
    }
};

template <>
struct Promise<void> : PromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() const noexcept {}
    void Take() const {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
};

}  // namespace task_detail

template <typename T = void>
class [[nodiscard]] Task {
  public:
    using promise_type = task_detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    explicit Task(Handle handle) noexcept : handle_(handle) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { Reset(); }

    // Awaiting runs the task at once; the awaiter suspends only when the task did.
    bool await_ready() {
        handle_.resume();
        return handle_.done();
    }
    void await_suspend(std::coroutine_handle<> awaiter) noexcept {
        handle_.promise().continuation = awaiter;
    }
    T await_resume() { return handle_.promise().Take(); }

    // For whoever drives a task from outside a coroutine (RunSync, an event loop).
    Handle handle() const noexcept { return handle_; }
    bool Done() const noexcept { return handle_ && handle_.done(); }
    T Result() { return handle_.promise().Take(); }

  private:
    void Reset() noexcept {
        if (handle_) {
            handle_.destroy();
            handle_ = {};
        }
    }
    Handle handle_;
};

namespace task_detail {
template <typename T>
Task<T> Promise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace task_detail

// Runs a task whose waits block (they never suspend) to its end on this thread and returns its
// value, or throws what it threw.
template <typename T>
T RunSync(Task<T> task) {
    task.handle().resume();
    if (!task.Done()) {
        std::terminate();  // a blocking wait never suspends; one that did would be lost here
    }
    return task.Result();
}

}  // namespace glyphon
