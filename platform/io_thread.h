// SPDX-License-Identifier: Apache-2.0
// An io_context served by a thread of its own, for owners whose own thread does other work (the
// window's event loop, the command line's progress): every session, allocation and status
// request of the program waits on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace asio {
class io_context;
}

namespace glyphon {

class IoThread {
  public:
    IoThread();
    // Stops the context and joins its thread: what still waits on it is dropped.
    ~IoThread();
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

    // False when no thread could be started: then nothing runs the context.
    bool Running() const { return thread_.joinable(); }
    asio::io_context& Context() { return *context_; }

  private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
    asio::io_context* context_ = nullptr;
    std::thread thread_;
};

// Waits until work on an event loop has set `done` (and notified it): with `waitStep`, by
// calling it over and over (an owner that runs the loop itself, a test on virtual time), else
// by sleeping on the flag.
void AwaitWorkEnd(const std::atomic<int32_t>& done, const std::function<void()>& waitStep);

// The program's one such context, started on first use and stopped at exit; null when its
// thread could not be started.
asio::io_context* ProgramContext();

}  // namespace glyphon
