// SPDX-License-Identifier: Apache-2.0
// A scripted stand-in for the port drivers: behind each device kind sits a fake printer that
// answers the frames written to it with scripted status replies after delays in virtual time
// (the session clock's timers under a test::VirtualTime), fails opens, writes or reads on
// request, and logs every operation. A cancel of the awaiting coroutine ends its waits at once.
//
// The fake tells the frames apart by their bytes: the 5-byte status request, the 14-byte
// announcement, the 4-byte head of the data frame, and then data blocks until `dataLength`
// bytes have followed the head (the last of them is the last block).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "port/port_session.h"
#include "protocol/frames.h"
#include "sim/status_reply.h"
#include "support/virtual_time.h"

namespace glyphon::test {

enum class SentFrame { StatusRequest, Announce, DataHead, DataBlock, Other };

const char* SentFrameName(SentFrame frame);

// Bytes that become readable `afterMs` after the write that caused them has ended.
struct FakeReply {
    Bytes bytes;
    uint32_t afterMs = 0;
};

// A well-formed status reply.
FakeReply Status(int32_t status, uint32_t afterMs = 0);

struct PortEvent {
    enum class Type { Open, Close, Write, Read };
    Type type = Type::Open;
    PortKind kind = PortKind::None;
    uint64_t start = 0;  // virtual ms (VirtualTime::Now)
    uint64_t end = 0;
    bool ok = false;
    SentFrame frame = SentFrame::Other;  // writes
    int32_t blockNumber = 0;             // data blocks, from 1
    bool lastBlock = false;
    bool dropQueued = false;  // closes: the owner asked that nothing queued go out
    int32_t length = 0;       // bytes asked to write, or bytes read
    int32_t capacity = 0;     // reads
    int32_t timeoutMs = 0;
    std::string settings;  // opens
    Bytes bytes;           // written or read
};

// The printer behind one device kind. Configure it before the session starts.
struct FakePrinter {
    // Replies to every frame of a kind; an empty list means silence.
    void Answer(SentFrame frame, std::vector<FakeReply> replies);
    // Replies to the `nth` frame of a kind only (from 1), overriding Answer.
    void AnswerNth(SentFrame frame, int nth, std::vector<FakeReply> replies);
    // Replies to the last data block, overriding the other rules.
    void AnswerLastBlock(std::vector<FakeReply> replies);
    // The `nth` write of a frame kind fails after `afterMs`.
    void FailWrite(SentFrame frame, int nth = 1, uint32_t afterMs = 0);
    // The `nth` write of a frame kind takes its whole time-out and then fails.
    void TimeOutWrite(SentFrame frame, int nth = 1);
    // The `nth` write of a frame kind cannot be carried out at all: it throws.
    void ThrowOnWrite(SentFrame frame, int nth = 1);

    // Results of the opens in order; once used up, opens succeed.
    std::deque<bool> openResults;
    // A failing open first waits as toward a printer that never answers: in virtual time, for
    // the port's open limit or until the owner cancels (then it fails with ECANCELED).
    bool failedOpensWait = false;
    // Virtual time each data block takes to go out.
    uint32_t blockWriteMs = 0;
    // A data block leaves the machine as its write starts and is taken over blockWriteMs
    // after (a network send queue): a cancel meanwhile cannot call it back.
    bool blocksLeaveAtOnce = false;
    // Bytes that follow the data frame's head: the file, the end codes and the checksum.
    int64_t dataLength = -1;
    // Every read fails at once (a broken line).
    bool readsFail = false;

    struct Rule {
        SentFrame frame;
        int nth;  // 0: every one
        bool lastBlock;
        std::vector<FakeReply> replies;
    };
    struct WriteFailure {
        SentFrame frame;
        int nth;
        uint32_t afterMs;
        bool timeOut;
        bool throws = false;
    };
    std::vector<Rule> rules;
    std::vector<WriteFailure> writeFailures;
};

// A printer that does its part of a good download of a `fileSize`-byte file on `kind`: ready,
// accepts the announcement, takes every block (53 on serial links), completes (56), and answers
// every status request with 0.
void MakeHealthy(FakePrinter& printer, PortKind kind, int64_t fileSize);

class FakePorts final : public PortDriverFactory {
  public:
    explicit FakePorts(VirtualTime& time, FrameCodes codes = {});
    ~FakePorts() override;

    FakePrinter& Printer(PortKind kind);

    std::unique_ptr<PortDriver> Create(PortKind kind) override;

    // Bytes that become readable on `kind` at virtual time `when`, unasked.
    void Deliver(PortKind kind, Bytes bytes, uint64_t when);

    // Called at the start of every write. Set before the session starts.
    void SetWriteHook(std::function<void(const PortEvent&)> hook) { writeHook_ = std::move(hook); }

    std::vector<PortEvent> Events() const;
    std::vector<PortEvent> Writes(SentFrame frame) const;
    std::vector<PortEvent> Reads() const;
    int Count(PortEvent::Type type, bool ok = true) const;
    // Drivers created and not yet destroyed: open connections.
    int LiveDrivers() const;

  private:
    class Driver;
    struct Pending {
        uint64_t ready;
        Bytes bytes;
    };
    struct Line {
        FakePrinter printer;
        std::deque<Pending> pending;
        std::map<SentFrame, int> written;  // frames of each kind so far
        bool inData = false;
        int64_t dataLeft = 0;
        int32_t blocks = 0;
    };

    asio::awaitable<bool> Open(PortKind kind, PortSession& port);
    asio::awaitable<bool> Write(PortKind kind, PortSession& port, const uint8_t* data,
                                int32_t length, int32_t timeoutMs);
    asio::awaitable<bool> Read(PortKind kind, PortSession& port, uint8_t* buffer, int32_t capacity,
                               int32_t& received, int32_t timeoutMs);
    // The write's planned outcome, logged into `event` (under the lock).
    void PlanWrite(PortKind kind, const uint8_t* data, int32_t length, PortEvent& event,
                   std::optional<FakePrinter::WriteFailure>& failure,
                   std::vector<FakeReply>& replies, uint32_t& takesMs);
    // Takes what has arrived by now into `buffer`; the count.
    int32_t TakeArrived(Line& line, uint8_t* buffer, int32_t capacity, uint64_t now);
    void Close(PortKind kind, bool dropQueued);
    void DriverGone();
    void Log(PortEvent event);
    SentFrame Classify(Line& line, const uint8_t* data, int32_t length, int32_t& blockNumber,
                       bool& lastBlock) const;

    VirtualTime& time_;
    FrameCodes codes_;
    mutable std::mutex mutex_;
    std::map<PortKind, Line> lines_;
    std::vector<PortEvent> events_;
    int liveDrivers_ = 0;
    std::function<void(const PortEvent&)> writeHook_;
};

}  // namespace glyphon::test
