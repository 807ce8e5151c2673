// SPDX-License-Identifier: Apache-2.0
// Millisecond tick count and sleeps, behind one small interface so that the protocol's long
// waits can run on a fake clock in tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace glyphon {

// Something a sleeping thread can be woken by before its time is up: a cancel, or news such as
// a status reply. Every Wake() moves a counter on. A waiter notes the count before it looks at
// its condition and sleeps only while the count still shows that value, so a wake that comes
// between the look and the sleep is never lost.
class Wakeup {
  public:
    // Told of every wake after the count has moved; a fake clock uses it to learn that one of
    // its sleepers has been woken. Called outside the wakeup's own lock.
    class Listener {
      public:
        virtual ~Listener() = default;
        virtual void Woken() = 0;
    };

    Wakeup() = default;
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    void Wake() const;
    uint64_t Count() const { return count_.load(); }
    // Waits in real time until the count differs from `seen` or `limit` has passed; true when
    // woken (at once when the count had already moved).
    bool WaitFor(uint64_t seen, std::chrono::microseconds limit) const;

    void AddListener(std::shared_ptr<Listener> listener) const;
    void RemoveListener(const Listener* listener) const;

  private:
    // The count is also the word that sleepers wait on in the kernel (a futex), so a wait and a
    // wake cost one system call each and a wake with nobody asleep none; no lock is involved.
    mutable std::atomic<uint32_t> count_{0};
    mutable std::atomic<uint32_t> sleepers_{0};
    mutable std::atomic<uint32_t> listenerCount_{0};
    mutable std::mutex listenersMutex_;
    mutable std::vector<std::shared_ptr<Listener>> listeners_;
};

class Clock {
  public:
    virtual ~Clock() = default;
    // A 32-bit millisecond tick count that wraps; compare ticks only by unsigned difference.
    virtual uint32_t TickCount() = 0;
    virtual void Sleep(uint32_t ms) = 0;
    // Gives the processor to another thread (a zero-length sleep on a fake clock).
    virtual void Yield() = 0;
    // Sleeps `ms`, or less: ends as soon as `wake` has been woken since it showed `seen` (at
    // once when that has already happened). True when woken. A clock that cannot be woken
    // sleeps the whole time and then tells whether a wake came meanwhile.
    virtual bool SleepUnlessWoken(const Wakeup& wake, uint64_t seen, uint32_t ms);
};

// The steady clock of the machine.
Clock& SystemClock();

// Milliseconds from `since` to `now`, correct across the wrap of the tick count.
inline uint32_t ElapsedMs(uint32_t since, uint32_t now) {
    return now - since;
}

// A request to stop, shared by whoever waits on the owner's behalf: a flag that the owner sets
// and the waits look at, and a wakeup that ends their sleeps at once. It reads and writes like
// the 32-bit flag it replaces (`cancel = 1`, `cancel.load()`); setting any non-zero value wakes
// every wait on it. Others may wake the same waits for their own news through wakeup().
class CancelSignal {
  public:
    explicit CancelSignal(int32_t value = 0) : flag_(value) {}
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;

    void store(int32_t value) {
        flag_.store(value);
        if (value != 0) {
            wakeup_.Wake();
        }
    }
    int32_t load() const { return flag_.load(); }
    CancelSignal& operator=(int32_t value) {
        store(value);
        return *this;
    }
    operator int32_t() const { return load(); }  // NOLINT: reads like the flag it replaces

    const Wakeup& wakeup() const { return wakeup_; }

  private:
    std::atomic<int32_t> flag_;
    Wakeup wakeup_;
};

// Sleeps `ms` on `clock` unless `cancel` is (or becomes) set; false on a cancel. The whole
// length is counted from the clock's ticks, so early wakes for other news do not stretch it.
bool SleepUnlessCancelled(Clock& clock, const CancelSignal& cancel, uint32_t ms);

}  // namespace glyphon
