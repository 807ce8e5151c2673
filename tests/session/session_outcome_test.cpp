// SPDX-License-Identifier: Apache-2.0
// How far a download got, and what its end tells the operator: a cancel or a failure after the
// last byte went out never reads like "nothing reached the printer".
#include <ostream>
#include <string>

#include "app/main_dialog_logic.h"
#include "session_fixture.h"
#include "types/result_code.h"

namespace glyphon::test {
namespace {

constexpr int64_t kThreeBlocks = 131072;

struct CancelMoment {
    const char* name;
    Device device;
    std::function<void(FakePrinter&)> setUp;
    // The cancel comes `delayMs` after the start of data block `block` (0: of the announcement).
    int block;
    uint32_t delayMs;
    DownloadStage stage;
    const char* text;
};
void PrintTo(const CancelMoment& c, std::ostream* os) {
    *os << c.name;
}

void Nothing(FakePrinter&) {}

class CancelMomentTest : public SessionTest, public ::testing::WithParamInterface<CancelMoment> {};

TEST_P(CancelMomentTest, TheOutcomeSaysWhatBecameOfTheData) {
    const CancelMoment& c = GetParam();
    FakePrinter& printer = Healthy(c.device, kThreeBlocks);
    c.setUp(printer);
    ports.SetWriteHook([this, &c](const PortEvent& e) {
        const bool announce = c.block == 0 && e.frame == SentFrame::Announce;
        const bool block =
            c.block > 0 && e.frame == SentFrame::DataBlock && e.blockNumber == c.block;
        if (announce || block) {
            CancelAt(e.start + c.delayMs);
        }
    });
    ASSERT_EQ(Download(c.device, kThreeBlocks), kResultCompleted);

    const DownloadOutcome outcome = OutcomeOf(*session);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.stage, c.stage);
    EXPECT_EQ(OutcomeText(outcome), c.text);
    EXPECT_EQ(OutcomeCause(outcome), "");
    EXPECT_FALSE(outcome.Completed());
    // Only a cancel in the data throws away what is still queued for the printer.
    bool closed = false;
    for (const PortEvent& e : ports.Events()) {
        if (e.type == PortEvent::Type::Close && e.kind == c.device.kind) {
            closed = true;
            EXPECT_EQ(e.dropQueued, c.stage == DownloadStage::DataUnderway);
        }
    }
    EXPECT_TRUE(closed);
}

INSTANTIATE_TEST_SUITE_P(
    Session, CancelMomentTest,
    ::testing::Values(
        CancelMoment{"BeforeTheData", kLan,
                     [](FakePrinter& p) { p.Answer(SentFrame::Announce, {}); }, 0, 3000,
                     DownloadStage::BeforeData, kCancelledText},
        // The cancel lands while block 1 goes out: blocks 2 and 3 never follow.
        CancelMoment{"DuringTheData", kLan, [](FakePrinter& p) { p.blockWriteMs = 1000; }, 1, 500,
                     DownloadStage::DataUnderway, kCancelledText},
        // The cancel lands while the last block goes out: the write ends there, so the printer
        // never has the whole file.
        CancelMoment{"DuringTheLastBlock", kLan, [](FakePrinter& p) { p.blockWriteMs = 1000; }, 3,
                     500, DownloadStage::DataUnderway, kCancelledText},
        // Every byte of the last block has left the machine, the printer not yet taken them
        // all: no close can call them back, so the printer may store the file.
        CancelMoment{"WhileThePrinterTakesTheLastBlock", kLan,
                     [](FakePrinter& p) {
                         p.blockWriteMs = 1000;
                         p.blocksLeaveAtOnce = true;
                     },
                     3, 500, DownloadStage::AllDataSent, kCancelledAfterDataText},
        // An earlier block out at once changes nothing: the rest of the file never follows.
        CancelMoment{"WhileThePrinterTakesAnEarlierBlock", kLan,
                     [](FakePrinter& p) {
                         p.blockWriteMs = 1000;
                         p.blocksLeaveAtOnce = true;
                     },
                     2, 500, DownloadStage::DataUnderway, kCancelledText},
        CancelMoment{"AfterTheLastByte", kLan, [](FakePrinter& p) { p.AnswerLastBlock({}); }, 3,
                     10000, DownloadStage::AllDataSent, kCancelledAfterDataText},
        CancelMoment{"AfterThePrinters56", kLan, Nothing, 3, 3000, DownloadStage::PrinterAnswered,
                     kCancelledAfterDataText},
        CancelMoment{"SerialAfterTheLastByte", kCom, [](FakePrinter& p) { p.AnswerLastBlock({}); },
                     3, 10000, DownloadStage::AllDataSent, kCancelledAfterDataText},
        CancelMoment{"UsbAfterTheLastByte", kUsb, [](FakePrinter& p) { p.AnswerLastBlock({}); }, 3,
                     10000, DownloadStage::AllDataSent, kCancelledAfterDataText},
        CancelMoment{"ParallelAfterTheLastByte", kLpt, Nothing, 3, 2050, DownloadStage::AllDataSent,
                     kCancelledAfterDataText}),
    [](const auto& info) { return std::string(info.param.name); });

// Failures: those after the last byte say that the printer has the data; those before do not.
struct FailureCase {
    const char* name;
    std::function<void(FakePrinter&)> setUp;
    ResultCode result;
    DownloadStage stage;
    const char* text;
    const char* cause;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class FailureStageTest : public SessionTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureStageTest, TheCauseSaysWhetherThePrinterHasTheData) {
    const FailureCase& c = GetParam();
    FakePrinter& printer = Healthy(kLan, kThreeBlocks);
    c.setUp(printer);
    ASSERT_EQ(Download(kLan, kThreeBlocks, 3000), c.result);

    const DownloadOutcome outcome = OutcomeOf(*session);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(outcome.stage, c.stage);
    EXPECT_EQ(outcome.DataSent(), c.stage >= DownloadStage::AllDataSent);
    EXPECT_EQ(OutcomeText(outcome), c.text);
    EXPECT_EQ(OutcomeCause(outcome), c.cause);
}

INSTANTIATE_TEST_SUITE_P(
    Session, FailureStageTest,
    ::testing::Values(
        FailureCase{"RefusedAtTheStart", [](FakePrinter& p) { p.openResults = {false}; },
                    kResultOpenFailed, DownloadStage::BeforeData, "OPEN ERROR",
                    "connection refused by 127.0.0.1,9100"},
        FailureCase{"SilentAfterTheAnnouncement",
                    [](FakePrinter& p) { p.Answer(SentFrame::Announce, {}); }, kResultNoStatus,
                    DownloadStage::BeforeData, "TIME OUT !",
                    "no status within 10 s after the announcement"},
        FailureCase{"ABlockWriteFails",
                    [](FakePrinter& p) { p.FailWrite(SentFrame::DataBlock, 2); },
                    kResultSystemFailure, DownloadStage::DataUnderway, "HARD ERROR",
                    "the connection was reset after 65536 bytes"},
        FailureCase{"No56AfterTheLastByte", [](FakePrinter& p) { p.AnswerLastBlock({}); },
                    kResultNoStatus, DownloadStage::AllDataSent, "TIME OUT !",
                    "the printer took all data, then did not answer; no status within 3 s after "
                    "the data"},
        // The printer stored the file, said 56, and is not there for the reconnect.
        FailureCase{"NoReopenAfterThe56",
                    [](FakePrinter& p) {
                        p.openResults = {true};
                        p.openResults.insert(p.openResults.end(), 20, false);
                    },
                    kResultOpenFailed, DownloadStage::PrinterAnswered, "OPEN ERROR",
                    "the printer took all data, then did not answer; connection refused by "
                    "127.0.0.1,9100"},
        FailureCase{"NoStatusAfterTheReopen",
                    [](FakePrinter& p) {
                        p.AnswerNth(SentFrame::StatusRequest, 2, {});
                        p.AnswerNth(SentFrame::StatusRequest, 3, {});
                    },
                    kResultNoStatus, DownloadStage::PrinterAnswered, "TIME OUT !",
                    "the printer took all data, then did not answer; no answer to 2 status "
                    "requests after the data"},
        // The printer's own answer to the data is a failure: it says what it did.
        FailureCase{"ChecksumErrorForTheData",
                    [](FakePrinter& p) { p.AnswerLastBlock({Status(kStatusChecksumError, 50)}); },
                    kResultChecksumError, DownloadStage::PrinterAnswered, "CHECK SUM ERROR",
                    "the printer answered status 57 (check sum error) after the data"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace glyphon::test
