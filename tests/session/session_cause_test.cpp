// SPDX-License-Identifier: Apache-2.0
// Every failure carries its cause in words, decided where the session meets it; a cancel that
// comes after the download completed leaves it completed; a serial or parallel printer cut off
// in the data is remembered for the port's next failure.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "app/main_dialog_logic.h"
#include "protocol/prepared_download.h"
#include "protocol/unfinished_downloads.h"
#include "session_fixture.h"
#include "types/result_code.h"

namespace glyphon::test {
namespace {

constexpr int64_t kThreeBlocks = 131072;

struct CauseCase {
    const char* name;
    Device device;
    std::function<void(FakePrinter&)> setUp;
    ResultCode result;
    const char* cause;
};
void PrintTo(const CauseCase& c, std::ostream* os) {
    *os << c.name;
}

class FailureCauseTest : public SessionTest, public ::testing::WithParamInterface<CauseCase> {};

TEST_P(FailureCauseTest, TheFailureSaysWhy) {
    const CauseCase& c = GetParam();
    FakePrinter& printer = Healthy(c.device, kThreeBlocks);
    c.setUp(printer);
    ASSERT_EQ(Download(c.device, kThreeBlocks, 3000), c.result);

    const DownloadOutcome outcome = OutcomeOf(*session);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(OutcomeCause(outcome), c.cause);
}

INSTANTIATE_TEST_SUITE_P(
    Session, FailureCauseTest,
    ::testing::Values(
        CauseCase{"NoStatusReply", kLan,
                  [](FakePrinter& p) { p.AnswerNth(SentFrame::StatusRequest, 1, {}); },
                  kResultSystemFailure, "no status reply within 1 s"},
        CauseCase{"StatusRequestNotSent", kCom,
                  [](FakePrinter& p) { p.FailWrite(SentFrame::StatusRequest); },
                  kResultSystemFailure,
                  "the status request could not be sent: the connection was reset"},
        CauseCase{"NotReady", kLan,
                  [](FakePrinter& p) { p.AnswerNth(SentFrame::StatusRequest, 1, {Status(3)}); },
                  kResultPrinterError, "the printer answered status 3 (not ready)"},
        CauseCase{"RefusedAnnouncement", kLan,
                  [](FakePrinter& p) {
                      p.Answer(SentFrame::Announce, {Status(kStatusCommandError, 10)});
                  },
                  kResultCommandError,
                  "the printer answered status 6 (command error) after the announcement"},
        CauseCase{"ResetInTheData", kLan,
                  [](FakePrinter& p) { p.FailWrite(SentFrame::DataBlock, 2); },
                  kResultSystemFailure, "the connection was reset after 65536 bytes"},
        CauseCase{"NoProgressInTheData", kLan,
                  [](FakePrinter& p) { p.TimeOutWrite(SentFrame::DataBlock, 2); },
                  kResultSystemFailure, "no progress for 30 s after 65536 bytes"},
        CauseCase{"NoProgressOnASerialLine", kCom,
                  [](FakePrinter& p) { p.TimeOutWrite(SentFrame::DataBlock, 1); },
                  kResultSystemFailure,
                  "no progress for 120 s after 0 bytes; the printer may still wait for the rest "
                  "of the file: switch it off and on"},
        CauseCase{"BlockNotTaken", kCom,
                  [](FakePrinter& p) { p.AnswerNth(SentFrame::DataBlock, 1, {}); }, kResultNoStatus,
                  "no status within 30 s after block 1"},
        CauseCase{"FlashFailsInTheData", kCom,
                  [](FakePrinter& p) {
                      p.AnswerNth(SentFrame::DataBlock, 1, {Status(kStatusFlashWriteError, 5)});
                  },
                  kResultFlashWriteError,
                  "the printer answered status 50 (flash ROM write error) after block 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Refusals at the start say what is wrong with the file or the plan.
TEST_F(SessionTest, RefusalsAtTheStartSayWhy) {
    const std::string path = MakeFile(25 * 65536);
    NewSession();
    EXPECT_FALSE(session->Start(path, PlanFor(kLan, 25 * 65536)));
    EXPECT_EQ(session->reportedResult.load(), kResultTooManyBlocks);
    EXPECT_EQ(OutcomeCause(OutcomeOf(*session)),
              "25 blocks of 64 KB; the printer takes at most 24");

    NewSession();
    EXPECT_FALSE(session->Start(path, PlanFor(kLan, 1000)));
    EXPECT_EQ(session->reportedResult.load(), kResultSystemFailure);
    EXPECT_EQ(session->failureCause,
              "the file changed since it was chosen (1000 bytes then, 1638400 now)");

    NewSession();
    const std::string missing = dir.File("missing.zef");
    EXPECT_FALSE(session->Start(missing, PlanFor(kLan, 1000)));
    EXPECT_EQ(session->failureCause, "cannot read " + missing + ": no such file or directory");

    NewSession();
    EXPECT_FALSE(session->Start(dir.path(), PlanFor(kLan, 1000)));
    EXPECT_EQ(session->failureCause, "cannot read " + dir.path() + ": not a regular file");
}

// A program out of descriptors says so when it cannot open the download file.
TEST_F(SessionTest, ADownloadFileThatCannotBeOpenedForWantOfDescriptorsSaysSo) {
    const std::string path = MakeFile(1000);
    // Made before the limit: the sanitizers' own checks may need a descriptor.
    const SessionPlan plan = PlanFor(kLan, 1000);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    // Every descriptor below the lowest free one is in use: with that as the limit, the next
    // open fails with EMFILE.
    const int lowestFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    int32_t refusal = 0;
    std::string why;
    const auto prepared = ReadDownloadFile(FrameCodes{}, path, plan, refusal, &why);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_EQ(prepared, nullptr);
    EXPECT_EQ(refusal, kResultSystemFailure);
    EXPECT_EQ(why, "cannot read " + path + ": too many open files in this program");
}

// The operator's cancel is confirmed only after the printer answered 56 and the final status
// check passed (the window's question stayed open meanwhile): the download is complete.
TEST_F(SessionTest, ACancelAfterTheFinalCheckLeavesTheDownloadCompleted) {
    Healthy(kLan, kThreeBlocks);
    // The final check is the status request after the reopen; the cancel lands in the second
    // the session still waits after it.
    ports.SetWriteHook([this](const PortEvent& e) {
        if (e.frame == SentFrame::StatusRequest && e.start > 1000) {
            CancelAt(e.start + 500);
        }
    });
    ASSERT_EQ(Download(kLan, kThreeBlocks), kResultCompleted);
    DownloadOutcome outcome = OutcomeOf(*session);
    EXPECT_EQ(session->cancelRequested.load(), 1);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_TRUE(outcome.Completed());
    EXPECT_EQ(OutcomeText(outcome), "COMPLETED");
    EXPECT_EQ(CancelMessage(outcome), "");
    // The cancel landed in the last pause, which it ended at once.
    EXPECT_GE(static_cast<uint64_t>(endedAt), cancelTime);
    EXPECT_LT(static_cast<uint64_t>(endedAt), cancelTime + 100);

    // Confirmed once the session has ended: nothing changes either.
    ports.SetWriteHook(nullptr);
    Healthy(kLan, kThreeBlocks);
    ASSERT_EQ(Download(kLan, kThreeBlocks), kResultCompleted);
    session->cancelRequested = 1;
    outcome = OutcomeOf(*session);
    EXPECT_TRUE(outcome.Completed());
}

// A cancel before the final check passed is still a cancel, after all data.
TEST_F(SessionTest, ACancelDuringTheFinalCheckIsACancelAfterTheData) {
    FakePrinter& printer = Healthy(kLan, kThreeBlocks);
    printer.AnswerNth(SentFrame::StatusRequest, 2, {});
    ports.SetWriteHook([this](const PortEvent& e) {
        if (e.frame == SentFrame::StatusRequest && e.start > 1000) {
            CancelAt(e.start + 500);
        }
    });
    ASSERT_EQ(Download(kLan, kThreeBlocks), kResultCompleted);
    const DownloadOutcome outcome = OutcomeOf(*session);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(OutcomeText(outcome), kCancelledAfterDataText);
}

// What a cancel leaves queued for the printer: cut off in the data, nothing more may reach it
// (the connection is reset, the line's output flushed); before or after the data the port
// closes as usual.
struct DropCase {
    const char* name;
    Device device;
    int block;  // the cancel comes 500 ms into this data block (0: the announcement's wait)
    bool dropped;
    bool printerMayWait;
    const char* text;
};
void PrintTo(const DropCase& c, std::ostream* os) {
    *os << c.name;
}

class CancelDropTest : public SessionTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(CancelDropTest, NothingQueuedFollowsACancelInTheData) {
    const DropCase& c = GetParam();
    FakePrinter& printer = Healthy(c.device, kThreeBlocks);
    printer.blockWriteMs = 1000;
    if (c.block == 0) {
        printer.Answer(SentFrame::Announce, {});
    }
    ports.SetWriteHook([this, &c](const PortEvent& e) {
        const bool announce = c.block == 0 && e.frame == SentFrame::Announce;
        if (announce || (e.frame == SentFrame::DataBlock && e.blockNumber == c.block)) {
            CancelAt(e.start + 500);
        }
    });
    ASSERT_EQ(Download(c.device, kThreeBlocks), kResultCompleted);

    const DownloadOutcome outcome = OutcomeOf(*session);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.printerMayWait, c.printerMayWait);
    EXPECT_EQ(OutcomeText(outcome), c.text);
    EXPECT_EQ(CancelMessage(outcome), c.printerMayWait ? c.text : "");
    const auto events = ports.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().type, PortEvent::Type::Close);
    EXPECT_EQ(events.back().dropQueued, c.dropped);
    EXPECT_EQ(HasUnfinishedDownload(c.device.name), c.printerMayWait);
}

INSTANTIATE_TEST_SUITE_P(
    Session, CancelDropTest,
    ::testing::Values(
        DropCase{"NetworkBeforeTheData", kLan, 0, false, false, kCancelledText},
        DropCase{"NetworkInTheData", kLan, 2, true, false, kCancelledText},
        DropCase{"NetworkInTheLastBlock", kLan, 3, true, false, kCancelledText},
        DropCase{"SerialBeforeTheData", kCom, 0, false, false, kCancelledText},
        DropCase{"SerialInTheData", kCom, 2, true, true, kCancelledPrinterMayWaitText},
        DropCase{"ParallelInTheData", kLpt, 1, true, true, kCancelledPrinterMayWaitText}),
    [](const auto& info) { return std::string(info.param.name); });

// After a serial download cut off in its data, the next failure on that port says why the
// printer may be silent; once the printer answers again, the port is forgotten.
TEST_F(SessionTest, TheNextSerialFailureSaysThePrinterMayStillWait) {
    FakePrinter& printer = Healthy(kCom, kThreeBlocks);
    printer.blockWriteMs = 1000;
    ports.SetWriteHook([this](const PortEvent& e) {
        if (e.frame == SentFrame::DataBlock && e.blockNumber == 2) {
            CancelAt(e.start + 500);
        }
    });
    ASSERT_EQ(Download(kCom, kThreeBlocks), kResultCompleted);
    ASSERT_TRUE(OutcomeOf(*session).printerMayWait);

    // The printer takes the next status request as more of the file and stays silent.
    ports.SetWriteHook(nullptr);
    printer.AnswerNth(SentFrame::StatusRequest, 2, {});
    ASSERT_EQ(Download(kCom, kThreeBlocks), kResultSystemFailure);
    EXPECT_EQ(OutcomeCause(OutcomeOf(*session)), kPrinterMayStillWaitCause);
    EXPECT_TRUE(HasUnfinishedDownload("COM1"));

    // Switched off and on, it answers: the next failure says only what it is.
    printer.AnswerNth(SentFrame::Announce, 2, {});
    ASSERT_EQ(Download(kCom, kThreeBlocks), kResultNoStatus);
    EXPECT_EQ(OutcomeCause(OutcomeOf(*session)), "no status within 10 s after the announcement");
    EXPECT_FALSE(HasUnfinishedDownload("COM1"));
    // Another port was never concerned.
    EXPECT_FALSE(HasUnfinishedDownload("COM2"));
}

// A parallel printer gives no status to tell it by: every failure on the port says it may wait,
// until a download to it completes.
TEST_F(SessionTest, TheNextParallelFailureSaysThePrinterMayStillWait) {
    FakePrinter& printer = Healthy(kLpt, kThreeBlocks);
    printer.blockWriteMs = 1000;
    ports.SetWriteHook([this](const PortEvent& e) {
        if (e.frame == SentFrame::DataBlock && e.blockNumber == 1) {
            CancelAt(e.start + 500);
        }
    });
    ASSERT_EQ(Download(kLpt, kThreeBlocks), kResultCompleted);
    ports.SetWriteHook(nullptr);
    printer.FailWrite(SentFrame::Announce, 2);
    ASSERT_EQ(Download(kLpt, kThreeBlocks), kResultSystemFailure);
    EXPECT_EQ(OutcomeCause(OutcomeOf(*session)),
              std::string("the announcement could not be sent: the connection was reset; ") +
                  kPrinterMayStillWaitNoStatusCause);

    ASSERT_EQ(Download(kLpt, kThreeBlocks), kResultCompleted);
    EXPECT_FALSE(HasUnfinishedDownload("LPT1"));
}

TEST(UnfinishedDownloads, AreKeptPerPortName) {
    for (const char* name : {"COM1", "COM256", "LPT9"}) {
        ForgetUnfinishedDownload(name);
        RememberUnfinishedDownload(name);
        EXPECT_TRUE(HasUnfinishedDownload(name)) << name;
        ForgetUnfinishedDownload(name);
        EXPECT_FALSE(HasUnfinishedDownload(name)) << name;
    }
    // Names outside the ports' ranges are never remembered.
    for (const char* name : {"COM257", "LPT10", "COM01", "COM", "LAN", "USB", "COM1x"}) {
        RememberUnfinishedDownload(name);
        EXPECT_FALSE(HasUnfinishedDownload(name)) << name;
    }
    RememberUnfinishedDownload("COM2");
    EXPECT_FALSE(HasUnfinishedDownload("COM1"));
    EXPECT_FALSE(HasUnfinishedDownload("COM66"));
    ForgetUnfinishedDownload("COM2");
}

}  // namespace
}  // namespace glyphon::test
