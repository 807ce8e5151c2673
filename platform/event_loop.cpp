// SPDX-License-Identifier: Apache-2.0
#include "platform/event_loop.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

namespace glyphon {
namespace {

// Runs coroutines on one thread and turns each of their waits into a record that the thread can
// end. A strand notes its handle, deadline, descriptor and wakeup, then suspends; Run sleeps in
// epoll_wait until an event, a nudge or the earliest deadline, and Resume clears the record before
// it continues the coroutine. Strands, timers and watches belong to the loop thread and have no
// lock, while other threads hand over work through two queues under `queueMutex_` and an eventfd.
// `currentLoop` tells the cases apart, so Spawn and Post called by a strand need neither lock nor
// nudge.
thread_local EventLoop* currentLoop = nullptr;

constexpr int kEventsPerTurn = 256;
constexpr std::size_t kNoTimer = SIZE_MAX;

// WaitFor returns either poll's own bits or those from Dispatch, so both must mean the same to its
// caller.
static_assert(EPOLLIN == POLLIN && EPOLLOUT == POLLOUT && EPOLLERR == POLLERR &&
                  EPOLLHUP == POLLHUP,
              "epoll and poll name readiness with the same bits");

}  // namespace

// A task on the loop and its waits: at most one wait at a time is pending, since the task runs
// on one line. Ending a wait takes it off the timers and the descriptor it watched, so nothing
// left over from it can end a later one.
class EventLoop::Strand final : public Waits {
  public:
    Strand(EventLoop& loop, uint64_t id) : loop_(loop), id_(id) {}

    uint32_t TickCount() override { return loop_.TickCount(); }

    Task<void> Sleep(uint32_t ms) override {
        if (ms > 0) {
            co_await Suspend(-1, 0, Clamped(ms), nullptr, 0);
        }
    }

    Task<void> Yield() override { co_return; }

    Task<bool> SleepUnlessWoken(const Wakeup& wake, uint64_t seen, uint32_t ms) override {
        if (wake.Count() == seen && ms > 0) {
            co_await Suspend(-1, 0, Clamped(ms), &wake, seen);
        }
        // A timeout and a wake both resume with 0, so the count itself tells them apart.
        co_return wake.Count() != seen;
    }

    Task<int> WaitFor(int fd, short events, int ms, const Wakeup* wake, uint64_t seen) override {
        if (wake != nullptr && wake->Count() != seen) {
            co_return 0;
        }
        // A descriptor that is ready already (a socket with room, most of the time) needs no
        // turn of the loop.
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, 0);
        // Ready bits, or -1 from a failed poll, go back at once. A negative `ms` goes on to wait
        // with no deadline, since no timer is set for it.
        if (ready != 0 || ms == 0) {
            co_return ready > 0 ? entry.revents : ready;
        }
        co_return co_await Suspend(fd, events, ms, wake, seen);
    }

    uint64_t id() const { return id_; }
    Task<void> task{nullptr};

    // The pending wait, seen by the loop.
    std::coroutine_handle<> waiter;
    uint64_t deadlineUs = 0;
    // The strand's place in the loop's heap, or kNoTimer while no deadline is pending; Place keeps
    // it current.
    std::size_t timerIndex = kNoTimer;
    int fd = -1;
    const Wakeup* wake = nullptr;
    uint64_t seen = 0;
    int outcome = 0;

  private:
    struct Suspension {
        Strand& strand;
        int fd;
        short events;
        int ms;
        const Wakeup* wake;
        uint64_t seen;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) {
            strand.waiter = handle;
            strand.fd = fd;
            strand.wake = wake;
            strand.seen = seen;
            strand.outcome = 0;
            if (ms >= 0) {
                // Sleeps run on the strands' clock; a descriptor wait keeps its real length,
                // as a blocking wait on a fast clock does.
                const uint64_t realUs =
                    fd >= 0 ? static_cast<uint64_t>(ms) * 1000 : strand.loop_.RealUs(ms);
                // At a speed-up of 10, Sleep(50) gets a deadline 5,000 real microseconds away, but
                // a descriptor wait of 50 ms gets the full 50,000.
                strand.loop_.AddTimer(strand, NowUs() + realUs);
            }
            if (fd >= 0) {
                strand.loop_.Watch(fd, events, strand);
            }
            // DeliverWakes drops a post that comes before the wait is recorded, so the count is
            // compared once more here. Posting the strand's own id leaves the resume to the loop,
            // once this suspension is complete.
            if (wake != nullptr && wake->Count() != seen) {
                strand.loop_.Post(strand.id_);  // moved while the wait was being set up
            }
        }
        int await_resume() const noexcept { return strand.outcome; }
    };
    // A negative wait means no deadline, so 4,294,967,295 must become INT_MAX here rather than -1.
    static int Clamped(uint32_t ms) { return static_cast<int>(std::min<uint32_t>(ms, INT_MAX)); }
    Suspension Suspend(int waitFd, short events, int ms, const Wakeup* waitWake,
                       uint64_t waitSeen) {
        return Suspension{*this, waitFd, events, ms, waitWake, waitSeen};
    }

    EventLoop& loop_;
    const uint64_t id_;
};

// A speed-up of 0 counts as 1, because RealUs divides by it. The early returns leave `started_`
// false and no thread to join.
EventLoop::EventLoop(uint32_t speedUp) : speedUp_(speedUp < 1 ? 1 : speedUp) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    event_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || event_ < 0) {
        return;
    }
    epoll_event entry{};
    entry.events = EPOLLIN;
    entry.data.fd = event_;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, event_, &entry) != 0) {
        return;
    }
    try {
        thread_ = std::thread([this] { Run(); });
        started_ = true;
    } catch (const std::system_error&) {
        started_ = false;
    }
}

EventLoop::~EventLoop() {
    // Set before the nudge, so that the loop, woken from epoll_wait, finds it when it tests its
    // condition again.
    stopping_ = true;
    Nudge();
    if (thread_.joinable()) {
        thread_.join();
    }
    // Strands never resumed again; their frames go with them.
    strands_.clear();
    localStarts_.clear();
    queuedStarts_.clear();
    // Closed after the strands are gone, since a Post made while their frames are destroyed would
    // still write to it.
    if (event_ >= 0) {
        close(event_);
    }
    if (epoll_ >= 0) {
        close(epoll_);
    }
}

uint64_t EventLoop::NowUs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

uint32_t EventLoop::TickCount() const {
    return static_cast<uint32_t>(NowUs() * speedUp_ / 1000);
}

uint64_t EventLoop::Spawn(const std::function<Task<void>(Waits&)>& make,
                          std::atomic<uint64_t>* idOut) {
    const uint64_t id = nextId_.fetch_add(1);
    if (idOut != nullptr) {
        idOut->store(id);
    }
    auto strand = std::make_unique<Strand>(*this, id);
    strand->task = make(*strand);
    // Counted before the strand is handed over, so that LeaveIfEnded on the loop thread cannot
    // subtract it first.
    strandCount_.fetch_add(1);
    if (currentLoop == this) {
        localStarts_.push_back(std::move(strand));
    } else {
        Enqueue([&] { queuedStarts_.push_back(std::move(strand)); });
    }
    return id;
}

// Only notes the id and never resumes from here, so a strand that posts runs on to its next wait
// before the loop delivers the wake.
void EventLoop::Post(uint64_t id) {
    if (currentLoop == this) {
        localWakes_.push_back(id);
    } else {
        Enqueue([&] { queuedWakes_.push_back(id); });
    }
}

template <typename Push>
void EventLoop::Enqueue(Push push) {
    bool first = false;
    {
        std::lock_guard lock(queueMutex_);
        // Tested under the same lock as the swap in TakeQueued, so a push onto empty queues is
        // sure to nudge and later pushes can rely on that nudge.
        first = queuedStarts_.empty() && queuedWakes_.empty();
        push();
    }
    if (first) {
        Nudge();  // the loop empties both queues at once: one nudge serves until then
    }
}

void EventLoop::Nudge() {
    if (event_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(event_, &one, sizeof one);
    }
}

void EventLoop::Run() {
    currentLoop = this;
    epoll_event events[kEventsPerTurn];
    std::vector<uint64_t> wakes;
    while (!stopping_.load()) {
        // Work of the loop's own making first: strands started and wakes posted by strands.
        while (!localStarts_.empty() || !localWakes_.empty()) {
            // Taken out first, because a starting strand may spawn others into `localStarts_` and
            // so change the vector during the iteration; the enclosing loop picks those up.
            auto starts = std::move(localStarts_);
            localStarts_.clear();
            for (auto& strand : starts) {
                Start(std::move(strand));
            }
            wakes.swap(localWakes_);
            DeliverWakes(wakes);
        }
        int timeoutMs = -1;
        if (!timers_.empty()) {
            const uint64_t now = NowUs();
            // The front of the heap has the earliest deadline; one that is 1,500 microseconds away
            // gives (1,500 + 999) / 1,000 = 2 ms.
            const uint64_t due = timers_.front()->deadlineUs;
            // Rounded up, so that the loop wakes at or after the earliest deadline, never
            // before it only to sleep again.
            timeoutMs =
                due <= now
                    ? 0
                    : static_cast<int>(std::min<uint64_t>((due - now + 999) / 1000, INT_MAX));
        }
        const int count = epoll_wait(epoll_, events, kEventsPerTurn, timeoutMs);
        if (count < 0 && errno != EINTR) {
            break;  // the set itself is gone: nothing more can be waited for
        }
        for (int i = 0; i < count; ++i) {
            if (events[i].data.fd == event_) {
                uint64_t drained = 0;
                // The counter is drained before the queues are taken. The other way round, a push
                // between the two steps would have its nudge drained and could lie in the queue
                // unnoticed.
                [[maybe_unused]] const ssize_t n = read(event_, &drained, sizeof drained);
                TakeQueued();
            } else {
                Dispatch(events[i].data.fd, events[i].events);
            }
        }
        // Comes after the descriptors, so that a wait whose event is in this batch gets its bits
        // even if its deadline has passed too.
        FireTimers();
    }
    currentLoop = nullptr;
}

void EventLoop::TakeQueued() {
    std::vector<std::unique_ptr<Strand>> starts;
    std::vector<uint64_t> wakes;
    {
        std::lock_guard lock(queueMutex_);
        starts.swap(queuedStarts_);
        wakes.swap(queuedWakes_);
    }
    // Starts go before wakes, so that an id posted right after its Spawn is found in `strands_`.
    // Both run outside the lock, which leaves other threads free to queue more.
    for (auto& strand : starts) {
        Start(std::move(strand));
    }
    DeliverWakes(wakes);
}

void EventLoop::Start(std::unique_ptr<Strand> strand) {
    Strand& started = *strand;
    // Only ownership moves, so `started` stays valid. The task may run to its end in this first
    // resume, hence the check after it.
    strands_.emplace(started.id(), std::move(strand));
    started.task.handle().resume();
    LeaveIfEnded(started);
}

void EventLoop::Resume(Strand& strand, int outcome) {
    const std::coroutine_handle<> waiter = strand.waiter;
    if (!waiter) {
        return;
    }
    // Cleared before the resume, because the coroutine may suspend again inside it and record a
    // new wait in the same fields, which later clearing would wipe out.
    strand.waiter = {};
    RemoveTimer(strand);
    if (strand.fd >= 0) {
        Unwatch(strand.fd, strand);
    }
    strand.fd = -1;
    strand.wake = nullptr;
    strand.outcome = outcome;
    waiter.resume();
    // This may destroy the strand, so a caller must not touch it after Resume returns.
    LeaveIfEnded(strand);
}

void EventLoop::LeaveIfEnded(Strand& strand) {
    if (strand.task.Done()) {
        strands_.erase(strand.id());  // the task's frame goes with it
        strandCount_.fetch_sub(1);
    }
}

EventLoop::Strand* EventLoop::Find(uint64_t id) {
    const auto found = strands_.find(id);
    return found == strands_.end() ? nullptr : found->second.get();
}

void EventLoop::DeliverWakes(std::vector<uint64_t>& ids) {
    for (const uint64_t id : ids) {
        Strand* strand = Find(id);
        // A post is only a hint: the pending wait ends only if it names a wakeup whose count has
        // moved. If an id is posted twice, the second finds either no wait or a new one, which is
        // tested afresh.
        if (strand != nullptr && strand->waiter && strand->wake != nullptr &&
            strand->wake->Count() != strand->seen) {
            Resume(*strand, 0);
        }
    }
    ids.clear();
}

void EventLoop::Dispatch(int fd, uint32_t events) {
    const auto found = watches_.find(fd);
    // An earlier event of the same batch may have resumed a strand and ended this watch, so a
    // missing entry is normal.
    if (found == watches_.end()) {
        return;
    }
    // An error or hang-up ends the waits of both sides, since neither EPOLLIN nor EPOLLOUT need
    // come with it.
    const auto failed = static_cast<uint32_t>(EPOLLERR | EPOLLHUP);
    Strand* reader = (events & (EPOLLIN | failed)) != 0 ? found->second.reader : nullptr;
    Strand* writer = (events & (EPOLLOUT | failed)) != 0 ? found->second.writer : nullptr;
    if (reader == nullptr && writer == nullptr) {
        Arm(fd);  // the one-shot event was for nobody now waiting: watch on for the others
        return;
    }
    if (reader != nullptr) {
        Resume(*reader, static_cast<int>(events & (EPOLLIN | failed)));
    }
    // The reader's resume may have ended the writer's wait, or its strand: look again.
    const auto still = watches_.find(fd);
    if (writer != nullptr && still != watches_.end() && still->second.writer == writer) {
        Resume(*writer, static_cast<int>(events & (EPOLLOUT | failed)));
    }
}

void EventLoop::FireTimers() {
    // Read once, so that a strand which sleeps again for at least one real microsecond gets a
    // later deadline and cannot keep this loop going.
    const uint64_t now = NowUs();
    while (!timers_.empty() && timers_.front()->deadlineUs <= now) {
        Resume(*timers_.front(), 0);  // takes it off the heap
    }
}

void EventLoop::Place(std::size_t at, Strand* strand) {
    timers_[at] = strand;
    strand->timerIndex = at;
}

void EventLoop::SiftUp(std::size_t at) {
    // Held aside while later parents slide down, and written once into the final gap. The parent
    // of slot 4 is (4 - 1) / 2 = 1.
    Strand* moving = timers_[at];
    while (at > 0) {
        const std::size_t parent = (at - 1) / 2;
        if (timers_[parent]->deadlineUs <= moving->deadlineUs) {
            break;
        }
        Place(at, timers_[parent]);
        at = parent;
    }
    Place(at, moving);
}

void EventLoop::SiftDown(std::size_t at) {
    Strand* moving = timers_[at];
    const std::size_t count = timers_.size();
    for (;;) {
        std::size_t child = 2 * at + 1;
        if (child >= count) {
            break;
        }
        // The earlier of the two children must move up, or it would end below a later sibling.
        if (child + 1 < count && timers_[child + 1]->deadlineUs < timers_[child]->deadlineUs) {
            ++child;
        }
        if (moving->deadlineUs <= timers_[child]->deadlineUs) {
            break;
        }
        Place(at, timers_[child]);
        at = child;
    }
    Place(at, moving);
}

void EventLoop::AddTimer(Strand& strand, uint64_t deadlineUs) {
    strand.deadlineUs = deadlineUs;
    timers_.push_back(&strand);
    SiftUp(timers_.size() - 1);
}

void EventLoop::RemoveTimer(Strand& strand) {
    const std::size_t at = strand.timerIndex;
    if (at == kNoTimer) {
        return;
    }
    strand.timerIndex = kNoTimer;
    Strand* last = timers_.back();
    timers_.pop_back();
    if (last == &strand) {
        return;
    }
    // The last entry fills the gap and may have to move either way, as it can come from another
    // branch. With deadlines 1, 10, 2, 11, 12, 3, removing 11 puts 3 below 10, and SiftUp then
    // swaps them.
    Place(at, last);
    SiftDown(at);
    SiftUp(last->timerIndex);
}

void EventLoop::Arm(int fd) {
    const auto found = watches_.find(fd);
    if (found == watches_.end()) {
        return;
    }
    const FdWatch& watch = found->second;
    if (watch.reader == nullptr && watch.writer == nullptr) {
        watches_.erase(found);  // the registration stays disarmed until a wait arms it
        return;
    }
    epoll_event entry{};
    // One-shot: after each event the descriptor stays silent until it is armed again, so a side
    // still waiting needs a new call of Arm.
    entry.events = EPOLLONESHOT | (watch.reader != nullptr ? EPOLLIN : 0u) |
                   (watch.writer != nullptr ? EPOLLOUT : 0u);
    entry.data.fd = fd;
    // ENOENT means that the descriptor is not in the set: this is its first wait, or it was closed
    // in between, which takes it out, and the number now names another file.
    if (epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &entry) != 0 && errno == ENOENT) {
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &entry);
    }
}

void EventLoop::Watch(int fd, short events, Strand& strand) {
    // Creates the entry on first use and leaves the other side's strand in place, so that Arm asks
    // for both. A second reader or writer would replace the first.
    FdWatch& watch = watches_[fd];
    if ((events & POLLIN) != 0) {
        watch.reader = &strand;
    }
    if ((events & POLLOUT) != 0) {
        watch.writer = &strand;
    }
    Arm(fd);
}

void EventLoop::Unwatch(int fd, const Strand& strand) {
    const auto found = watches_.find(fd);
    if (found == watches_.end()) {
        return;
    }
    FdWatch& watch = found->second;
    // Noted before the fields are cleared. If one strand held both sides, Arm finds nobody left
    // and erases the entry.
    const bool both = watch.reader != nullptr && watch.writer != nullptr;
    if (watch.reader == &strand) {
        watch.reader = nullptr;
    }
    if (watch.writer == &strand) {
        watch.writer = nullptr;
    }
    if (both) {
        Arm(fd);  // the other one still waits; the event that ended this one disarmed it
    } else if (watch.reader == nullptr && watch.writer == nullptr) {
        // After a timeout the registration can still be armed; an event it then brings finds no
        // entry in Dispatch and is dropped.
        watches_.erase(found);
    }
}

}  // namespace glyphon
