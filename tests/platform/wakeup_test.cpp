// SPDX-License-Identifier: Apache-2.0
// The wakeup that ends the protocol's waits early, in real time: a wake is never lost, whether it
// comes before, during or between waits, and every sleeper and listener learns of it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace glyphon::test {
namespace {

using namespace std::chrono_literals;

// Longer than any wait below should ever last: reaching it means a wake was lost.
constexpr auto kNever = std::chrono::microseconds(60s);

TEST(WakeupTest, AWakeBeforeTheWaitEndsItAtOnce) {
    Wakeup wake;
    const uint64_t seen = wake.Count();
    wake.Wake();
    EXPECT_NE(wake.Count(), seen);
    EXPECT_TRUE(wake.WaitFor(seen, kNever));
}

TEST(WakeupTest, AWaitWithoutAWakeRunsOutAndSaysSo) {
    Wakeup wake;
    const uint64_t seen = wake.Count();
    EXPECT_FALSE(wake.WaitFor(seen, std::chrono::microseconds(20ms)));
    EXPECT_FALSE(wake.WaitFor(seen, std::chrono::microseconds(0)));
}

TEST(WakeupTest, EverySleeperIsWokenByOneWake) {
    Wakeup wake;
    const uint64_t seen = wake.Count();
    std::atomic<int> woken{0};
    std::vector<std::thread> sleepers;
    for (int i = 0; i < 8; ++i) {
        sleepers.emplace_back([&] {
            if (wake.WaitFor(seen, kNever)) {
                ++woken;
            }
        });
    }
    std::this_thread::sleep_for(10ms);  // most of them asleep by now; the rest see the count
    wake.Wake();
    for (std::thread& sleeper : sleepers) {
        sleeper.join();
    }
    EXPECT_EQ(woken.load(), 8);
}

// A waker and a sleeper in lockstep many times over: a wake that falls between the sleeper's
// look at the count and its sleep would leave it waiting for kNever.
TEST(WakeupTest, NoWakeIsLostBetweenTheLookAndTheSleep) {
    Wakeup wake;
    std::atomic<uint64_t> handled{0};
    constexpr uint64_t kRounds = 20000;
    const uint64_t first = wake.Count();  // before the first wake can come
    std::thread sleeper([&] {
        uint64_t seen = first;
        while (handled.load() < kRounds) {
            if (!wake.WaitFor(seen, kNever)) {
                ADD_FAILURE() << "a wake was lost after " << handled.load() << " rounds";
                handled = kRounds;  // lets the waker finish
                return;
            }
            seen = wake.Count();
            ++handled;
        }
    });
    for (uint64_t round = 0; round < kRounds; ++round) {
        while (handled.load() < round) {
            std::this_thread::yield();
        }
        wake.Wake();
    }
    sleeper.join();
    EXPECT_EQ(handled.load(), kRounds);
}

TEST(WakeupTest, ListenersAreToldUntilRemoved) {
    struct Counter final : Wakeup::Listener {
        std::atomic<int> told{0};
        void Woken() override { ++told; }
    };
    Wakeup wake;
    auto counter = std::make_shared<Counter>();
    wake.AddListener(counter);
    wake.Wake();
    wake.Wake();
    wake.RemoveListener(counter.get());
    wake.Wake();
    EXPECT_EQ(counter->told.load(), 2);
}

TEST(WakeupTest, ACancelWakesASleepOnTheClock) {
    CancelSignal cancel;
    std::thread owner([&] {
        std::this_thread::sleep_for(10ms);
        cancel = 1;
    });
    // Ends at the cancel, not after the minute.
    EXPECT_FALSE(SleepUnlessCancelled(SystemClock(), cancel, 60000));
    owner.join();
}

}  // namespace
}  // namespace glyphon::test
