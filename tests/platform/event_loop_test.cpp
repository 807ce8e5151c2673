// SPDX-License-Identifier: Apache-2.0
// The event loop's strands: timers in deadline order, a reader and a writer on one descriptor,
// wakes from another thread, strands that start strands, and a loop destroyed under waits.
#include "platform/event_loop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace glyphon {
namespace {

using Steady = std::chrono::steady_clock;

// Waits up to 10 s for `done`; the loop's work is real time, but never that long.
template <typename Condition>
bool Eventually(Condition done) {
    const auto limit = Steady::now() + std::chrono::seconds(10);
    while (!done()) {
        if (Steady::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class SocketPair {
  public:
    SocketPair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds_); }
    ~SocketPair() {
        for (const int fd : fds_) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
    int near() const { return fds_[0]; }
    int far() const { return fds_[1]; }
    void CloseFar() {
        close(fds_[1]);
        fds_[1] = -1;
    }

  private:
    int fds_[2] = {-1, -1};
};

// Records what strands did, in the order they did it.
class Journal {
  public:
    void Add(const std::string& entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(entry);
    }
    std::vector<std::string> Entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::size_t Size() const { return Entries().size(); }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

Task<void> SleepThenNote(Waits& waits, uint32_t ms, Journal& journal, std::string name) {
    const uint32_t start = waits.TickCount();
    co_await waits.Sleep(ms);
    const uint32_t slept = ElapsedMs(start, waits.TickCount());
    journal.Add(name + (slept >= ms ? "" : " early"));
}

TEST(EventLoopTest, SleepsEndInTheOrderOfTheirDeadlinesAndNeverEarly) {
    EventLoop loop;
    ASSERT_TRUE(loop.Started());
    Journal journal;
    // Started out of order, ending in order; a zero sleep does not wait at all.
    const std::pair<uint32_t, std::string> sleeps[] = {
        {60, "c"}, {20, "a"}, {0, "zero"}, {40, "b"}, {80, "d"}};
    for (const auto& [ms, name] : sleeps) {
        loop.Spawn([&, ms = ms, name = name](Waits& waits) {
            return SleepThenNote(waits, ms, journal, name);
        });
    }
    ASSERT_TRUE(Eventually([&] { return journal.Size() == 5; }));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"zero", "a", "b", "c", "d"}));
    ASSERT_TRUE(Eventually([&] { return loop.StrandCount() == 0; }));
}

Task<void> WaitAndNote(Waits& waits, int fd, short events, int ms, Journal& journal,
                       std::string name) {
    const int ready = co_await waits.WaitFor(fd, events, ms);
    journal.Add(name + "=" + std::to_string(ready));
}

TEST(EventLoopTest, AReaderAndAWriterOnOneDescriptorEachGetTheirOwnReadiness) {
    EventLoop loop;
    SocketPair pair;
    Journal journal;
    // The reader waits (nothing to read yet); the writer finds room at once.
    loop.Spawn([&](Waits& waits) {
        return WaitAndNote(waits, pair.near(), POLLIN, 60000, journal, "reader");
    });
    ASSERT_TRUE(Eventually([&] { return loop.StrandCount() == 1; }));
    loop.Spawn([&](Waits& waits) {
        return WaitAndNote(waits, pair.near(), POLLOUT, 60000, journal, "writer");
    });
    ASSERT_TRUE(Eventually([&] { return journal.Size() == 1; }));
    EXPECT_EQ(journal.Entries()[0], "writer=" + std::to_string(POLLOUT));
    // Data from the far end wakes the reader.
    ASSERT_EQ(write(pair.far(), "x", 1), 1);
    ASSERT_TRUE(Eventually([&] { return journal.Size() == 2; }));
    EXPECT_EQ(journal.Entries()[1], "reader=" + std::to_string(POLLIN));
}

TEST(EventLoopTest, TimeUpAndHangUpEndDescriptorWaits) {
    EventLoop loop;
    SocketPair quiet;
    SocketPair closing;
    Journal journal;
    loop.Spawn([&](Waits& waits) {
        return WaitAndNote(waits, quiet.near(), POLLIN, 30, journal, "quiet");
    });
    loop.Spawn([&](Waits& waits) {
        return WaitAndNote(waits, closing.near(), POLLIN, 60000, journal, "closing");
    });
    ASSERT_TRUE(Eventually([&] { return journal.Size() == 1; }));
    EXPECT_EQ(journal.Entries()[0], "quiet=0");  // nothing came within its time
    closing.CloseFar();
    ASSERT_TRUE(Eventually([&] { return journal.Size() == 2; }));
    const std::string entry = journal.Entries()[1];
    ASSERT_EQ(entry.rfind("closing=", 0), 0u);
    const int events = std::stoi(entry.substr(8));
    EXPECT_NE(events & (POLLIN | POLLHUP), 0) << events;
}

Task<void> SleepUnlessWokenAndNote(Waits& waits, const Wakeup& wake, Journal& journal) {
    const uint64_t seen = wake.Count();
    const bool woken = co_await waits.SleepUnlessWoken(wake, seen, 60000);
    journal.Add(woken ? "woken" : "slept");
}

TEST(EventLoopTest, AWakeFromAnotherThreadEndsTheWaitOfTheStrandItIsPostedTo) {
    EventLoop loop;
    Wakeup wake;
    Journal journal;
    const uint64_t id =
        loop.Spawn([&](Waits& waits) { return SleepUnlessWokenAndNote(waits, wake, journal); });
    ASSERT_TRUE(Eventually([&] { return loop.StrandCount() == 1; }));
    // A post without a wake ends nothing; an unknown id is ignored.
    loop.Post(id);
    loop.Post(id + 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(journal.Size(), 0u);
    wake.Wake();
    loop.Post(id);
    ASSERT_TRUE(Eventually([&] { return journal.Size() == 1; }));
    EXPECT_EQ(journal.Entries()[0], "woken");
}

Task<void> StartAnother(EventLoop& loop, Waits& waits, Journal& journal) {
    loop.Spawn([&](Waits& inner) { return SleepThenNote(inner, 1, journal, "inner"); });
    co_await waits.Sleep(5);
    journal.Add("outer");
}

TEST(EventLoopTest, AStrandCanStartAnotherOnItsLoop) {
    EventLoop loop;
    Journal journal;
    loop.Spawn([&](Waits& waits) { return StartAnother(loop, waits, journal); });
    ASSERT_TRUE(Eventually([&] { return journal.Size() == 2; }));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"inner", "outer"}));
}

TEST(EventLoopTest, ALoopDestroyedUnderWaitsLeavesNothingBehind) {
    SocketPair pair;
    Journal journal;
    {
        EventLoop loop;
        for (int i = 0; i < 100; ++i) {
            loop.Spawn([&](Waits& waits) {
                return WaitAndNote(waits, pair.near(), POLLIN, 60000, journal, "never");
            });
            loop.Spawn([&](Waits& waits) { return SleepThenNote(waits, 60000, journal, "never"); });
        }
        ASSERT_TRUE(Eventually([&] { return loop.StrandCount() == 200; }));
    }
    EXPECT_EQ(journal.Size(), 0u);  // nothing resumed; the frames went with the loop
}

TEST(EventLoopTest, AFasterClockShortensSleepsButNotDescriptorWaits) {
    EventLoop loop(1000);
    SocketPair pair;
    Journal journal;
    // 60 s of the strands' clock pass in 60 ms; the 20 s descriptor wait stays 20 s, so the
    // sleep ends first although it started later.
    loop.Spawn([&](Waits& waits) {
        return WaitAndNote(waits, pair.near(), POLLIN, 20000, journal, "read");
    });
    loop.Spawn([&](Waits& waits) { return SleepThenNote(waits, 60000, journal, "minute"); });
    ASSERT_TRUE(Eventually([&] { return journal.Size() == 1; }));
    EXPECT_EQ(journal.Entries()[0], "minute");  // and its own ticks saw the whole minute pass
}

}  // namespace
}  // namespace glyphon
