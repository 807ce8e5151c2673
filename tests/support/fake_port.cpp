// SPDX-License-Identifier: Apache-2.0
#include "support/fake_port.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "port/timed_step.h"

namespace glyphon::test {

// Plays the printer's end of a port and logs what the code under test does to it. A test scripts a
// FakePrinter for a port kind, and the drivers from Create forward their calls to the shared
// FakePorts. A write is classified, matched to a rule, and its replies are queued with the time
// they arrive; a later read takes what has arrived by then. Lines, events and the driver count are
// guarded by mutex_, which is released before each pause so that other calls can go on.
const char* SentFrameName(SentFrame frame) {
    switch (frame) {
        case SentFrame::StatusRequest:
            return "status request";
        case SentFrame::Announce:
            return "announcement";
        case SentFrame::DataHead:
            return "data head";
        case SentFrame::DataBlock:
            return "data block";
        case SentFrame::Other:
            break;
    }
    return "other";
}

// The delay counts from the end of the write that is answered, not from its start.
FakeReply Status(int32_t status, uint32_t afterMs) {
    return {BuildStatusReply(status), afterMs};
}

// The 0 stands for every frame of this kind. Such a rule has the lowest rank, and among rules of
// equal rank the one added last wins.
void FakePrinter::Answer(SentFrame frame, std::vector<FakeReply> replies) {
    rules.push_back({frame, 0, false, std::move(replies)});
}

// `nth` counts from 1 within the frame's own kind. Neither Open nor Close resets that count, so it
// runs on across reconnects.
void FakePrinter::AnswerNth(SentFrame frame, int nth, std::vector<FakeReply> replies) {
    rules.push_back({frame, nth, false, std::move(replies)});
}

// Takes effect only with a dataLength of 0 or more; without one no block is ever recognised as the
// last.
void FakePrinter::AnswerLastBlock(std::vector<FakeReply> replies) {
    rules.push_back({SentFrame::DataBlock, 0, true, std::move(replies)});
}

// Unlike an answer, a failure has no form for every frame: `nth` must equal the frame's count,
// which is at least 1 by then.
void FakePrinter::FailWrite(SentFrame frame, int nth, uint32_t afterMs) {
    writeFailures.push_back({frame, nth, afterMs, false});
}

// Needs no delay of its own, as the write lasts for the timeout its caller passed.
void FakePrinter::TimeOutWrite(SentFrame frame, int nth) {
    writeFailures.push_back({frame, nth, 0, true});
}

void FakePrinter::ThrowOnWrite(SentFrame frame, int nth) {
    writeFailures.push_back({frame, nth, 0, false, true});
}

// Scripts a download that succeeds. The rules are added to those already there, so a test can call
// this first and then override single answers with later rules.
void MakeHealthy(FakePrinter& printer, PortKind kind, int64_t fileSize) {
    printer.dataLength = fileSize + kLpTailLength;
    if (kind == PortKind::Parallel) {
        return;  // a parallel port delivers nothing
    }
    printer.Answer(SentFrame::StatusRequest, {Status(kStatusReady, 5)});
    printer.Answer(SentFrame::Announce, {Status(kStatusDownloadAccepted, 50)});
    if (kind == PortKind::Serial) {
        // The last-block rule below outranks this one, so the final block is answered by the
        // completed status alone.
        printer.Answer(SentFrame::DataBlock, {Status(kStatusBlockTaken, 40)});
    }
    printer.AnswerLastBlock({Status(kStatusCompleted, 700)});
}

// Holds no line state, so drivers of one kind share a line, and its script and counts outlive each
// of them. The destructor calls back into FakePorts, which must therefore outlive its drivers.
class FakePorts::Driver final : public PortDriver {
  public:
    Driver(FakePorts& ports, PortKind kind) : ports_(ports), kind_(kind) {}
    ~Driver() override { ports_.DriverGone(); }

    asio::awaitable<bool> Open(PortSession& port) override { return ports_.Open(kind_, port); }
    asio::awaitable<bool> Write(PortSession& port, const uint8_t* data, int32_t length,
                                int32_t timeoutMs) override {
        return ports_.Write(kind_, port, data, length, timeoutMs);
    }
    asio::awaitable<bool> Read(PortSession& port, uint8_t* buffer, int32_t capacity,
                               int32_t& received, int32_t timeoutMs) override {
        return ports_.Read(kind_, port, buffer, capacity, received, timeoutMs);
    }
    asio::awaitable<void> Close(PortSession& port) override {
        ports_.Close(kind_, port.dropQueuedOnClose);
        co_return;
    }

  private:
    FakePorts& ports_;
    PortKind kind_;
};

FakePorts::FakePorts(VirtualTime& time, FrameCodes codes) : time_(time), codes_(codes) {}

FakePorts::~FakePorts() = default;

FakePrinter& FakePorts::Printer(PortKind kind) {
    std::lock_guard lock(mutex_);
    return lines_[kind].printer;
}

// Counts the driver as live until its destructor runs, which lets a test notice one that was never
// released.
std::unique_ptr<PortDriver> FakePorts::Create(PortKind kind) {
    std::lock_guard lock(mutex_);
    ++liveDrivers_;
    return std::make_unique<Driver>(*this, kind);
}

void FakePorts::DriverGone() {
    std::lock_guard lock(mutex_);
    --liveDrivers_;
}

// `when` is a moment on the VirtualTime clock, not a delay as in FakeReply. The queue stays
// ordered by arrival because TakeArrived looks only at its front; the stable sort keeps chunks due
// at the same moment in the order they were added.
void FakePorts::Deliver(PortKind kind, Bytes bytes, uint64_t when) {
    std::lock_guard lock(mutex_);
    auto& pending = lines_[kind].pending;
    pending.push_back({when, std::move(bytes)});
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Pending& a, const Pending& b) { return a.ready < b.ready; });
}

// Caller holds mutex_, which is not recursive, so it must not be taken again here.
void FakePorts::Log(PortEvent event) {
    events_.push_back(std::move(event));
}

// Each attempt uses up one scripted result, and with none left it succeeds: {false, true} fails
// once, then opens from there on.
asio::awaitable<bool> FakePorts::Open(PortKind kind, PortSession& port) {
    bool ok = true;
    bool waits = false;
    const uint64_t start = time_.Now();
    {
        std::lock_guard lock(mutex_);
        Line& line = lines_[kind];
        if (!line.printer.openResults.empty()) {
            ok = line.printer.openResults.front();
            line.printer.openResults.pop_front();
        }
        waits = !ok && line.printer.failedOpensWait;
    }
    bool cancelled = false;
    if (waits) {
        // As a real connect does: until the open limit, or at once on a cancel.
        const bool waited = co_await PauseMs(std::max(port.openLimitMs, 0));
        cancelled = !waited;
    }
    std::lock_guard lock(mutex_);
    Line& line = lines_[kind];
    PortEvent event;
    event.type = PortEvent::Type::Open;
    event.kind = kind;
    event.start = start;
    event.end = time_.Now();
    event.ok = ok;
    event.settings = port.settingsText;
    Log(std::move(event));
    if (!ok) {
        port.status = PortStatus::kOpenFailed;
        port.lastSystemError = cancelled ? ECANCELED : ECONNREFUSED;
        if (kind == PortKind::Network) {
            port.openTarget = port.settingsText;  // as the network driver names it
        }
        co_return false;
    }
    // A connection lost in the middle of a download leaves this set; without the reset, the first
    // status request after reopening would be taken for a data block.
    line.inData = false;
    co_return true;
}

// Replies that are not due yet are dropped too, so a later connection cannot read an answer meant
// for this one.
void FakePorts::Close(PortKind kind, bool dropQueued) {
    std::lock_guard lock(mutex_);
    // A closed connection loses whatever had not been read.
    lines_[kind].pending.clear();
    PortEvent event;
    event.type = PortEvent::Type::Close;
    event.kind = kind;
    event.dropQueued = dropQueued;
    event.start = event.end = time_.Now();
    event.ok = true;
    Log(std::move(event));
}

// Caller holds mutex_. Call it exactly once per write, since it moves the line's data state on.
// After a data head, every write is a block whatever its bytes are, until the expected length is
// used up: with dataLength 250 and writes of 100, the rest goes 150, 50, -50, so the third is the
// last block and the next write is judged by its bytes again.
SentFrame FakePorts::Classify(Line& line, const uint8_t* data, int32_t length, int32_t& blockNumber,
                              bool& lastBlock) const {
    blockNumber = 0;
    lastBlock = false;
    if (line.inData) {
        blockNumber = ++line.blocks;
        // A negative length means the end is unknown: blocks go on until the port is opened again.
        if (line.printer.dataLength >= 0) {
            line.dataLeft -= length;
            if (line.dataLeft <= 0) {
                lastBlock = true;
                line.inData = false;
            }
        }
        return SentFrame::DataBlock;
    }
    const Bytes request = BuildStatusRequest(codes_);
    if (length == static_cast<int32_t>(request.size()) &&
        std::equal(request.begin(), request.end(), data)) {
        return SentFrame::StatusRequest;
    }
    // The length is compared first, so the bytes are looked at only in a frame of the exact size.
    if (length == kLdtFrameLength && data[0] == codes_.start && data[1] == 'L' && data[2] == 'D' &&
        data[3] == 'T') {
        return SentFrame::Announce;
    }
    if (length == kLpHeadLength && data[0] == codes_.start && data[1] == 'L' && data[2] == 'P' &&
        data[3] == ';') {
        line.inData = true;
        line.dataLeft = line.printer.dataLength;
        line.blocks = 0;
        return SentFrame::DataHead;
    }
    return SentFrame::Other;
}

// Settles the outcome of a write under one lock, before any time passes. Failure and replies are
// handed out as copies because Write uses them after the lock is gone.
void FakePorts::PlanWrite(PortKind kind, const uint8_t* data, int32_t length, PortEvent& event,
                          std::optional<FakePrinter::WriteFailure>& failure,
                          std::vector<FakeReply>& replies, uint32_t& takesMs) {
    std::lock_guard lock(mutex_);
    Line& line = lines_[kind];
    event.frame = Classify(line, data, length, event.blockNumber, event.lastBlock);
    const int nth = ++line.written[event.frame];
    // The loop does not stop at a match, so the failure added last wins.
    for (const auto& f : line.printer.writeFailures) {
        if (f.frame == event.frame && f.nth == nth) {
            failure = f;
        }
    }
    const FakePrinter::Rule* every = nullptr;
    const FakePrinter::Rule* specific = nullptr;
    const FakePrinter::Rule* last = nullptr;
    for (const auto& rule : line.printer.rules) {
        if (rule.frame != event.frame) {
            continue;
        }
        if (rule.lastBlock) {
            if (event.lastBlock) {
                last = &rule;
            }
        } else if (rule.nth == nth) {
            specific = &rule;
        } else if (rule.nth == 0) {
            every = &rule;
        }
    }
    // The last-block rule comes first, then the one for this number, then the general one. With
    // none, `replies` stays empty and the printer is silent.
    const FakePrinter::Rule* chosen = last ? last : specific ? specific : every;
    if (chosen) {
        replies = chosen->replies;
    }
    // Other frames take no time to write unless a failure is scripted.
    if (event.frame == SentFrame::DataBlock) {
        takesMs = line.printer.blockWriteMs;
    }
}

// Plans the write, waits as long as it should take, then logs it and queues the replies. A failed
// write gets no reply, though its frame has been counted.
asio::awaitable<bool> FakePorts::Write(PortKind kind, PortSession& port, const uint8_t* data,
                                       int32_t length, int32_t timeoutMs) {
    PortEvent event;
    event.type = PortEvent::Type::Write;
    event.kind = kind;
    event.start = time_.Now();
    event.length = length;
    event.timeoutMs = timeoutMs;
    event.bytes.assign(data, data + length);
    std::optional<FakePrinter::WriteFailure> failure;
    std::vector<FakeReply> replies;
    uint32_t takesMs = 0;
    PlanWrite(kind, data, length, event, failure, replies, takesMs);
    if (writeHook_) {
        writeHook_(event);
    }
    port.bytesWritten = 0;
    // Set before the outcome is known, so a block that then fails or times out can still report
    // bytes as sent out. Printer takes mutex_ itself and must be called without it.
    port.bytesSentOut =
        event.frame == SentFrame::DataBlock && Printer(kind).blocksLeaveAtOnce ? length : 0;
    // Thrown before the pause and the log, so this write leaves no event, though the write hook
    // has seen it.
    if (failure && failure->throws) {
        throw std::system_error(std::make_error_code(std::errc::not_enough_memory),
                                "the write could not be set up");
    }
    // A scripted timeout lasts the caller's full limit, a scripted failure its own delay, and
    // anything else the normal write time.
    const int64_t waitMs = !failure           ? takesMs
                           : failure->timeOut ? std::max(timeoutMs, 0)
                                              : failure->afterMs;
    const bool waited = co_await PauseMs(waitMs);
    std::lock_guard lock(mutex_);
    event.end = time_.Now();
    // A cancelled pause fails the write even when no failure was scripted.
    if (failure || !waited) {
        port.status =
            failure && failure->timeOut ? PortStatus::kTimedOut : PortStatus::kWriteFailed;
        // A failed write is a printer that reset the connection; a timed-out one has no code.
        port.lastSystemError =
            !waited ? ECANCELED : (failure && !failure->timeOut ? ECONNRESET : 0);
        event.ok = false;
        Log(std::move(event));
        co_return false;
    }
    Line& line = lines_[kind];
    event.ok = true;
    // Arrival counts from the end of the write: one that ends at 1040 with a reply after 50 ms has
    // it ready at 1090.
    for (auto& reply : replies) {
        line.pending.push_back({event.end + reply.afterMs, std::move(reply.bytes)});
    }
    std::stable_sort(line.pending.begin(), line.pending.end(),
                     [](const Pending& a, const Pending& b) { return a.ready < b.ready; });
    Log(std::move(event));
    port.bytesWritten = length;
    port.status = PortStatus::kOk;
    co_return true;
}

// Caller holds mutex_ and keeps the queue sorted. What does not fit stays for the next read: with
// chunks of 5 and 4 bytes due and room for 6, it takes 5 + 1 and leaves 3.
int32_t FakePorts::TakeArrived(Line& line, uint8_t* buffer, int32_t capacity, uint64_t now) {
    // Everything that has arrived, as one transfer, up to the capacity.
    int32_t got = 0;
    while (!line.pending.empty() && line.pending.front().ready <= now && got < capacity) {
        Bytes& chunk = line.pending.front().bytes;
        const auto take =
            std::min<std::size_t>(chunk.size(), static_cast<std::size_t>(capacity - got));
        // An empty chunk may have a null data pointer, which memcpy must not get; the chunk is
        // still removed below.
        if (take > 0) {
            std::memcpy(buffer + got, chunk.data(), take);
        }
        got += static_cast<int32_t>(take);
        chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
        if (chunk.empty()) {
            line.pending.pop_front();
        }
    }
    return got;
}

// Looks at the queue, and when nothing has arrived pauses until the next arrival or the deadline
// and looks again. However many rounds that takes, one event is logged. A timeout of 0 or less
// takes what is there or times out at once.
asio::awaitable<bool> FakePorts::Read(PortKind kind, PortSession& port, uint8_t* buffer,
                                      int32_t capacity, int32_t& received, int32_t timeoutMs) {
    const uint64_t start = time_.Now();
    const uint64_t deadline = start + static_cast<uint64_t>(std::max(timeoutMs, 0));
    bool cancelled = false;
    while (true) {
        std::unique_lock lock(mutex_);
        Line& line = lines_[kind];
        const uint64_t now = time_.Now();
        PortEvent event;
        event.type = PortEvent::Type::Read;
        event.kind = kind;
        event.start = start;
        event.end = now;
        event.capacity = capacity;
        event.timeoutMs = timeoutMs;
        // Comes before the queue is looked at, so a failing or cancelled read leaves arrived bytes
        // where they are.
        if (line.printer.readsFail || cancelled) {
            port.status = PortStatus::kReadFailed;
            port.lastSystemError = cancelled ? ECANCELED : 0;
            Log(std::move(event));
            co_return false;
        }
        const int32_t got = TakeArrived(line, buffer, capacity, now);
        if (got > 0) {
            received = got;
            event.ok = true;
            event.length = got;
            event.bytes.assign(buffer, buffer + got);
            Log(std::move(event));
            co_return true;
        }
        // Tested after taking bytes, so a chunk due exactly at the deadline is still delivered.
        if (now >= deadline) {
            port.status = PortStatus::kTimedOut;
            Log(std::move(event));
            co_return false;
        }
        // Sleeps no longer than needed: at 100 with a deadline of 1100 and a chunk due at 350, the
        // pause is 250 ms. The queue is sorted, so the first later chunk is the nearest.
        uint64_t until = deadline;
        for (const auto& p : line.pending) {
            if (p.ready > now) {
                until = std::min(until, p.ready);
                break;
            }
        }
        lock.unlock();
        const bool waited = co_await PauseMs(static_cast<int64_t>(until - now));
        cancelled = !waited;
    }
}

// Returns a copy, so the caller can walk it while ports are still in use.
std::vector<PortEvent> FakePorts::Events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<PortEvent> FakePorts::Writes(SentFrame frame) const {
    std::vector<PortEvent> out;
    // Moves out of the copy Events made; the log itself stays whole.
    for (auto& e : Events()) {
        if (e.type == PortEvent::Type::Write && e.frame == frame) {
            out.push_back(std::move(e));
        }
    }
    return out;
}

std::vector<PortEvent> FakePorts::Reads() const {
    std::vector<PortEvent> out;
    for (auto& e : Events()) {
        if (e.type == PortEvent::Type::Read) {
            out.push_back(std::move(e));
        }
    }
    return out;
}

// `ok` picks the outcome to count: false counts the failed events, not all of them.
int FakePorts::Count(PortEvent::Type type, bool ok) const {
    int n = 0;
    for (const auto& e : Events()) {
        if (e.type == type && e.ok == ok) {
            ++n;
        }
    }
    return n;
}

int FakePorts::LiveDrivers() const {
    std::lock_guard lock(mutex_);
    return liveDrivers_;
}

}  // namespace glyphon::test
