// SPDX-License-Identifier: Apache-2.0
// One thread that serves the waits of many coroutines (strands) at once: descriptors through
// one epoll set, sleeps through one timer queue, wakeups through a queue of posted strand ids.
// A strand is a task started on the loop with waits of its own; it never blocks the thread, it
// suspends in those waits and the loop resumes it when one ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/task.h"
#include "platform/waits.h"

namespace glyphon {

class EventLoop {
  public:
    // Starts the loop's thread. `started` false when the thread or its epoll set could not be
    // made; the loop then runs nothing. The strands' clock runs `speedUp` times faster than
    // the machine's (benchmarks and tests shorten the protocol's waits of seconds with it): its
    // ticks advance that much faster and its sleeps last that much less; a wait on a descriptor
    // keeps its real length, as a blocking one does on such a clock (platform/scaled_clock.h).
    explicit EventLoop(uint32_t speedUp = 1);
    // Stops the thread; strands still running are destroyed without being resumed.
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    bool Started() const { return started_; }

    // Starts `make(waits)` on the loop thread with the waits of a new strand and returns the
    // strand's id, also stored in `*id` (when given) before the strand can run. From any
    // thread; the task is made here and started there.
    uint64_t Spawn(const std::function<Task<void>(Waits&)>& make,
                   std::atomic<uint64_t>* id = nullptr);
    // Tells strand `id` that a wakeup may have moved: its wait on one ends if it has. From any
    // thread; an id whose strand has ended is ignored.
    void Post(uint64_t id);
    // How many strands are running or about to start.
    std::size_t StrandCount() const { return strandCount_.load(); }

  private:
    class Strand;
    friend class Strand;
    // Who waits on a descriptor: at most one reader and one writer (a strand each).
    struct FdWatch {
        Strand* reader = nullptr;
        Strand* writer = nullptr;
    };

    void Run();
    void TakeQueued();
    void Start(std::unique_ptr<Strand> strand);
    void Resume(Strand& strand, int outcome);
    // Forgets a strand whose task has ended; its frame goes with it.
    void LeaveIfEnded(Strand& strand);
    // Runs `push` on the queues of other threads' news and wakes the loop if they were empty.
    template <typename Push>
    void Enqueue(Push push);
    void Nudge();
    void DeliverWakes(std::vector<uint64_t>& ids);
    void Dispatch(int fd, uint32_t events);
    void FireTimers();
    void Arm(int fd);
    void Watch(int fd, short events, Strand& strand);
    void Unwatch(int fd, const Strand& strand);
    Strand* Find(uint64_t id);
    // The timers: a heap of the strands whose wait has a deadline, earliest first; each strand
    // knows its place, so that a wait ended otherwise leaves at once.
    void AddTimer(Strand& strand, uint64_t deadlineUs);
    void RemoveTimer(Strand& strand);
    void SiftUp(std::size_t at);
    void SiftDown(std::size_t at);
    void Place(std::size_t at, Strand* strand);
    static uint64_t NowUs();
    // The real microseconds that `ms` of the strands' clock last.
    uint64_t RealUs(int ms) const { return static_cast<uint64_t>(ms) * 1000 / speedUp_; }
    uint32_t TickCount() const;

    const uint32_t speedUp_;
    int epoll_ = -1;
    int event_ = -1;  // eventfd: news from other threads
    bool started_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> nextId_{1};
    std::atomic<std::size_t> strandCount_{0};

    std::mutex queueMutex_;  // guards the two queues below
    std::vector<std::unique_ptr<Strand>> queuedStarts_;
    std::vector<uint64_t> queuedWakes_;

    // The loop thread's own state.
    std::unordered_map<uint64_t, std::unique_ptr<Strand>> strands_;
    std::vector<std::unique_ptr<Strand>> localStarts_;
    std::vector<uint64_t> localWakes_;
    std::vector<Strand*> timers_;
    std::unordered_map<int, FdWatch> watches_;
    std::thread thread_;
};

}  // namespace glyphon
