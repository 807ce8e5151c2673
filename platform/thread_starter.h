// SPDX-License-Identifier: Apache-2.0
// Starting worker threads, behind a seam so that tests can make a start fail.
#pragma once

#include <functional>
#include <thread>

namespace glyphon {

class ThreadStarter {
  public:
    virtual ~ThreadStarter() = default;
    // Starts `body` on a new thread kept in `thread`; false when no thread could be started
    // (then `body` never runs and `thread` stays empty).
    virtual bool Start(std::thread& thread, std::function<void()> body) = 0;
};

ThreadStarter& SystemThreads();

}  // namespace glyphon
