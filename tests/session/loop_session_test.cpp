// SPDX-License-Identifier: Apache-2.0
// Downloads that wait on one event loop instead of threads, against printer simulators over
// loopback, on a loop clock 20 times faster than the machine's: several at once, a cancel at
// each stage, and an owner that destroys a session still under way.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "protocol/download_session.h"
#include "protocol/prepared_download.h"
#include "support/download_bytes.h"
#include "support/session_wait.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "types/result_code.h"

namespace glyphon::test {
namespace {

constexpr uint32_t kSpeedUp = 20;
constexpr int64_t kFileSize = 4 * 65536;

using Steady = std::chrono::steady_clock;

SessionPlan Plan(const std::string& endpoint) {
    SessionPlan plan;
    plan.deviceName = "LAN";
    plan.kind = PortKind::Network;
    plan.settingsText = endpoint;
    plan.fileBytes = kFileSize;
    plan.sizeKB = static_cast<int32_t>(kFileSize / 1024);
    plan.head = 65536;
    plan.timeoutMs = 30000;
    plan.unitKB = 64;
    return plan;
}

std::string Pattern(int64_t size, int seed) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed) * 7) & 0xff);
    }
    return bytes;
}

// Waits up to 10 s for the loop to hold no strand: the last one leaves just after its result.
bool LoopEmpties(const EventLoop& loop) {
    const auto limit = Steady::now() + std::chrono::seconds(10);
    while (loop.StrandCount() != 0 && Steady::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return loop.StrandCount() == 0;
}

class LoopSessionTest : public ::testing::Test {
  protected:
    std::unique_ptr<DownloadSession> NewSession() {
        SessionEnvironment environment;
        environment.loop = &loop;
        return std::make_unique<DownloadSession>(FrameCodes{}, environment);
    }
    EventLoop loop{kSpeedUp};
    TempDir dir;
};

TEST_F(LoopSessionTest, SessionsOnOneLoopStoreTheirFilesWhole) {
    constexpr int kPrinters = 6;
    TempDir store;
    SimProcess sim(
        {"--unit", "64", "--store", store.path(), "--printers", std::to_string(kPrinters)});
    const std::vector<std::string> endpoints = sim.Endpoints(kPrinters);
    ASSERT_EQ(endpoints.size(), static_cast<std::size_t>(kPrinters)) << sim.Output();
    std::vector<std::string> contents;
    std::vector<std::unique_ptr<DownloadSession>> sessions;
    for (int i = 0; i < kPrinters; ++i) {
        contents.push_back(Pattern(kFileSize, i));
        const std::string path = dir.Write("fonts" + std::to_string(i) + ".zef", contents.back());
        sessions.push_back(NewSession());
        // Every other printer by host name: its lookup runs beside the loop, not on it.
        const std::string port = endpoints[i].substr(endpoints[i].find(',') + 1);
        const std::string endpoint = i % 2 == 0 ? endpoints[i] : "localhost," + port;
        ASSERT_TRUE(sessions.back()->Start(path, Plan(endpoint)));
    }
    for (int i = 0; i < kPrinters; ++i) {
        EXPECT_EQ(WaitForSessionEnd(*sessions[i]), kResultCompleted) << sim.Output();
        EXPECT_EQ(sessions[i]->stage.load(), DownloadStage::PrinterAnswered);
        EXPECT_EQ(sessions[i]->percent.load(), 100);
    }
    // Each printer of the simulator stores into a folder of its own, named by its port.
    for (int i = 0; i < kPrinters; ++i) {
        const std::string port = endpoints[i].substr(endpoints[i].find(',') + 1);
        EXPECT_EQ(ReadWholeFile(store.File(port + "/download-1.zef")), contents[i]) << port;
    }
    EXPECT_TRUE(LoopEmpties(loop));
}

struct CancelCase {
    const char* name;
    // True once the session has come as far as the cancel should find it.
    std::function<bool(const DownloadSession&)> reached;
    DownloadStage atLeast;  // how far the download must have got when it ends
};

class LoopCancelTest : public LoopSessionTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(LoopCancelTest, ACancelEndsTheDownloadAsACancel) {
    const CancelCase& c = GetParam();
    TempDir store;
    SimProcess sim({"--unit", "64", "--store", store.path()});
    ASSERT_TRUE(sim.Started()) << sim.Output();
    const std::string path = dir.Write("fonts.zef", Pattern(kFileSize, 1));
    auto session = NewSession();
    ASSERT_TRUE(session->Start(path, Plan(sim.endpoint())));
    const auto limit = Steady::now() + std::chrono::seconds(30);
    while (!c.reached(*session) && session->reportedResult.load() == 0 && Steady::now() < limit) {
        std::this_thread::yield();
    }
    ASSERT_EQ(session->reportedResult.load(), 0) << "ended before the cancel";
    session->cancelRequested = 1;
    EXPECT_EQ(WaitForSessionEnd(*session), kResultCompleted);  // a cancel's own code
    EXPECT_GE(static_cast<int>(session->stage.load()), static_cast<int>(c.atLeast));
    session.reset();
    EXPECT_TRUE(LoopEmpties(loop));
}

INSTANTIATE_TEST_SUITE_P(
    Stages, LoopCancelTest,
    ::testing::Values(CancelCase{"WaitingForTheAcceptance",
                                 [](const DownloadSession& s) { return s.percent.load() >= 2; },
                                 DownloadStage::BeforeData},
                      CancelCase{"DuringTheData",
                                 [](const DownloadSession& s) {
                                     return s.stage.load() >= DownloadStage::DataUnderway;
                                 },
                                 DownloadStage::DataUnderway},
                      CancelCase{"AfterThePrinterAnswered",
                                 [](const DownloadSession& s) {
                                     return s.stage.load() == DownloadStage::PrinterAnswered;
                                 },
                                 DownloadStage::PrinterAnswered}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoopSessionTest, DestroyingARunningSessionStopsItAndFreesItsStrands) {
    TempDir store;
    // A printer that never answers the download's announcement: the session waits 10 s for it.
    SimProcess sim({"--unit", "64", "--store", store.path(), "--silent-after", "ldt"});
    ASSERT_TRUE(sim.Started()) << sim.Output();
    const std::string path = dir.Write("fonts.zef", Pattern(kFileSize, 2));
    auto session = NewSession();
    ASSERT_TRUE(session->Start(path, Plan(sim.endpoint())));
    while (session->percent.load() < 2 && session->reportedResult.load() == 0) {
        std::this_thread::yield();
    }
    session.reset();  // cancels and waits for the end of its strands' work
    EXPECT_TRUE(LoopEmpties(loop));
}

}  // namespace
}  // namespace glyphon::test
