// SPDX-License-Identifier: Apache-2.0
#include "platform/thread_starter.h"

#include <system_error>

namespace glyphon {
namespace {

// Starts threads through std::thread and turns its std::system_error into false; the assignment is
// then never reached, so the caller's `thread` is left as it was.
class StdThreadStarter final : public ThreadStarter {
  public:
    bool Start(std::thread& thread, std::function<void()> body) override {
        try {
            thread = std::thread(std::move(body));
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }
};

}  // namespace

ThreadStarter& SystemThreads() {
    static StdThreadStarter starter;
    return starter;
}

}  // namespace glyphon
