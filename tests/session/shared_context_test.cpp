// SPDX-License-Identifier: Apache-2.0
// Downloads that all wait on one io_context served by one thread, against printer simulators
// over loopback, with the session clock several times faster than the machine's: many at once,
// a cancel at each stage, and an owner that destroys a session still under way. After each,
// the context must hold nothing of the sessions any more.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/download_session.h"
#include "protocol/prepared_download.h"
#include "support/session_wait.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "types/result_code.h"

namespace glyphon::test {
namespace {

// How much faster than the machine's the session clock runs. Every wait of a session is on it,
// the reads too: a 1 s read is 100 ms here, room enough for a simulator's answer on a busy
// machine.
constexpr uint32_t kSpeedUp = 10;
constexpr uint32_t kManySpeedUp = 5;
constexpr int64_t kFileSize = 4 * 65536;

using Steady = std::chrono::steady_clock;

SessionPlan Plan(const std::string& endpoint) {
    SessionPlan plan;
    plan.target = ResolvePortTarget("LAN", endpoint, {});
    plan.fileBytes = kFileSize;
    plan.sizeKB = static_cast<int32_t>(kFileSize / 1024);
    plan.head = 65536;
    plan.timeoutMs = 30000;
    plan.unitKB = 64;
    return plan;
}

// Bytes that differ for every seed below 256 and show any misplaced block: one 64 KB block of
// varied bytes, turned by a different amount in each block of the file.
std::string Pattern(int64_t size, int seed) {
    constexpr std::size_t kBlock = 65536;
    std::string block(kBlock, '\0');
    for (std::size_t i = 0; i < kBlock; ++i) {
        block[i] =
            static_cast<char>((i * 131 + i / 251 + static_cast<std::size_t>(seed) * 7) & 0xff);
    }
    const auto total = static_cast<std::size_t>(size);
    std::string bytes;
    bytes.reserve(total);
    for (std::size_t b = 0; bytes.size() < total; ++b) {
        const std::size_t turn = (b * 4099) % kBlock;
        const std::string turned = block.substr(turn) + block.substr(0, turn);
        bytes.append(turned, 0, std::min(kBlock, total - bytes.size()));
    }
    return bytes;
}

std::string PortOf(const std::string& endpoint) {
    return endpoint.substr(endpoint.find(',') + 1);
}

// What the simulator said about the printer on `port`.
std::string LinesOf(const std::string& output, const std::string& port) {
    std::string lines;
    const std::string mark = "[" + port + "]";
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        end = end == std::string::npos ? output.size() : end + 1;
        if (output.compare(at, mark.size(), mark) == 0) {
            lines.append(output, at, end - at);
        }
        at = end;
    }
    return lines;
}

class SharedContextTest : public ::testing::Test {
  protected:
    explicit SharedContextTest(uint32_t speedUp = kSpeedUp) : fast(speedUp) {}

    std::unique_ptr<DownloadSession> NewSession() {
        SessionEnvironment environment;
        environment.context = &loop.Context();
        return std::make_unique<DownloadSession>(FrameCodes{}, environment);
    }

    // Runs `count` downloads at once, every one to a printer of its own in one simulator, and
    // checks that each printer stored exactly the file sent to it.
    void DownloadToManyPrinters(int count) {
        TempDir store;
        SimProcess sim(
            {"--unit", "64", "--store", store.path(), "--printers", std::to_string(count)});
        const std::vector<std::string> endpoints = sim.Endpoints(static_cast<std::size_t>(count));
        ASSERT_EQ(endpoints.size(), static_cast<std::size_t>(count)) << sim.Output();
        // Every file is read before the first session starts, so that the sessions' short
        // waits do not compete with the reading of the others' files.
        std::vector<std::string> contents;
        std::vector<SessionPlan> plans;
        std::vector<std::shared_ptr<const PreparedDownload>> downloads;
        for (int i = 0; i < count; ++i) {
            contents.push_back(Pattern(kFileSize, i));
            const std::string path =
                dir.Write("fonts" + std::to_string(i) + ".zef", contents.back());
            // Every other printer by host name: its lookup runs beside the loop, not on it.
            plans.push_back(Plan(i % 2 == 0 ? endpoints[i] : "localhost," + PortOf(endpoints[i])));
            int32_t refusal = 0;
            downloads.push_back(ReadDownloadFile(FrameCodes{}, path, plans.back(), refusal));
            ASSERT_NE(downloads.back(), nullptr) << refusal;
        }
        std::vector<std::unique_ptr<DownloadSession>> sessions;
        for (int i = 0; i < count; ++i) {
            sessions.push_back(NewSession());
            ASSERT_TRUE(sessions.back()->Start(std::move(downloads[i]), plans[i]));
        }
        for (int i = 0; i < count; ++i) {
            WaitForSessionEnd(*sessions[i]);
        }
        const std::string output = sim.Output();
        for (int i = 0; i < count; ++i) {
            const std::string port = PortOf(endpoints[i]);
            SCOPED_TRACE(LinesOf(output, port));
            EXPECT_EQ(sessions[i]->reportedResult.load(), kResultCompleted) << port;
            EXPECT_EQ(sessions[i]->stage.load(), DownloadStage::PrinterAnswered) << port;
            EXPECT_EQ(sessions[i]->percent.load(), 100) << port;
            // Each printer of the simulator stores into a folder of its own, named by its port.
            const std::string stored = ReadWholeFile(store.File(port + "/download-1.zef"));
            EXPECT_TRUE(stored == contents[i]) << port << ": " << stored.size() << " bytes stored";
        }
        sessions.clear();
        EXPECT_TRUE(loop.Drains());
    }

    // Before the context: the clock is fast before the context's first timer and after its last.
    ScaledTime fast;
    ContextThread loop;
    TempDir dir;
};

TEST_F(SharedContextTest, SessionsOnOneContextStoreTheirFilesWhole) {
    DownloadToManyPrinters(6);
}

// The clock goes only five times as fast with two hundred printers: the simulator answers two
// hundred status requests at the same moment, and a 1 s read (200 ms here) must leave it time
// for that on a busy machine.
class ManyPrintersTest : public SharedContextTest {
  protected:
    ManyPrintersTest() : SharedContextTest(kManySpeedUp) {}
};

// Two hundred printers at once through the one thread: no session starves another of its
// time-outs, and no byte goes to the wrong printer.
TEST_F(ManyPrintersTest, TwoHundredAtOnceStoreTheirFilesWhole) {
    DownloadToManyPrinters(200);
}

struct CancelCase {
    const char* name;
    // True once the session has come as far as the cancel should find it.
    std::function<bool(const DownloadSession&)> reached;
    DownloadStage atLeast;  // how far the download must have got when it ends
};

class SharedContextCancelTest : public SharedContextTest,
                                public ::testing::WithParamInterface<CancelCase> {};

TEST_P(SharedContextCancelTest, ACancelEndsTheDownloadAsACancel) {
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
    EXPECT_TRUE(loop.Drains());
}

INSTANTIATE_TEST_SUITE_P(
    Stages, SharedContextCancelTest,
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

TEST_F(SharedContextTest, DestroyingARunningSessionStopsItAndLeavesNothingOnTheContext) {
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
    session.reset();  // cancels and waits for the end of its coroutines
    EXPECT_TRUE(loop.Drains());
}

}  // namespace
}  // namespace glyphon::test
