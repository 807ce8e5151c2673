// SPDX-License-Identifier: Apache-2.0
// Real downloads over loopback to the printer simulator, in real time (each takes seconds), on
// the event loop the program itself uses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/download_session.h"
#include "protocol/prepared_download.h"
#include "session_fixture.h"
#include "support/session_wait.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "types/result_code.h"

namespace glyphon::test {
namespace {

constexpr int64_t kFileSize = 2 * 65536;  // two whole blocks of 64 KB

class EndToEndTest : public ::testing::Test {
  protected:
    EndToEndTest() {
        content = PatternBytes(kFileSize);
        path = dir.Write("fonts.zef", content);
    }

    // Runs one download on "LAN" to `endpoint` (always on 127.0.0.1) with the default
    // environment (the program's own context, the system's ports, the machine's clock), and
    // returns its reported result.
    int32_t Download(const std::string& endpoint, int32_t timeoutMs = 30000) {
        EXPECT_EQ(endpoint.rfind("127.0.0.1,", 0), 0u);
        session = std::make_unique<DownloadSession>(FrameCodes{});
        if (!session->Start(path, Plan(endpoint, timeoutMs))) {
            return session->reportedResult.load();
        }
        return WaitForEnd(*session);
    }

    static SessionPlan Plan(const std::string& endpoint, int32_t timeoutMs = 30000) {
        SessionPlan plan;
        plan.target = ResolvePortTarget("LAN", endpoint, {});
        plan.fileBytes = kFileSize;
        plan.sizeKB = 128;
        plan.head = kHead;
        plan.timeoutMs = timeoutMs;
        plan.unitKB = 64;
        return plan;
    }

    static int32_t WaitForEnd(const DownloadSession& s) {
        return WaitForSessionEnd(s, std::chrono::milliseconds(20));
    }

    TempDir dir;
    std::string content;
    std::string path;
    std::unique_ptr<DownloadSession> session;
};

TEST_F(EndToEndTest, GoodDownloadStoresTheFile) {
    TempDir store;
    SimProcess sim({"--unit", "64", "--store", store.path()});
    ASSERT_TRUE(sim.Started()) << sim.Output();
    ASSERT_EQ(Download(sim.endpoint()), kResultCompleted) << sim.Output();
    EXPECT_EQ(session->cancelRequested.load(), 0);
    EXPECT_EQ(session->percent.load(), 100);
    EXPECT_EQ(ReadWholeFile(store.File("download-1.zef")), content);
}

// Two sessions at once send one download prepared once: each printer stores the file whole, and
// the frame, read by both workers at the same time, is freed once the last holder lets go.
TEST_F(EndToEndTest, TwoSessionsShareOnePreparedDownload) {
    TempDir storeA;
    TempDir storeB;
    SimProcess simA({"--unit", "64", "--store", storeA.path()});
    SimProcess simB({"--unit", "64", "--store", storeB.path()});
    ASSERT_TRUE(simA.Started()) << simA.Output();
    ASSERT_TRUE(simB.Started()) << simB.Output();
    ASSERT_EQ(simA.endpoint().rfind("127.0.0.1,", 0), 0u);
    ASSERT_EQ(simB.endpoint().rfind("127.0.0.1,", 0), 0u);

    int32_t refusal = -1;
    std::shared_ptr<const PreparedDownload> prepared =
        ReadDownloadFile(FrameCodes{}, path, Plan(simA.endpoint()), refusal);
    ASSERT_NE(prepared, nullptr);
    EXPECT_EQ(refusal, 0);
    std::weak_ptr<const PreparedDownload> watch = prepared;
    auto a = std::make_unique<DownloadSession>(FrameCodes{});
    auto b = std::make_unique<DownloadSession>(FrameCodes{});
    ASSERT_TRUE(a->Start(prepared, Plan(simA.endpoint())));
    ASSERT_TRUE(b->Start(prepared, Plan(simB.endpoint())));
    EXPECT_EQ(SessionProbe::Prepared(*a), prepared.get());
    EXPECT_EQ(SessionProbe::Prepared(*b), prepared.get());
    prepared.reset();  // the sessions keep it alive

    EXPECT_EQ(WaitForEnd(*a), kResultCompleted) << simA.Output();
    EXPECT_EQ(WaitForEnd(*b), kResultCompleted) << simB.Output();
    EXPECT_EQ(ReadWholeFile(storeA.File("download-1.zef")), content);
    EXPECT_EQ(ReadWholeFile(storeB.File("download-1.zef")), content);
    a.reset();
    EXPECT_FALSE(watch.expired());
    b.reset();
    EXPECT_TRUE(watch.expired());
}

struct FaultCase {
    const char* name;
    std::vector<std::string> options;
    int32_t timeoutMs;
    std::vector<int32_t> ended;  // any of these
};
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class EndToEndFaultTest : public EndToEndTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(EndToEndFaultTest, EndsWithAFailureCode) {
    const FaultCase& c = GetParam();
    std::vector<std::string> options{"--unit", "64"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    SimProcess sim(options);
    ASSERT_TRUE(sim.Started()) << sim.Output();
    const int32_t ended = Download(sim.endpoint(), c.timeoutMs);
    EXPECT_NE(std::find(c.ended.begin(), c.ended.end(), ended), c.ended.end())
        << "ended with " << ended << "\n"
        << sim.Output();
    EXPECT_EQ(session->percent.load(), 100);
}

INSTANTIATE_TEST_SUITE_P(
    Session, EndToEndFaultTest,
    ::testing::Values(
        FaultCase{"CommandErrorAfterAnnounce", {"--ldt-status", "6"}, 30000, {6}},
        FaultCase{"SilentAfterAnnounce", {"--silent-after", "ldt"}, 30000, {kResultNoStatus}},
        FaultCase{"NotReady", {"--ws-status", "2"}, 30000, {kResultPrinterError}},
        // Whether a block write fails or the wait for 56 runs out depends on how much the
        // socket buffers took before the drop.
        FaultCase{"DroppedConnection",
                  {"--drop-after", "70000"},
                  3000,
                  {kResultSystemFailure, kResultNoStatus}}),
    [](const auto& info) { return std::string(info.param.name); });

// A port on loopback that nothing listens on: bound once to find it free, then released.
std::string UnusedEndpoint() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return "";
    }
    close(fd);
    return "127.0.0.1," + std::to_string(ntohs(address.sin_port));
}

TEST_F(EndToEndTest, NothingListening) {
    const std::string endpoint = UnusedEndpoint();
    ASSERT_FALSE(endpoint.empty());
    EXPECT_EQ(Download(endpoint), kResultOpenFailed);
    EXPECT_EQ(session->percent.load(), 0);
}

}  // namespace
}  // namespace glyphon::test
