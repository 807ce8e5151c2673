// SPDX-License-Identifier: Apache-2.0
// The exchange with the printer on each kind of device: waits, pauses, progress, reconnects and
// the result code of every way it can go wrong.
#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "types/result_code.h"

namespace glyphon::test {
namespace {

// Runs whole downloads against a scripted printer in virtual time and judges them afterwards by
// the result code, the percentages and the log of port events. A test usually asks Healthy for a
// printer that answers well, then replaces single replies, opens or writes, and only then starts
// the download, because the script has to be in place before the session's first open. Replies are
// scripted by the nth frame of a kind, so the numbers in a script follow the order in which the
// session sends. Exact times are compared where the session alone sets the pace; where it must
// first notice a reply, the checks allow a window.
constexpr int64_t kThreeBlocks = 131072;  // 65536, 65536 and 3 bytes after the head

// Keeps the log's order, so index n of the result is the nth open, close or read of the whole
// session. Neighbours in the result may have had other events between them.
std::vector<PortEvent> OfType(const std::vector<PortEvent>& events, PortEvent::Type type) {
    std::vector<PortEvent> out;
    std::copy_if(events.begin(), events.end(), std::back_inserter(out),
                 [type](const PortEvent& e) { return e.type == type; });
    return out;
}

// Without a data block in the log this gives a default-made event, whose times mean nothing.
// Callers therefore assert a result that implies the last block was written before they use its
// end.
PortEvent LastBlock(FakePorts& ports) {
    const auto blocks = ports.Writes(SentFrame::DataBlock);
    return blocks.empty() ? PortEvent{} : blocks.back();
}

// ---------------------------------------------------------------------------------------------
// Blocks and progress are the same on every device.

struct ProgressCase {
    // The blocks add up to three bytes more than the file: 131072 + 3 gives 65536 + 65536 + 3, and
    // 32768 + 3 gives a single block of 32771. A file of exactly two full blocks therefore needs a
    // third.
    int64_t fileSize;
    std::vector<int32_t> blocks;
    // The numbers fit 5 + 90 * sent / total, rounded down, for the data. With 131075 bytes in
    // total, 65536 sent gives 49, 131072 gives 94 and the last 3 bytes give 95. The 2 and 5 come
    // before the first block is through, and 100 marks the end of the session.
    std::vector<int32_t> percents;
};
// GoogleTest finds this overload through the parameter's namespace and uses it in failure
// messages. Without it the struct would be printed as raw bytes, so it must stay in the same
// namespace as the type.
void PrintTo(const ProgressCase& c, std::ostream* os) {
    *os << c.fileSize << " bytes";
}

class ProgressTest : public SessionTest,
                     public ::testing::WithParamInterface<std::tuple<Device, ProgressCase>> {};

// The same expectations hold for each device; only the write time-out depends on the kind of port.
// Comparing whole vectors makes an extra, missing or reordered block or percentage fail the test.
TEST_P(ProgressTest, BlocksAndPercents) {
    const auto& [device, c] = GetParam();
    Healthy(device, c.fileSize);
    ASSERT_EQ(Download(device, c.fileSize), kResultCompleted);
    EXPECT_EQ(session->cancelRequested.load(), 0);

    std::vector<int32_t> lengths;
    for (const auto& block : ports.Writes(SentFrame::DataBlock)) {
        lengths.push_back(block.length);
        // A serial line gets 120 s for a block, the other ports 30 s. The limit covers one write,
        // not the download.
        EXPECT_EQ(block.timeoutMs, device.kind == PortKind::Serial ? 120000 : 30000);
    }
    EXPECT_EQ(lengths, c.blocks);
    EXPECT_EQ(Percents(), c.percents);
    EXPECT_EQ(ports.LiveDrivers(), 0);
    // A session that opened its port must have given it up by its end, not merely closed it. A
    // port that never opened is treated differently, see StatusCheckTest.
    EXPECT_EQ(SessionProbe::Port(*session), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Session, ProgressTest,
    ::testing::Combine(
        ::testing::Values(kLan, kUsb, kCom, kLpt),
        ::testing::Values(ProgressCase{kThreeBlocks, {65536, 65536, 3}, {2, 5, 49, 94, 95, 100}},
                          ProgressCase{32768, {32771}, {2, 5, 95, 100}})),
    [](const auto& info) {
        // GoogleTest wants unique names made of letters, digits and underscores. Device name and
        // file size together are unique over the eight combinations, as in COM1_131072.
        return std::string(std::get<0>(info.param).name) + "_" +
               std::to_string(std::get<1>(info.param).fileSize);
    });

// ---------------------------------------------------------------------------------------------
// Network: 56 within the time-out, 5 s pause, reopen, status query, 1 s, 56.

class NetworkTest : public SessionTest {};

// Follows one good network download from the first open to the last close. The three events at the
// head of the log are checked by index, the later ones by their distance from an earlier event, so
// a change to any pause shows up at its own step.
TEST_F(NetworkTest, GoodDownloadTimeline) {
    Healthy(kLan, kThreeBlocks);
    ASSERT_EQ(Download(kLan, kThreeBlocks), kResultCompleted);
    const auto events = ports.Events();

    // The check: request, then one read of up to 100 bytes within 1000 ms.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0].type, PortEvent::Type::Open);
    EXPECT_EQ(events[0].settings, kLan.settings);
    EXPECT_EQ(events[1].frame, SentFrame::StatusRequest);
    EXPECT_EQ(events[2].type, PortEvent::Type::Read);
    EXPECT_EQ(events[2].capacity, 100);
    EXPECT_EQ(events[2].timeoutMs, 1000);

    // The watcher: 39-byte reads of 20 ms, one every 500 ms or more.
    const auto reads = OfType(events, PortEvent::Type::Read);
    // Guards the loop below, which would pass without checking anything if the watcher had hardly
    // read. The loop also covers the reads after the reopen, so the final query has no 100-byte
    // read of its own: its answer comes in through the watcher.
    ASSERT_GT(reads.size(), 3u);
    for (std::size_t i = 2; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].capacity, 39);
        EXPECT_EQ(reads[i].timeoutMs, 20);
        // The spacing is judged only between two watcher reads with different start times. The
        // first read of the session belongs to the status check and has no fixed distance to the
        // watcher's first.
        if (reads[i - 1].capacity == 39 && reads[i].start > reads[i - 1].start) {
            EXPECT_GE(reads[i].start - reads[i - 1].start, 500u);
        }
    }

    // Completion at 56 (700 ms after the last block), then 5 s before the port closes.
    const uint64_t completed = LastBlock(ports).end + 700;
    const auto opens = OfType(events, PortEvent::Type::Open);
    const auto closes = OfType(events, PortEvent::Type::Close);
    ASSERT_EQ(opens.size(), 2u);
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(opens[1].settings, kLan.settings);
    EXPECT_GE(closes[0].start, completed + 5000);
    // The 56 is noticed only when the watcher next reads, which can be 500 ms or more after it
    // arrived. The 5 s count from that moment, hence the 700 ms of room above the lower bound.
    EXPECT_LE(closes[0].start, completed + 5000 + 700);
    // On the network the reopen starts at the very moment of the close, because the pause comes
    // before the close. USB has a further pause between the two.
    EXPECT_EQ(opens[1].start, closes[0].start);

    // The query after the reopen, then 1 s more before the end.
    const auto requests = ports.Writes(SentFrame::StatusRequest);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].start, opens[1].start);
    EXPECT_GE(closes[1].start, requests[1].start + 1000);
    // The final second starts only once the answer to the query has been seen, so the upper bound
    // adds 1300 ms for the watcher to read it and for the session to wind up.
    EXPECT_LE(closes[1].start, requests[1].start + 1000 + 700 + 600);
}

struct CompletionCase {
    const char* name;
    std::vector<FakeReply> lastBlockReplies;
    // An int32_t and not a ResultCode, because some numbers from the printer, such as 50 or 57,
    // become the session's result unchanged.
    int32_t ended;
};
void PrintTo(const CompletionCase& c, std::ostream* os) {
    *os << c.name;
}

class NetworkCompletionTest : public SessionTest,
                              public ::testing::WithParamInterface<CompletionCase> {};

// The printer has `timeoutMs` (here 3000) after the last block to report 56.
TEST_P(NetworkCompletionTest, WaitsForCompleted) {
    // The completion time-out is cut to 3000 ms, and the replies to the last block are replaced so
    // that they alone decide the end. A result other than completed must come without a second
    // open, since the reconnect belongs to a completed download only.
    const CompletionCase& c = GetParam();
    FakePrinter& printer = Healthy(kLan, kThreeBlocks);
    printer.AnswerLastBlock(c.lastBlockReplies);
    ASSERT_EQ(Download(kLan, kThreeBlocks, 3000), c.ended);
    EXPECT_EQ(session->percent.load(), 100);
    EXPECT_EQ(ports.LiveDrivers(), 0);
    if (c.ended != kResultCompleted) {
        EXPECT_EQ(ports.Count(PortEvent::Type::Open), 1);  // no reconnect after a failure
    }
    if (c.ended == kResultNoStatus) {
        EXPECT_GE(EndTime(), LastBlock(ports).end + 3000);
        // The end may come later than the time-out by one 100 ms step of the wait and by the
        // watcher's last round, but not earlier.
        EXPECT_LE(EndTime(), LastBlock(ports).end + 3000 + 100 + 700);
    }
}

// The delays keep clear of the watcher's rhythm. A 56 at 2400 ms leaves 600 ms before the limit,
// more than a 500 ms interval and a 20 ms read; one at 3600 ms is well past it. Status 0 is a
// valid reply but the wrong one here, so it ends the wait with a printer error, while a reply
// without a status number is passed over and the later 56 still counts.
INSTANTIATE_TEST_SUITE_P(
    Session, NetworkCompletionTest,
    ::testing::Values(CompletionCase{"InTime", {Status(56, 2400)}, kResultCompleted},
                      CompletionCase{"TooLate", {Status(56, 3600)}, kResultNoStatus},
                      CompletionCase{"Silent", {}, kResultNoStatus},
                      CompletionCase{"FlashWriteError", {Status(50, 100)}, 50},
                      CompletionCase{"ChecksumError", {Status(57, 100)}, 57},
                      CompletionCase{"ReadyIsNotCompleted", {Status(0, 100)}, kResultPrinterError},
                      CompletionCase{"NoStatusNumberThenCompleted",
                                     {{BuildStatusReply(56, '3'), 100}, Status(56, 1200)},
                                     kResultCompleted}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetworkTest, ReopenSucceedsOnTheTwentiethTry) {
    FakePrinter& printer = Healthy(kLan, 1000);
    printer.openResults = {true};
    // The script holds the first open and 19 failed reopens. The 21st open is past the end of the
    // script and succeeds, which makes it the twentieth try.
    printer.openResults.insert(printer.openResults.end(), 19, false);
    ASSERT_EQ(Download(kLan, 1000), kResultCompleted);
    const auto opens = OfType(ports.Events(), PortEvent::Type::Open);
    ASSERT_EQ(opens.size(), 21u);
    // Starts at the second reopen, because the distance from the first open to the first reopen is
    // the whole download. Failed opens take no time here, so start to start is the bare pause.
    for (std::size_t i = 2; i < opens.size(); ++i) {
        EXPECT_EQ(opens[i].start - opens[i - 1].start, 500u);  // a 500 ms pause after a failure
    }
}

// One more failure than in the test above uses up the last try. The result is the same open error
// as for a first open that fails, but the percentage tells them apart: 100 here, 0 there.
TEST_F(NetworkTest, TwentyFailedReopensEndWithOpenError) {
    FakePrinter& printer = Healthy(kLan, 1000);
    printer.openResults = {true};
    printer.openResults.insert(printer.openResults.end(), 20, false);
    ASSERT_EQ(Download(kLan, 1000), kResultOpenFailed);
    EXPECT_EQ(ports.Count(PortEvent::Type::Open, false), 20);
    EXPECT_EQ(ports.Count(PortEvent::Type::Open, true), 1);
    EXPECT_EQ(session->percent.load(), 100);
    EXPECT_EQ(ports.LiveDrivers(), 0);
}

// A printer that never answers a connect holds each reopen for the port's open limit, not for
// as long as the system would retry: the reconnect ends after 20 bounded tries.
TEST_F(NetworkTest, UnansweredReopensEachEndAtTheOpenLimit) {
    FakePrinter& printer = Healthy(kLan, 1000);
    printer.openResults = {true};
    printer.openResults.insert(printer.openResults.end(), 20, false);
    // Makes a failed open last for the whole open limit instead of failing at once. The first open
    // succeeds and is not affected.
    printer.failedOpensWait = true;
    ASSERT_EQ(Download(kLan, 1000), kResultOpenFailed);
    const auto opens = OfType(ports.Events(), PortEvent::Type::Open);
    ASSERT_EQ(opens.size(), 21u);
    for (std::size_t i = 1; i < opens.size(); ++i) {
        EXPECT_FALSE(opens[i].ok);
        EXPECT_EQ(opens[i].end - opens[i].start, static_cast<uint64_t>(kPortOpenLimitMs));
        // The pause counts from the end of a try, which matters now that a try takes time. None
        // follows the last one, so 20 tries have 19 pauses, 9500 ms together. The first reopen is
        // left out because it follows the download and not a failed try.
        if (i > 1) {
            EXPECT_EQ(opens[i].start - opens[i - 1].end, 500u);
        }
    }
    // The tries' bounds and the pauses between them: about 7 minutes, not 20 system retries.
    EXPECT_EQ(EndTime() - opens[1].start, 20u * kPortOpenLimitMs + 19u * 500u);
    EXPECT_EQ(ports.LiveDrivers(), 0);
}

TEST_F(NetworkTest, SilentStatusQueryEndsWithTimeOut) {
    FakePrinter& printer = Healthy(kLan, 1000);
    // Request 1 is the check before the download, so 2 and 3 are the two rounds of the query after
    // the reopen. Both must be silent, since an answer to either completes the download.
    printer.AnswerNth(SentFrame::StatusRequest, 2, {});
    printer.AnswerNth(SentFrame::StatusRequest, 3, {});
    ASSERT_EQ(Download(kLan, 1000), kResultNoStatus);
    const auto requests = ports.Writes(SentFrame::StatusRequest);
    ASSERT_EQ(requests.size(), 3u);  // the check, and the query twice
    EXPECT_GE(requests[2].start - requests[1].start, 3000u);
    EXPECT_EQ(ports.LiveDrivers(), 0);
}

// The query only asks whether the printer is back. Status 7 would end the wait after the
// announcement as a failure, yet here it completes the download.
TEST_F(NetworkTest, SecondQueryRoundIsAnswered) {
    FakePrinter& printer = Healthy(kLan, 1000);
    printer.AnswerNth(SentFrame::StatusRequest, 2, {});
    printer.AnswerNth(SentFrame::StatusRequest, 3, {Status(7, 10)});  // any number will do
    ASSERT_EQ(Download(kLan, 1000), kResultCompleted);
}

// ---------------------------------------------------------------------------------------------
// The status check before the download.

struct CheckCase {
    const char* name;
    std::function<void(FakePrinter&)> setUp;
    int32_t ended;
};
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

class StatusCheckTest : public SessionTest, public ::testing::WithParamInterface<CheckCase> {};

// Changes the printer's first answers and checks how far the session got. Any failure must end
// before the announcement, so that a printer which is not ready never hears of a download.
TEST_P(StatusCheckTest, DecidesWhetherToGoOn) {
    const CheckCase& c = GetParam();
    FakePrinter& printer = Healthy(kLan, 1000);
    c.setUp(printer);
    ASSERT_EQ(Download(kLan, 1000), c.ended);
    EXPECT_EQ(ports.LiveDrivers(), 0);
    // A port that never opened stays with the session, closed.
    EXPECT_TRUE(SessionProbe::Port(*session) == nullptr ||
                SessionProbe::Port(*session)->isOpen.load() == 0);
    if (c.ended == kResultCompleted) {
        return;
    }
    EXPECT_TRUE(ports.Writes(SentFrame::Announce).empty());
    // A port that never opened leaves the percentage at 0 and has nothing to close. Once it has
    // opened, a failed check ends at 100 with exactly one close.
    if (c.ended == kResultOpenFailed) {
        EXPECT_EQ(session->percent.load(), 0);
        EXPECT_EQ(ports.Count(PortEvent::Type::Close), 0);
    } else {
        EXPECT_EQ(session->percent.load(), 100);
        EXPECT_EQ(ports.Count(PortEvent::Type::Close), 1);
    }
}

Bytes Concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The result tells silence from a bad answer. Bytes that arrive in time but do not give a ready
// status (0 or 27) end with a printer error; no bytes, a failed request or failed reads end with a
// system failure. A reply after 1001 ms counts as silence, as it misses the 1000 ms read by one.
INSTANTIATE_TEST_SUITE_P(
    Session, StatusCheckTest,
    ::testing::Values(
        CheckCase{"Ready", [](FakePrinter&) {}, kResultCompleted},
        CheckCase{"ReadyTwentySeven",
                  [](FakePrinter& p) { p.AnswerNth(SentFrame::StatusRequest, 1, {Status(27)}); },
                  kResultCompleted},
        CheckCase{"LastOfTwoRepliesCounts",
                  [](FakePrinter& p) {
                      // Both replies arrive in one piece, so the single read of the check returns
                      // them together. Judged by the first, status 2, the session would stop with
                      // a printer error; the 0 behind it lets the download go on.
                      p.AnswerNth(SentFrame::StatusRequest, 1,
                                  {{Concat(BuildStatusReply(2), BuildStatusReply(0)), 0}});
                  },
                  kResultCompleted},
        CheckCase{"NotReady",
                  [](FakePrinter& p) { p.AnswerNth(SentFrame::StatusRequest, 1, {Status(2)}); },
                  kResultPrinterError},
        CheckCase{"ReplyWithoutStatusNumber",
                  [](FakePrinter& p) {
                      p.AnswerNth(SentFrame::StatusRequest, 1, {{BuildStatusReply(0, '3'), 0}});
                  },
                  kResultPrinterError},
        CheckCase{"ReplySplitOverTwoReads",
                  [](FakePrinter& p) {
                      // The check reads once and does not collect pieces. The first 7 bytes at 5
                      // ms end that read, and the rest at 8 ms comes too late to make a whole
                      // reply of them.
                      const Bytes reply = BuildStatusReply(0);
                      p.AnswerNth(SentFrame::StatusRequest, 1,
                                  {{Bytes(reply.begin(), reply.begin() + 7), 5},
                                   {Bytes(reply.begin() + 7, reply.end()), 8}});
                  },
                  kResultPrinterError},
        CheckCase{"Garbage",
                  [](FakePrinter& p) {
                      p.AnswerNth(SentFrame::StatusRequest, 1, {{Bytes(40, 0x01), 0}});
                  },
                  kResultPrinterError},
        CheckCase{"NoReply", [](FakePrinter& p) { p.AnswerNth(SentFrame::StatusRequest, 1, {}); },
                  kResultSystemFailure},
        CheckCase{
            "ReplyAfterTheSecond",
            [](FakePrinter& p) { p.AnswerNth(SentFrame::StatusRequest, 1, {Status(0, 1001)}); },
            kResultSystemFailure},
        CheckCase{"RequestWriteFails",
                  [](FakePrinter& p) { p.FailWrite(SentFrame::StatusRequest); },
                  kResultSystemFailure},
        CheckCase{"ReadsFail", [](FakePrinter& p) { p.readsFail = true; }, kResultSystemFailure},
        CheckCase{"OpenFails", [](FakePrinter& p) { p.openResults = {false}; }, kResultOpenFailed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, UnknownDeviceCannotBeOpened) {
    // The start itself succeeds for a port kind of None. The failure appears only when the session
    // tries to open the port, so it has to be read from the session's end and not from the start's
    // return value.
    ASSERT_TRUE(StartOn(Device{"FILE", "", PortKind::None}, 1000));
    EXPECT_EQ(WaitForEnd(), kResultOpenFailed);
    EXPECT_EQ(session->percent.load(), 0);
}

// ---------------------------------------------------------------------------------------------
// The wait for 52 after the announcement.

struct AcceptCase {
    const char* name;
    std::vector<FakeReply> replies;
    int32_t ended;
};
void PrintTo(const AcceptCase& c, std::ostream* os) {
    *os << c.name;
}

class AcceptTest : public SessionTest, public ::testing::WithParamInterface<AcceptCase> {};

// Replaces the answer to the announcement. Unless a 52 arrives, not even the data head may be
// sent, so the printer is never left with part of a file.
TEST_P(AcceptTest, WaitsForAccepted) {
    const AcceptCase& c = GetParam();
    FakePrinter& printer = Healthy(kLan, 1000);
    printer.Answer(SentFrame::Announce, c.replies);
    ASSERT_EQ(Download(kLan, 1000), c.ended);
    EXPECT_EQ(session->cancelRequested.load(), 0);
    EXPECT_EQ(ports.LiveDrivers(), 0);
    EXPECT_EQ(session->percent.load(), 100);
    if (c.ended == kResultCompleted) {
        return;
    }
    EXPECT_TRUE(ports.Writes(SentFrame::DataHead).empty());
    const uint64_t announced = ports.Writes(SentFrame::Announce).at(0).end;
    if (c.ended == kResultNoStatus) {
        // A wait that runs out lasts the full 10 s from the end of the announcement. Any other
        // failure must end the session soon after the reply, within 1400 ms, and not sit out the
        // time-out.
        EXPECT_GE(EndTime(), announced + 10000);
        EXPECT_LE(EndTime(), announced + 10000 + 100 + 700);
    } else {
        EXPECT_LE(EndTime(), announced + 100 + 1300);
    }
}

// The numbers 6, 7, 50, 51 and 57 become the result as they are. Other readable statuses give a
// printer error, even 53 and 56, which are right answers only at later steps. A reply without a
// status number is passed over, so that wait runs out as in silence. The 52 at 10600 ms is late by
// more than the watcher's 500 ms interval, so no last read can pick it up.
INSTANTIATE_TEST_SUITE_P(
    Session, AcceptTest,
    ::testing::Values(AcceptCase{"Accepted", {Status(52, 50)}, kResultCompleted},
                      AcceptCase{"AcceptedLate", {Status(52, 9000)}, kResultCompleted},
                      AcceptCase{"CommandError", {Status(6)}, 6},
                      AcceptCase{"CommunicationError", {Status(7)}, 7},
                      AcceptCase{"FlashWriteError", {Status(50)}, 50},
                      AcceptCase{"FormatError", {Status(51)}, 51},
                      AcceptCase{"ChecksumError", {Status(57)}, 57},
                      AcceptCase{"Ready", {Status(0)}, kResultPrinterError},
                      AcceptCase{"BlockTaken", {Status(53)}, kResultPrinterError},
                      AcceptCase{"Completed", {Status(56)}, kResultPrinterError},
                      AcceptCase{"NonDigits",
                                 {{{1, 2, ':', '0', '1', 0, 0, 0, 0, 3, 4, 13, 10}, 0}},
                                 kResultPrinterError},
                      AcceptCase{"Silence", {}, kResultNoStatus},
                      AcceptCase{
                          "NoStatusNumber", {{BuildStatusReply(52, '3'), 0}}, kResultNoStatus},
                      AcceptCase{"TooLate", {Status(52, 10600)}, kResultNoStatus}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Failed and timed-out writes.

struct WriteCase {
    const char* name;
    Device device;
    SentFrame frame;
    // Counts the writes of this kind of frame from 1. For data blocks that is the block's number.
    int nth;
    bool timesOut;
    // The virtual time the failing write itself takes: 0 for a write that fails at once, the
    // block's whole write time-out for one that makes no progress.
    uint64_t failsAfterMs;
};
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteFailureTest : public SessionTest, public ::testing::WithParamInterface<WriteCase> {};

// Lets one write fail or time out. The failed write must be the last of its kind in the log and no
// second open may follow, because the session neither repeats a write nor reconnects to resume.
TEST_P(WriteFailureTest, EndsWithSystemFailure) {
    const WriteCase& c = GetParam();
    FakePrinter& printer = Healthy(c.device, kThreeBlocks);
    if (c.timesOut) {
        printer.TimeOutWrite(c.frame, c.nth);
    } else {
        printer.FailWrite(c.frame, c.nth);
    }
    ASSERT_EQ(Download(c.device, kThreeBlocks), kResultSystemFailure);
    EXPECT_EQ(session->percent.load(), 100);
    EXPECT_EQ(ports.LiveDrivers(), 0);
    const auto failed = ports.Writes(c.frame);
    ASSERT_EQ(failed.size(), static_cast<std::size_t>(c.nth));
    EXPECT_FALSE(failed.back().ok);
    EXPECT_EQ(failed.back().end - failed.back().start, c.failsAfterMs);
    EXPECT_EQ(ports.Count(PortEvent::Type::Open), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Session, WriteFailureTest,
    ::testing::Values(WriteCase{"Announce", kLan, SentFrame::Announce, 1, false, 0},
                      WriteCase{"DataHead", kLan, SentFrame::DataHead, 1, false, 0},
                      WriteCase{"SecondBlock", kLan, SentFrame::DataBlock, 2, false, 0},
                      WriteCase{"LastBlock", kUsb, SentFrame::DataBlock, 3, false, 0},
                      WriteCase{"NetworkBlockTimesOut", kLan, SentFrame::DataBlock, 1, true, 30000},
                      WriteCase{"SerialBlockTimesOut", kCom, SentFrame::DataBlock, 2, true, 120000},
                      WriteCase{"ParallelBlock", kLpt, SentFrame::DataBlock, 1, true, 30000}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Serial: 53 after every block but the last, the whole time-out after it, any status to the
// final query.

class SerialTest : public SessionTest {};

// With a time-out of 4000 ms and a 56 after 700 ms, the final query shows whether the session
// waited for the rest. The second status request is that query, sent on the port that is still
// open.
TEST_F(SerialTest, GoodDownloadWaitsTheWholeTimeOut) {
    Healthy(kCom, kThreeBlocks);
    ASSERT_EQ(Download(kCom, kThreeBlocks, 4000), kResultCompleted);
    const auto requests = ports.Writes(SentFrame::StatusRequest);
    ASSERT_EQ(requests.size(), 2u);
    // The 56 came 700 ms after the last block, but only the time-out lets the session go on.
    EXPECT_GE(requests[1].start, LastBlock(ports).end + 4000);
    EXPECT_LE(requests[1].start, LastBlock(ports).end + 4000 + 100);
    EXPECT_EQ(ports.Count(PortEvent::Type::Open), 1);  // no reopen on a serial line
}

TEST_F(SerialTest, SilentAfterTheLastBlockStillCompletes) {
    FakePrinter& printer = Healthy(kCom, kThreeBlocks);
    // Silence after the last block ends a network download with no status. On a serial line the
    // session goes on to the final query, and the answer to that decides.
    printer.AnswerLastBlock({});
    EXPECT_EQ(Download(kCom, kThreeBlocks, 4000), kResultCompleted);
}

struct SerialCase {
    const char* name;
    std::function<void(FakePrinter&)> setUp;
    int32_t ended;
};
void PrintTo(const SerialCase& c, std::ostream* os) {
    *os << c.name;
}

class SerialBlockTest : public SessionTest, public ::testing::WithParamInterface<SerialCase> {};

// Runs a serial download with one answer changed. The 4000 ms time-out governs only the wait after
// the last block; the wait for 53 after an earlier block keeps its own 30 s.
TEST_P(SerialBlockTest, EndsAsExpected) {
    const SerialCase& c = GetParam();
    FakePrinter& printer = Healthy(kCom, kThreeBlocks);
    c.setUp(printer);
    EXPECT_EQ(Download(kCom, kThreeBlocks, 4000), c.ended);
    EXPECT_EQ(ports.LiveDrivers(), 0);
    EXPECT_EQ(session->percent.load(), 100);
}

// The delays sit on either side of two limits: 29000 and 30600 ms around the 30 s for a 53, and
// 3500 ms just inside the 4000 ms after the last block. Status 50 shows that the step decides:
// after the last block it is the result, while as an answer to the final query it still completes
// the download.
INSTANTIATE_TEST_SUITE_P(
    Session, SerialBlockTest,
    ::testing::Values(
        SerialCase{
            "BlockTakenLate",
            [](FakePrinter& p) { p.AnswerNth(SentFrame::DataBlock, 1, {Status(53, 29000)}); },
            kResultCompleted},
        SerialCase{
            "BlockTakenTooLate",
            [](FakePrinter& p) { p.AnswerNth(SentFrame::DataBlock, 1, {Status(53, 30600)}); },
            kResultNoStatus},
        SerialCase{"BlockRefused",
                   [](FakePrinter& p) { p.AnswerNth(SentFrame::DataBlock, 2, {Status(7)}); }, 7},
        SerialCase{"BlockAnsweredWithAnotherNumber",
                   [](FakePrinter& p) { p.AnswerNth(SentFrame::DataBlock, 1, {Status(52)}); },
                   kResultPrinterError},
        // The 53 of the first block must not count for the second.
        SerialCase{"OnlyTheFirstBlockTaken",
                   [](FakePrinter& p) { p.AnswerNth(SentFrame::DataBlock, 2, {}); },
                   kResultNoStatus},
        // A failure the printer reports after the last block is not taken as completed.
        SerialCase{"ChecksumErrorAfterTheLastBlock",
                   [](FakePrinter& p) { p.AnswerLastBlock({Status(57, 700)}); }, 57},
        SerialCase{"FlashErrorLateInTheTimeOut",
                   [](FakePrinter& p) { p.AnswerLastBlock({Status(50, 3500)}); }, 50},
        SerialCase{"QueryAnsweredWithAnyNumber",
                   [](FakePrinter& p) { p.AnswerNth(SentFrame::StatusRequest, 2, {Status(50)}); },
                   kResultCompleted},
        SerialCase{"QuerySilent",
                   [](FakePrinter& p) {
                       // The status check was request 1, so these are the two rounds of the final
                       // query. An answer to the second would still complete the download.
                       p.AnswerNth(SentFrame::StatusRequest, 2, {});
                       p.AnswerNth(SentFrame::StatusRequest, 3, {});
                   },
                   kResultNoStatus}),
    [](const auto& info) { return std::string(info.param.name); });

// A reply that arrives while a block goes out is read only after the block: the watcher leaves
// the port alone while `sending` is 1.
TEST_F(SerialTest, ReplyDuringABlockIsReadAfterIt) {
    FakePrinter& printer = Healthy(kCom, kThreeBlocks);
    printer.blockWriteMs = 1000;
    // Takes away the scripted answers to the blocks, so the only 53s are those the hook delivers.
    // The last block gets none, which a serial download accepts.
    printer.Answer(SentFrame::DataBlock, {});
    ports.SetWriteHook([this](const PortEvent& e) {
        if (e.frame == SentFrame::DataBlock && !e.lastBlock) {
            // The reply reaches the port 300 ms into a write that takes 1000 ms, so it lies there
            // for 700 ms before it may be read. The session must still accept it as the answer to
            // that block.
            ports.Deliver(PortKind::Serial, BuildStatusReply(53), e.start + 300);
        }
    });
    ASSERT_EQ(Download(kCom, kThreeBlocks, 2000), kResultCompleted);

    const auto blocks = ports.Writes(SentFrame::DataBlock);
    ASSERT_EQ(blocks.size(), 3u);
    for (const auto& read : ports.Reads()) {
        for (const auto& block : blocks) {
            // Two spans overlap when each starts before the other ends. A read that starts exactly
            // when the block ends is allowed: for a block from 0 to 1000, a read from 500 to 520
            // fails and one from 1000 to 1020 passes.
            EXPECT_FALSE(read.start < block.end && read.end > block.start)
                << "read at " << read.start << " beside block " << block.blockNumber;
        }
    }
    int taken = 0;
    for (const auto& read : ports.Reads()) {
        if (read.ok && ParseStatusReply(read.bytes.data(), read.length) == 53) {
            ++taken;
            // The nth 53 must be read after the end of the nth block. This also shows that the
            // first reply was not counted for the second block.
            EXPECT_GE(read.start, blocks[static_cast<std::size_t>(taken) - 1].end);
        }
    }
    // Three blocks have only two 53s, as the last block is followed by the completion wait
    // instead.
    EXPECT_EQ(taken, 2);
}

// ---------------------------------------------------------------------------------------------
// USB: the completion is a pause of the time-out whatever arrives; the reconnect reopens.

class UsbTest : public SessionTest {};

// Status 50 after the last block would fail a serial or network download. USB completes all the
// same, because its completion step looks only at the clock.
TEST_F(UsbTest, CompletionIsAPauseAndReconnectReopens) {
    FakePrinter& printer = Healthy(kUsb, kThreeBlocks);
    printer.AnswerLastBlock({Status(50, 100)});  // not looked at
    ASSERT_EQ(Download(kUsb, kThreeBlocks, 4000), kResultCompleted);

    const auto events = ports.Events();
    const auto opens = OfType(events, PortEvent::Type::Open);
    const auto closes = OfType(events, PortEvent::Type::Close);
    ASSERT_EQ(opens.size(), 2u);
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(opens[1].settings, "ZEF");  // the device is searched for anew
    const uint64_t lastBlock = LastBlock(ports).end;
    // The close follows the last block by the 4000 ms time-out and 2000 ms more. No reply has to
    // be noticed on the way, so 100 ms of room is enough where the network test needs 700.
    EXPECT_GE(closes[0].start, lastBlock + 4000 + 2000);
    EXPECT_LE(closes[0].start, lastBlock + 4000 + 2000 + 100);
    // The port stays closed for 5 s before the first try to reopen it, unlike on the network,
    // where close and reopen fall together.
    EXPECT_EQ(opens[1].start, closes[0].start + 5000);
    EXPECT_EQ(ports.Writes(SentFrame::StatusRequest).size(), 1u);  // no query
}

TEST_F(UsbTest, ReopenSucceedsOnTheSixtiethTry) {
    FakePrinter& printer = Healthy(kUsb, 1000);
    printer.openResults = {true};
    // The first open and 59 failed reopens are scripted; the sixtieth try is past the script's end
    // and succeeds. USB has three times as many tries as the network.
    printer.openResults.insert(printer.openResults.end(), 59, false);
    ASSERT_EQ(Download(kUsb, 1000), kResultCompleted);
    EXPECT_EQ(ports.Count(PortEvent::Type::Open, true), 2);
}

TEST_F(UsbTest, SixtyFailedReopensEndWithOpenError) {
    FakePrinter& printer = Healthy(kUsb, 1000);
    printer.openResults = {true};
    // Sixty failures use up the tries, so the download ends with an open error although the data
    // went out in full.
    printer.openResults.insert(printer.openResults.end(), 60, false);
    ASSERT_EQ(Download(kUsb, 1000), kResultOpenFailed);
    EXPECT_EQ(ports.Count(PortEvent::Type::Open, false), 60);
    EXPECT_EQ(session->percent.load(), 100);
    EXPECT_EQ(ports.LiveDrivers(), 0);
}

// ---------------------------------------------------------------------------------------------
// Parallel: nothing is read; every wait is a pause.

TEST_F(SessionTest, ParallelReadsNothingAndPauses) {
    // With nothing to read, the session has no replies to wait for, so its timeline follows from
    // its own pauses and the write times. That is why this test can compare exact times.
    Healthy(kLpt, kThreeBlocks);
    ASSERT_EQ(Download(kLpt, kThreeBlocks, 4000), kResultCompleted);
    EXPECT_TRUE(ports.Reads().empty());
    EXPECT_TRUE(ports.Writes(SentFrame::StatusRequest).empty());

    const auto announce = ports.Writes(SentFrame::Announce).at(0);
    const auto head = ports.Writes(SentFrame::DataHead).at(0);
    // The announcement is the first thing sent, at time 0, since there is no status check before
    // it.
    EXPECT_EQ(announce.start, 0u);
    EXPECT_EQ(head.start, announce.end + 100);  // the wait for 52 is one 100 ms step
    // The blocks with a 5 ms gap between them, then the time-out and 5 s.
    const auto blocks = ports.Writes(SentFrame::DataBlock);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[1].start, blocks[0].end + 5);
    // After the last block come the 4000 ms time-out and 5000 ms more, 9000 ms in all, and the
    // session ends at that very moment. The single open and close below show that the 5 s are not
    // followed by a reopen.
    EXPECT_EQ(EndTime(), blocks[2].end + 4000 + 5000);
    EXPECT_EQ(ports.Count(PortEvent::Type::Open), 1);
    EXPECT_EQ(ports.Count(PortEvent::Type::Close), 1);
}

}  // namespace
}  // namespace glyphon::test
