// SPDX-License-Identifier: Apache-2.0
// An owner's request to stop work that runs on an event loop. It reads and writes like the
// 32-bit flag it is (`cancel = 1`, `cancel.load()`); setting a non-zero value also runs the
// hook the work installed, which carries the cancel to the loop, where every wait of the work
// ends at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace glyphon {

class CancelRequest {
  public:
    explicit CancelRequest(int32_t value = 0) : flag_(value) {}
    CancelRequest(const CancelRequest&) = delete;
    CancelRequest& operator=(const CancelRequest&) = delete;

    void store(int32_t value) {
        flag_.store(value);
        if (value != 0) {
            std::function<void()> hook;
            {
                std::lock_guard lock(mutex_);
                hook = hook_;
            }
            if (hook) {
                hook();
            }
        }
    }
    int32_t load() const { return flag_.load(); }
    CancelRequest& operator=(int32_t value) {
        store(value);
        return *this;
    }
    operator int32_t() const { return load(); }  // NOLINT: reads like the flag it is

    // Installed by the work when it starts, before the owner may set the flag; a flag set
    // earlier runs it at once.
    void SetHook(std::function<void()> hook) {
        {
            std::lock_guard lock(mutex_);
            hook_ = std::move(hook);
        }
        if (flag_.load() != 0) {
            store(flag_.load());
        }
    }

  private:
    std::atomic<int32_t> flag_;
    std::mutex mutex_;
    std::function<void()> hook_;
};

}  // namespace glyphon
