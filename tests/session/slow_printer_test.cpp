// SPDX-License-Identifier: Apache-2.0
// Downloads in real time to a slow printer (the simulator taking the data at 100 KB/s, a few KB
// every 100 ms, with a small receive buffer) over loopback: the progress follows what the
// printer has taken, and a cancel says what became of the data, before, during and after it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/main_dialog_logic.h"
#include "port/port_target.h"
#include "protocol/download_session.h"
#include "session_fixture.h"
#include "support/session_wait.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "types/result_code.h"

namespace glyphon::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kReadRate = 100000;     // bytes a second
constexpr int64_t kBigFile = 22 * 65536;  // 1.4 MB
// What may be on its way beyond what the printer read: one block of the program's and the
// printer's small receive buffer, with room to spare.
constexpr int64_t kInFlight = 65536 + 65536;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class SlowPrinterTest : public ::testing::Test {
  protected:
    void StartSim(std::vector<std::string> extra = {}) {
        std::vector<std::string> options = {
            "--unit", "64", "--read-rate", std::to_string(kReadRate), "--store", store.path()};
        options.insert(options.end(), extra.begin(), extra.end());
        sim = std::make_unique<SimProcess>(options);
        ASSERT_TRUE(sim->Started()) << sim->Output();
    }

    void Start(int64_t size) {
        path = files.Write("fonts.zef", PatternBytes(size));
        SessionPlan plan;
        ASSERT_EQ(sim->endpoint().rfind("127.0.0.1,", 0), 0u);
        plan.target = ResolvePortTarget("LAN", sim->endpoint(), {});
        plan.fileBytes = size;
        plan.sizeKB = static_cast<int32_t>((size / 1024 + 127) / 128 * 128);
        plan.head = kHead;
        plan.timeoutMs = 30000;
        plan.unitKB = 64;
        plan.blockLimit = 1000;
        fileSize = size;
        session = std::make_unique<DownloadSession>(FrameCodes{});
        started = Clock::now();
        ASSERT_TRUE(session->Start(path, plan));
    }

    // Watches the percent until `until` holds or the session ends; fails when the percent ever
    // claims more than the printer can have read by then.
    template <typename Until>
    void WatchProgress(Until until) {
        while (session->reportedResult.load() == 0 && !until()) {
            const int32_t percent = session->percent.load();
            const double seconds = SecondsSince(started);
            if (percent >= 5 && percent < 95) {
                // percent = 5 + 90 x sent / total, so at least this much was counted as taken.
                const double counted = (percent - 5) / 90.0 * static_cast<double>(fileSize);
                EXPECT_LE(counted, kReadRate * (seconds + 0.2) + kInFlight)
                    << percent << " % after " << seconds << " s";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Cancels, and returns the seconds until the session reported its end.
    double CancelAndWait() {
        const auto cancelledAt = Clock::now();
        session->cancelRequested = 1;
        WaitForSessionEnd(*session);
        return SecondsSince(cancelledAt);
    }

    bool Stored() const { return std::filesystem::exists(store.File("download-1.zef")); }

    TempDir store;
    TempDir files;
    std::string path;
    int64_t fileSize = 0;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<DownloadSession> session;
    Clock::time_point started;
};

TEST_F(SlowPrinterTest, ACancelBeforeTheDataIsAPlainCancel) {
    StartSim({"--silent-after", "ldt"});
    Start(2 * 65536);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(CancelAndWait(), 1.0);
    const DownloadOutcome outcome = OutcomeOf(*session);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.stage, DownloadStage::BeforeData);
    EXPECT_EQ(OutcomeText(outcome), kCancelledText);
    EXPECT_FALSE(Stored());
}

// The printer has taken a small part of the file when the cancel comes: the connection is
// reset, nothing queued follows, and the printer never stores the file.
TEST_F(SlowPrinterTest, ACancelInTheDataKeepsTheFileFromThePrinter) {
    StartSim();
    Start(kBigFile);
    WatchProgress([this] { return SecondsSince(started) >= 2.0; });
    const int32_t percentAtCancel = session->percent.load();
    EXPECT_LT(CancelAndWait(), 5.0);
    const DownloadOutcome outcome = OutcomeOf(*session);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.stage, DownloadStage::DataUnderway);
    EXPECT_EQ(OutcomeText(outcome), kCancelledText);
    EXPECT_LT(percentAtCancel, 40) << "the printer can have read about 200 KB of 1.4 MB";
    // Long enough for the rest of the file to reach a printer that still had a way to get it.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_FALSE(Stored()) << sim->Output();
    EXPECT_EQ(sim->Output().find("LP data complete"), std::string::npos) << sim->Output();
}

// All data taken, the printer's answer not yet checked: a cancel then says the printer may
// have the file, and it does.
TEST_F(SlowPrinterTest, ACancelAfterTheDataSaysThePrinterMayHaveTheFile) {
    StartSim();
    Start(2 * 65536);
    WatchProgress([this] { return session->stage.load() >= DownloadStage::AllDataSent; });
    // The last block counts once the printer has taken it: by then it has read (almost) all.
    EXPECT_GE(SecondsSince(started), (2 * 65536 - kInFlight) / static_cast<double>(kReadRate));
    EXPECT_LT(CancelAndWait(), 1.0);
    const DownloadOutcome outcome = OutcomeOf(*session);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(OutcomeText(outcome), kCancelledAfterDataText);
    ASSERT_TRUE(sim->WaitForOutput("LP data complete", 5000)) << sim->Output();
    EXPECT_TRUE(Stored());
}

// Without a cancel the download completes, the percent never running ahead of the printer.
TEST_F(SlowPrinterTest, TheProgressFollowsWhatThePrinterTook) {
    StartSim();
    Start(4 * 65536);
    WatchProgress([] { return false; });
    EXPECT_EQ(WaitForSessionEnd(*session), kResultCompleted) << sim->Output();
    EXPECT_TRUE(OutcomeOf(*session).Completed());
    EXPECT_TRUE(Stored());
}

}  // namespace
}  // namespace glyphon::test
