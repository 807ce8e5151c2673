// SPDX-License-Identifier: Apache-2.0
// A cancel in every wait and pause: the session still closes the port, ends at 100 % and
// reports 56 with cancelRequested 1.
#include <ostream>
#include <string>

#include "session_fixture.h"
#include "types/result_code.h"

namespace glyphon::test {
namespace {

constexpr int64_t kThreeBlocks = 131072;

struct CancelCase {
    const char* name;
    Device device;
    std::function<void(FakePrinter&)> setUp;
    // The cancel comes `delayMs` after the start of the `nth` write of `after`.
    SentFrame after;
    int nth;
    uint32_t delayMs;
    int32_t percentAtCancel;
    uint32_t maxLagMs;  // from the cancel to the end of the session's threads (virtual ms)
    int blocksWritten;  // -1: any number
    int opens;          // successful and failed
};
void PrintTo(const CancelCase& c, std::ostream* os) {
    *os << c.name;
}

// A wait ends at the moment of the cancel, not at the next step of a poll; only a status read
// of the watcher's that is under way (20 ms at most) may still end before the port closes.
// The delays below are off the 100 ms grid, so a wait that looked every 100 ms would show.
constexpr uint32_t kWaitLag = 20;

class CancelTest : public SessionTest, public ::testing::WithParamInterface<CancelCase> {
  protected:
    void CancelOn(const CancelCase& c) {
        ports.SetWriteHook([this, &c](const PortEvent& e) {
            if (e.frame != c.after) {
                return;
            }
            const int nth = e.frame == SentFrame::DataBlock ? e.blockNumber : ++writesSeen_;
            if (nth == c.nth) {
                CancelAt(e.start + c.delayMs);
            }
        });
    }

  private:
    int writesSeen_ = 0;
};

TEST_P(CancelTest, ReportsCompletedAfterClosing) {
    const CancelCase& c = GetParam();
    FakePrinter& printer = Healthy(c.device, kThreeBlocks);
    c.setUp(printer);
    CancelOn(c);
    ASSERT_EQ(Download(c.device, kThreeBlocks, 30000), kResultCompleted);

    EXPECT_EQ(session->cancelRequested.load(), 1);
    EXPECT_EQ(session->percent.load(), 100);
    EXPECT_EQ(SessionProbe::Port(*session), nullptr);
    EXPECT_EQ(ports.LiveDrivers(), 0);
    EXPECT_EQ(percentAtCancel.load(), c.percentAtCancel);
    const auto ended = static_cast<uint64_t>(endedAt);
    EXPECT_GE(ended, cancelTime);
    EXPECT_LE(ended, cancelTime + c.maxLagMs);
    if (c.blocksWritten >= 0) {
        EXPECT_EQ(ports.Writes(SentFrame::DataBlock).size(),
                  static_cast<std::size_t>(c.blocksWritten));
    }
    if (c.opens >= 0) {
        EXPECT_EQ(
            ports.Count(PortEvent::Type::Open, true) + ports.Count(PortEvent::Type::Open, false),
            c.opens);
    }
}

void Nothing(FakePrinter&) {}

INSTANTIATE_TEST_SUITE_P(
    Session, CancelTest,
    ::testing::Values(
        CancelCase{"DuringStatusCheck", kLan,
                   [](FakePrinter& p) {
                       p.AnswerNth(SentFrame::StatusRequest, 1, {Status(0, 800)});
                   },
                   SentFrame::StatusRequest, 1, 300, 0, 500 + kWaitLag, 0, 1},
        CancelCase{"WaitForAccepted", kLan,
                   [](FakePrinter& p) { p.Answer(SentFrame::Announce, {}); }, SentFrame::Announce,
                   1, 3037, 2, kWaitLag, 0, 1},
        CancelCase{"BeforeABlock", kLan, [](FakePrinter& p) { p.blockWriteMs = 1000; },
                   SentFrame::DataBlock, 1, 500, 5, 500 + kWaitLag, 1, 1},
        CancelCase{"WaitForBlockTaken", kCom,
                   [](FakePrinter& p) { p.AnswerNth(SentFrame::DataBlock, 1, {}); },
                   SentFrame::DataBlock, 1, 10037, 49, kWaitLag, 1, 1},
        CancelCase{"WaitForCompleted", kLan, [](FakePrinter& p) { p.AnswerLastBlock({}); },
                   SentFrame::DataBlock, 3, 10037, 95, kWaitLag, 3, 1},
        CancelCase{"SerialCompletionPause", kCom, Nothing, SentFrame::DataBlock, 3, 10037, 95,
                   kWaitLag, 3, 1},
        CancelCase{"UsbCompletionPause", kUsb, Nothing, SentFrame::DataBlock, 3, 10037, 95,
                   kWaitLag, 3, 1},
        CancelCase{"UsbBeforeClose", kUsb, Nothing, SentFrame::DataBlock, 3, 30537, 95, kWaitLag,
                   3, 1},
        CancelCase{"UsbReopenPause", kUsb,
                   [](FakePrinter& p) {
                       p.openResults = {true};
                       p.openResults.insert(p.openResults.end(), 60, false);
                   },
                   SentFrame::DataBlock, 3, 30000 + 2000 + 5000 + 3237, 95, 0, 3, 8},
        CancelCase{"NetworkReconnectPause", kLan, Nothing, SentFrame::DataBlock, 3, 3037, 95,
                   kWaitLag, 3, 1},
        CancelCase{"NetworkReopenPause", kLan,
                   [](FakePrinter& p) {
                       p.openResults = {true};
                       p.openResults.insert(p.openResults.end(), 20, false);
                   },
                   SentFrame::DataBlock, 3, 700 + 5000 + 620 + 3237, 95, 0, 3, -1},
        CancelCase{"NetworkStatusQuery", kLan,
                   [](FakePrinter& p) {
                       p.AnswerNth(SentFrame::StatusRequest, 2, {});
                       p.AnswerNth(SentFrame::StatusRequest, 3, {});
                   },
                   SentFrame::StatusRequest, 2, 4037, 95, kWaitLag, 3, 2},
        CancelCase{"NetworkFinalSecond", kLan, Nothing, SentFrame::StatusRequest, 2, 637, 95,
                   kWaitLag, 3, 2},
        // No status watcher runs on a parallel port: nothing at all after the cancel.
        CancelCase{"ParallelAcceptStep", kLpt, Nothing, SentFrame::Announce, 1, 37, 2, 0, 0, 1},
        CancelCase{"ParallelCompletionPause", kLpt, Nothing, SentFrame::DataBlock, 3, 2037, 95, 0,
                   3, 1},
        CancelCase{"ParallelReconnectPause", kLpt, Nothing, SentFrame::DataBlock, 3, 32037, 95, 0,
                   3, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The reopen tries of a network reconnect stop at a cancel and do not report an open error.
TEST_F(SessionTest, CancelStopsTheReopenTries) {
    FakePrinter& printer = Healthy(kLan, 1000);
    printer.openResults = {true};
    printer.openResults.insert(printer.openResults.end(), 20, false);
    ports.SetWriteHook([this](const PortEvent& e) {
        if (e.frame == SentFrame::DataBlock) {
            CancelAt(e.start + 9000);
        }
    });
    ASSERT_EQ(Download(kLan, 1000), kResultCompleted);
    EXPECT_EQ(session->cancelRequested.load(), 1);
    EXPECT_LT(ports.Count(PortEvent::Type::Open, false), 20);
}

// A cancel ends an open toward a printer that never answers at once, whether it is the first
// open or one of the reconnect's tries, and no further try follows.
class UnansweredOpenCancelTest : public SessionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UnansweredOpenCancelTest, EndsTheOpenAtOnce) {
    const bool reopen = GetParam();
    FakePrinter& printer = Healthy(kLan, 1000);
    printer.failedOpensWait = true;
    if (reopen) {
        printer.openResults = {true};
        printer.openResults.insert(printer.openResults.end(), 20, false);
        // Past the completion wait and the 5 s pause, well inside the third 21 s try.
        ports.SetWriteHook([this](const PortEvent& e) {
            if (e.frame == SentFrame::DataBlock) {
                CancelAt(e.start + 10000 + 2 * 21500 + 7777);
            }
        });
    } else {
        printer.openResults = {false};
        CancelAt(7777);
    }
    ASSERT_EQ(Download(kLan, 1000), kResultCompleted);  // a cancel, not an open error
    EXPECT_EQ(session->cancelRequested.load(), 1);
    const auto events = ports.Events();
    ASSERT_FALSE(events.empty());
    const PortEvent& last = events.back();
    ASSERT_EQ(last.type, PortEvent::Type::Open);
    EXPECT_FALSE(last.ok);
    EXPECT_LE(last.start, cancelTime);
    EXPECT_EQ(last.end, cancelTime);  // the open's wait ends at the cancel itself
    EXPECT_EQ(ports.Count(PortEvent::Type::Open, false), reopen ? 3 : 1);
    EXPECT_EQ(ports.LiveDrivers(), 0);
}

INSTANTIATE_TEST_SUITE_P(Session, UnansweredOpenCancelTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Reopen" : "FirstOpen"; });

// An owner that destroys a session before its end waits only for the session to wind up, not
// for the rest of a long pause.
TEST_F(SessionTest, DestroyingARunningSessionStopsIt) {
    Healthy(kCom, 1000);
    ASSERT_TRUE(StartOn(kCom, 1000, 100000000));
    ASSERT_TRUE(time.RunUntil([this] { return session->percent.load() == 95; }));
    // The destructor cancels and waits, moving virtual time on through the environment's wait
    // step: the session must end long before its 100000 s pause would.
    const int64_t destroyedAt = time.Now();
    watched = nullptr;
    session.reset();
    EXPECT_LT(time.Now() - destroyedAt, 1000);
    EXPECT_EQ(ports.LiveDrivers(), 0);
}

}  // namespace
}  // namespace glyphon::test
