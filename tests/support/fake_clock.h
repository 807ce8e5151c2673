// SPDX-License-Identifier: Apache-2.0
// Virtual time for code that waits through the Clock seam.
//
// Threads take part in the clock: those started through Threads(), and any thread that calls
// Register(). A sleeping thread blocks until virtual time reaches its wake time; virtual time
// stands still while any participant is awake and jumps straight to the earliest wake time once
// every participant sleeps. A thread that sleeps without being registered takes part for the
// length of that sleep. So seconds of protocol waits pass in microseconds, and the order of
// events follows virtual time rather than the machine's speed: work between two sleeps costs no
// virtual time at all.
//
// A sleep that a Wakeup may end (SleepUnlessWoken) ends at the virtual moment of the wake: from
// the wake on, its thread counts as awake, so no virtual time passes until it runs again.
//
// Every participant must wait only through the clock (or briefly, e.g. joining a thread that
// is already finishing): a participant blocked elsewhere stops time for everyone, and the clock
// aborts the test program after a long real-time stall rather than hang.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/thread_starter.h"

namespace glyphon::test {

class FakeClock final : public Clock {
  public:
    // `startTick` is what TickCount() returns at first; set it near 0xFFFFFFFF to cross the wrap.
    explicit FakeClock(uint32_t startTick = 0);
    ~FakeClock() override;
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    uint32_t TickCount() override;
    void Sleep(uint32_t ms) override;
    // Lets virtual time move on by a millisecond, so that a loop that yields until a deadline
    // still ends.
    void Yield() override;
    bool SleepUnlessWoken(const Wakeup& wake, uint64_t seen, uint32_t ms) override;

    // Virtual milliseconds since construction; never wraps.
    uint64_t Now() const;

    // The calling thread takes part in the clock until Unregister().
    void Register();
    void Unregister();

    // Runs `action` once virtual time reaches `when` (in Now() terms), before any sleeper due at
    // that moment wakes. It runs under the clock's lock on whichever thread moved time on, so it
    // must be short and must not call the clock (setting an atomic flag is the intended use).
    void At(uint64_t when, std::function<void()> action);

    // Called on every Sleep(), on the sleeping thread, before it sleeps. Set before any thread
    // runs.
    void SetSleepHook(std::function<void()> hook) { sleepHook_ = std::move(hook); }

    // Starts threads that take part in the clock from before they exist until their body ends.
    ThreadStarter& Threads() { return starter_; }
    // The `number`-th start through Threads() (counting from 1) fails; 0 makes none fail.
    void FailThreadStart(int number);
    // How many starts were asked for through Threads(), failed ones included.
    int ThreadStartsAsked() const;

  private:
    class Starter final : public ThreadStarter {
      public:
        explicit Starter(FakeClock& clock) : clock_(clock) {}
        bool Start(std::thread& thread, std::function<void()> body) override;

      private:
        FakeClock& clock_;
    };

    // Learns of wakes for the clock's sleepers; one for the clock, added to each Wakeup for
    // the length of a sleep on it.
    class WakeListener final : public Wakeup::Listener {
      public:
        explicit WakeListener(FakeClock& clock) : clock_(clock) {}
        void Woken() override;

      private:
        FakeClock& clock_;
    };
    // A sleep that a wake may end early.
    struct WakeableSleep {
        const Wakeup* wake;
        uint64_t seen;
        std::multiset<uint64_t>::iterator entry;
    };

    // The sleep of Sleep and SleepUnlessWoken; `wake` may be null. True when woken.
    bool SleepFor(uint32_t ms, const Wakeup* wake, uint64_t seen);
    // Moves the wake time of every sleeper whose wake has come to now, so it counts as awake.
    // Caller holds mutex_.
    void NoteWakes();
    // Moves time on while every participant sleeps. Caller holds mutex_.
    void AdvanceWhileAllAsleep();
    std::size_t AsleepCount() const;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    uint64_t now_ = 0;
    uint32_t startTick_;
    std::size_t participants_ = 0;
    std::multiset<uint64_t> wakeTimes_;
    std::multimap<uint64_t, std::function<void()>> actions_;
    std::vector<WakeableSleep*> wakeable_;
    std::shared_ptr<WakeListener> listener_ = std::make_shared<WakeListener>(*this);
    std::function<void()> sleepHook_;
    Starter starter_{*this};
    int failStartNumber_ = 0;
    int startsAsked_ = 0;
};

}  // namespace glyphon::test
