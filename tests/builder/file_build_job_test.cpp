// SPDX-License-Identifier: Apache-2.0
#include "builder/file_build_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "builder/builder_test_util.h"
#include "support/build_probe.h"
#include "support/temp_dir.h"

namespace glyphon::test {
namespace {

using namespace std::chrono_literals;

// Polls the job as its owner does, until the status is final (or a generous limit passes).
int32_t WaitForEnd(const FileBuildJob& job) {
    // A job that never ends makes this return kResultRunning after 20 seconds, so the caller's
    // comparison fails and the test does not hang.
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (job.status.load() == kResultRunning && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(1ms);
    }
    return job.status.load();
}

// Refuses without calling the function it was given, which lets a test reach the path where Start
// itself fails.
class NoThreads final : public ThreadStarter {
  public:
    bool Start(std::thread&, std::function<void()>) override { return false; }
};

TEST(FileBuildJob, BuildsOnItsWorkerAndReportsTheWholeTotal) {
    const std::string sans = kDejaVuDir + "DejaVuSans.ttf";
    const std::string bold = kDejaVuDir + "DejaVuSans-Bold.ttf";
    if (!Exists(sans) || !Exists(bold)) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    TempDir dir;
    const int64_t total =
        static_cast<int64_t>(ReadWholeFile(sans).size() * 2 + ReadWholeFile(bold).size());
    FileBuildJob job(32);
    EXPECT_EQ(job.slotCount, 25);
    ASSERT_TRUE(job.Start(dir.File("out.zef"), SlotList({{1, sans}, {2, bold}, {25, sans}})));
    // The first build may still be running here or may have ended; the refusal must not depend on
    // which, and it must not create other.zef.
    EXPECT_FALSE(job.Start(dir.File("other.zef"), SlotList({}))) << "a job runs once";

    EXPECT_EQ(WaitForEnd(job), kResultCompleted);
    EXPECT_EQ(job.bytesWritten.load(), total);
    EXPECT_EQ(job.cancelRequested.load(), 0);
    const std::string file = ReadWholeFile(dir.File("out.zef"));
    EXPECT_EQ(file.size() % 32768, 0u);
    // Slot 25 comes last, so its font starts after the 100-byte offset table, the first copy of
    // the sans font and the bold font: 100 plus the total, less one sans font.
    EXPECT_EQ(TableEntry(file, 25), 100 + total - ReadWholeFile(sans).size());
    EXPECT_FALSE(Exists(dir.File("other.zef")));
}

TEST(FileBuildJob, OwnerCancelsWhileFontsAreCopied) {
    TempDir dir;
    const std::string earlier = dir.Write("out.zef", "earlier");
    FileBuildJob job(1);
    // The observer gets slots counted from 0, so -1 means none yet and index 1 is slot 2.
    std::atomic<int32_t> reachedSlot{-1};
    std::atomic<int32_t> cancelSeen{0};
    // The worker waits at slot 2 until the owner (this thread) has asked for the cancel.
    const BuildObserver observer{[&](int32_t slot) {
        reachedSlot.store(slot);
        if (slot == 1) {
            while (job.cancelRequested.load() == 0) {
                std::this_thread::sleep_for(1ms);
            }
            cancelSeen.store(1);
        }
    }};
    FileBuildJobProbe::Observe(job, observer);
    ASSERT_TRUE(job.Start(earlier, SlotList({{1, dir.Write("a.ttf", MadeUpFont(1000, 1))},
                                             {2, dir.Write("b.ttf", MadeUpFont(2000, 2))},
                                             {3, dir.Write("c.ttf", MadeUpFont(4000, 3))}})));
    // Together with the observer's wait this fixes the order: the cancel is set only once the
    // worker is at slot 2, and the worker goes on only once it is set.
    while (reachedSlot.load() < 1) {
        std::this_thread::sleep_for(1ms);
    }
    job.cancelRequested.store(1);

    // A cancelled build has no status of its own. It ends as completed, and the owner tells it
    // apart by the cancelRequested flag it set itself.
    EXPECT_EQ(WaitForEnd(job), kResultCompleted);
    EXPECT_EQ(cancelSeen.load(), 1);
    EXPECT_EQ(job.bytesWritten.load(), 3000) << "slot 2 finishes, slot 3 is never copied";
    EXPECT_EQ(ReadWholeFile(earlier), "earlier");
    EXPECT_EQ(Listing(dir.path()).size(), 4u) << "a temporary file was left behind";
}

// Endings decided without a file: each must still reach a non-zero status and finished = 1.
TEST(FileBuildJob, EndsWithAStatusWhenNothingCanBeBuilt) {
    TempDir dir;
    const std::string earlier = dir.Write("out.zef", "earlier");
    NoThreads noThreads;
    // The field started is what Start returns. Only the refused thread makes it false; in the
    // other cases Start succeeds and the failure arrives through the status.
    struct Case {
        const char* name;
        int32_t unitKB;
        ThreadStarter* threads;
        std::vector<std::string> slots;
        bool started;
        int32_t status;
    } cases[] = {
        {"thread cannot start", 1, &noThreads, SlotList({}), false, kResultSystemFailure},
        {"unit below 1", 0, &SystemThreads(), SlotList({}), true, kResultSystemFailure},
        {"slot list of 3", 1, &SystemThreads(), {"", "", ""}, true, kResultSystemFailure},
        {"missing font", 1, &SystemThreads(), SlotList({{4, dir.File("gone.ttf")}}), true,
         kResultFontFileError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileBuildJob job(c.unitKB, *c.threads);
        EXPECT_EQ(job.Start(earlier, c.slots), c.started);
        EXPECT_EQ(WaitForEnd(job), c.status);
        // The final status may be visible before finished is set, so finished gets a wait of its
        // own.
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (job.finished.load() == 0 && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(job.finished.load(), 1);
        EXPECT_EQ(ReadWholeFile(earlier), "earlier");
    }
    EXPECT_EQ(Listing(dir.path()).size(), 1u);
}

// Destroying the record right after Start waits for the worker instead of leaving it with a
// dangling record (the sanitizers would report it).
TEST(FileBuildJob, DestructorWaitsForTheWorker) {
    TempDir dir;
    // The counter and the observer are declared outside the inner block so that they outlive the
    // job, whose worker uses both. The observer's delay makes it likely that the worker is still
    // busy when the block ends.
    std::atomic<int32_t> copies{0};
    const BuildObserver observer{[&copies](int32_t) {
        std::this_thread::sleep_for(20ms);
        copies.fetch_add(1);
    }};
    {
        auto job = std::make_unique<FileBuildJob>(1);
        FileBuildJobProbe::Observe(*job, observer);
        ASSERT_TRUE(job->Start(dir.File("out.zef"),
                               SlotList({{1, dir.Write("a.ttf", MadeUpFont(100, 1))},
                                         {2, dir.Write("b.ttf", MadeUpFont(100, 2))}})));
    }
    // Both fonts were copied, so the destructor lets the build run to its end and does not cancel
    // it.
    EXPECT_EQ(copies.load(), 2);
    // The table and two fonts take 100 + 100 + 100 = 300 bytes, filled up to one block of 1 KB.
    EXPECT_EQ(ReadWholeFile(dir.File("out.zef")).size(), 1024u);
}

}  // namespace
}  // namespace glyphon::test
