// SPDX-License-Identifier: Apache-2.0
// The fake clock the session tests stand on: time moves only when every participant sleeps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "support/fake_clock.h"

namespace glyphon::test {
namespace {

TEST(FakeClockTest, LoneSleeperJumpsAtOnce) {
    FakeClock clock(100);
    clock.Sleep(10000);
    EXPECT_EQ(clock.Now(), 10000u);
    EXPECT_EQ(clock.TickCount(), 10100u);
    clock.Sleep(0);
    EXPECT_EQ(clock.Now(), 10000u);
}

TEST(FakeClockTest, TickCountWraps) {
    FakeClock clock(0xFFFFFFFFu - 5);
    clock.Sleep(10);
    EXPECT_EQ(clock.TickCount(), 4u);
    EXPECT_EQ(clock.Now(), 10u);
}

// Two threads interleave in the order of their wake times, whatever the machine's speed.
TEST(FakeClockTest, ThreadsWakeInVirtualTimeOrder) {
    FakeClock clock;
    std::mutex mutex;
    std::vector<std::pair<int, uint64_t>> order;
    auto note = [&](int who) {
        std::lock_guard lock(mutex);
        order.emplace_back(who, clock.Now());
    };
    std::thread a;
    std::thread b;
    clock.Register();  // hold time until both threads run
    ASSERT_TRUE(clock.Threads().Start(a, [&] {
        for (int i = 0; i < 3; ++i) {
            clock.Sleep(300);
            note(1);
        }
    }));
    ASSERT_TRUE(clock.Threads().Start(b, [&] {
        for (int i = 0; i < 2; ++i) {
            clock.Sleep(500);
            note(2);
        }
    }));
    clock.Unregister();
    a.join();
    b.join();
    const std::vector<std::pair<int, uint64_t>> expected{
        {1, 300}, {2, 500}, {1, 600}, {1, 900}, {2, 1000}};
    EXPECT_EQ(order, expected);
}

// A registered thread that is awake holds time still.
TEST(FakeClockTest, AwakeParticipantHoldsTime) {
    FakeClock clock;
    std::atomic<bool> slept{false};
    std::thread sleeper;
    clock.Register();
    ASSERT_TRUE(clock.Threads().Start(sleeper, [&] {
        clock.Sleep(1000);
        slept = true;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(slept.load());
    EXPECT_EQ(clock.Now(), 0u);
    clock.Unregister();
    sleeper.join();
    EXPECT_TRUE(slept.load());
    EXPECT_EQ(clock.Now(), 1000u);
}

// A sleep that a wakeup may end ends at the virtual moment of the wake, whoever wakes it, and
// time then goes on for the others; without a wake it lasts its whole length.
TEST(FakeClockTest, AWakeEndsAWakeableSleepAtItsOwnMoment) {
    struct Case {
        const char* name;
        // How the wake comes: 0 none, 1 an At() action, 2 another participant's Wake() after
        // its own sleep, 3 before the sleep begins.
        int how;
        uint64_t wakeAt;
        bool woken;
        uint64_t endsAt;
    };
    const Case cases[] = {
        {"NoWake", 0, 0, false, 10000},
        {"ByAnAction", 1, 1234, true, 1234},
        {"ByAnotherThread", 2, 377, true, 377},
        {"BeforeTheSleep", 3, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        Wakeup wake;
        const uint64_t seen = wake.Count();
        if (c.how == 1) {
            clock.At(c.wakeAt, [&] { wake.Wake(); });
        } else if (c.how == 3) {
            wake.Wake();
        }
        std::atomic<bool> woken{false};
        std::atomic<uint64_t> endedAt{0};
        std::thread sleeper;
        std::thread other;
        clock.Register();  // hold time until both threads run
        ASSERT_TRUE(clock.Threads().Start(sleeper, [&] {
            woken = clock.SleepUnlessWoken(wake, seen, 10000);
            endedAt = clock.Now();
        }));
        ASSERT_TRUE(clock.Threads().Start(other, [&] {
            clock.Sleep(c.how == 2 ? static_cast<uint32_t>(c.wakeAt) : 1);
            if (c.how == 2) {
                wake.Wake();
            }
            clock.Sleep(20000);  // time goes on for a sleeper that is not woken
        }));
        clock.Unregister();
        sleeper.join();
        other.join();
        EXPECT_EQ(woken.load(), c.woken);
        EXPECT_EQ(endedAt.load(), c.endsAt);
    }
}

// An awake participant's wake, as an owner's cancel, ends the sleep with no time passing.
TEST(FakeClockTest, AWakeFromAnAwakeParticipantTakesNoTime) {
    FakeClock clock;
    CancelSignal cancel;
    std::atomic<bool> slept{false};
    std::thread sleeper;
    clock.Register();
    ASSERT_TRUE(clock.Threads().Start(sleeper, [&] {
        EXPECT_FALSE(SleepUnlessCancelled(clock, cancel, 5000));
        slept = true;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(slept.load());
    cancel = 1;
    sleeper.join();  // time stands still: only the wake can have ended the sleep
    clock.Unregister();
    EXPECT_TRUE(slept.load());
    EXPECT_EQ(clock.Now(), 0u);
}

TEST(FakeClockTest, ActionRunsBeforeSleepersDueAtTheSameTime) {
    FakeClock clock;
    std::atomic<int> flag{0};
    clock.At(500, [&] { flag = 1; });
    clock.Sleep(500);
    EXPECT_EQ(flag.load(), 1);
    clock.At(100, [&] { flag = 2; });  // already past: runs at once
    EXPECT_EQ(flag.load(), 2);
}

TEST(FakeClockTest, ThreadStartCanFail) {
    FakeClock clock;
    clock.FailThreadStart(2);
    std::thread first;
    std::thread second;
    EXPECT_TRUE(clock.Threads().Start(first, [&] { clock.Sleep(100); }));
    EXPECT_FALSE(clock.Threads().Start(second, [] {}));
    EXPECT_FALSE(second.joinable());
    first.join();
    EXPECT_EQ(clock.ThreadStartsAsked(), 2);
    clock.Sleep(50);  // the failed start left no participant behind to hold time
    EXPECT_EQ(clock.Now(), 150u);
}

}  // namespace
}  // namespace glyphon::test
