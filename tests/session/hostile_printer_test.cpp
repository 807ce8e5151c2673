// SPDX-License-Identifier: Apache-2.0
// Printers on 127.0.0.1 that misbehave in every way we know of, against `status`, `allocate`
// and a download: each must end with its result text within the time the protocol gives it.
// The downloads run in this process over real sockets, all at once on one event loop, with
// the session clock ten times faster than the machine's, so that the protocol's waits of
// seconds pass quickly; the commands run as programs, all at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_settings.h"
#include "port/port_session.h"
#include "protocol/download_session.h"
#include "protocol/prepared_download.h"
#include "protocol/session_plan.h"
#include "res/string_table.h"
#include "support/cli_run.h"
#include "support/hostile_peer.h"
#include "support/session_wait.h"
#include "support/temp_dir.h"
#include "types/result_code.h"

namespace glyphon::test {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Every wait of a session runs on the fast clock, the reads too: a 1 s read is 100 ms here, as
// much as a peer thread answering on a busy machine needs; at 50 ms answers came too late.
constexpr uint32_t kSpeedUp = 10;
constexpr int64_t kFileBytes = 6 << 20;  // more than loopback buffers hold, in 96 blocks
constexpr int32_t kTimeoutMs = 30000;    // the printer's "Timeout"

const char* kIni =
    "[Printer]\n1=LX-200\n"
    "[LX-200]\nUnit=64\nHead=65536\nTimeout=30000\nWCB_0=200\nPSB_0=40\nTTFB_0=20\nBFB_0=8\n";

double SecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

std::string Text(int32_t result) {
    return LoadResourceString(MessageIdForResult(result, false));
}

struct DownloadCase {
    Hostility hostility;
    int32_t result;
    // A peer that resets at once may do so while the connect is still being confirmed.
    int32_t orResult;
    // What the protocol allows this case, in its own milliseconds: the waits it may spend
    // before it gives up (all of them on the session clock, so `kSpeedUp` times shorter here).
    int32_t protocolMs;
};

SessionPlan PlanFor(const HostilePeer& peer) {
    SessionPlan plan;
    plan.target = ResolvePortTarget("LAN", peer.endpoint(), {});
    plan.fileBytes = kFileBytes;
    plan.sizeKB = static_cast<int32_t>(kFileBytes / 1024);
    plan.head = 65536;
    plan.timeoutMs = kTimeoutMs;
    plan.unitKB = 64;
    plan.blockLimit = 200;
    return plan;
}

TEST(HostileDownloadTest, EveryDownloadOnOneLoopEndsWithItsResultInTime) {
    // 1 s check read, 10 s acceptance, 30 s per stalled block, "Timeout", 5 s before the
    // reconnect, 20 reopen tries 500 ms apart, two 3 s status rounds.
    const DownloadCase cases[] = {
        {Hostility::Silent, kResultSystemFailure, kResultSystemFailure, 1000},
        {Hostility::Garbage, kResultPrinterError, kResultPrinterError, 1000},
        {Hostility::PartialThenStall, kResultPrinterError, kResultPrinterError, 1000},
        {Hostility::Drip, kResultPrinterError, kResultPrinterError, 1000},
        {Hostility::CloseAtOnce, kResultSystemFailure, kResultOpenFailed, 1000},
        {Hostility::Reset, kResultSystemFailure, kResultOpenFailed, 1000},
        {Hostility::NeverRead, kResultSystemFailure, kResultSystemFailure, 1000},
        {Hostility::Megabytes, kResultPrinterError, kResultPrinterError, 1000},
        {Hostility::FloodReady, kResultPrinterError, kResultPrinterError, 1000 + 10000},
        {Hostility::NoAnnounceReply, kResultNoStatus, kResultNoStatus, 1000 + 10000},
        {Hostility::StopReadingMidData, kResultSystemFailure, kResultSystemFailure, 1000 + 30000},
        {Hostility::CloseMidData, kResultSystemFailure, kResultSystemFailure, 1000 + 30000},
        {Hostility::NoCompletion, kResultNoStatus, kResultNoStatus, 1000 + kTimeoutMs},
        {Hostility::RefuseReconnect, kResultOpenFailed, kResultOpenFailed, 1000 + 5000 + 20 * 500},
        {Hostility::IgnoreReconnect, kResultNoStatus, kResultNoStatus,
         1000 + 5000 + 2 * 3000 + 2 * 1000},
    };
    constexpr std::size_t kCases = std::size(cases);
    TempDir dir;
    const std::string file = dir.Write("big.zef", std::string(kFileBytes, 'z'));
    // The clock goes fast before the loop's first timer is set, and back after its last.
    ScaledTime fast(kSpeedUp);
    ContextThread loop;
    std::vector<std::unique_ptr<HostilePeer>> peers;
    for (const DownloadCase& c : cases) {
        peers.push_back(std::make_unique<HostilePeer>(c.hostility, kFileBytes + kLpTailLength));
    }
    // Read once for all: the sessions start at once, and no session's short waits compete with
    // the reading of the others' files.
    int32_t refusal = 0;
    const std::shared_ptr<const PreparedDownload> download =
        ReadDownloadFile(FrameCodes{}, file, PlanFor(*peers[0]), refusal);
    ASSERT_NE(download, nullptr) << refusal;
    std::vector<std::unique_ptr<DownloadSession>> sessions;
    std::vector<SteadyClock::time_point> starts;
    SessionEnvironment environment;
    environment.context = &loop.Context();
    for (std::size_t i = 0; i < kCases; ++i) {
        sessions.push_back(std::make_unique<DownloadSession>(FrameCodes{}, environment));
        starts.push_back(SteadyClock::now());
        ASSERT_TRUE(sessions.back()->Start(download, PlanFor(*peers[i])))
            << HostilityName(cases[i].hostility);
    }
    // Each session's time runs from its start to the moment its result is seen here.
    std::vector<double> seconds(kCases, -1.0);
    const auto limit = SteadyClock::now() + std::chrono::seconds(60);
    for (std::size_t ended = 0; ended < kCases && SteadyClock::now() < limit;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (std::size_t i = 0; i < kCases; ++i) {
            if (seconds[i] < 0 && sessions[i]->reportedResult.load() != 0) {
                seconds[i] = SecondsSince(starts[i]);
                ++ended;
            }
        }
    }
    for (std::size_t i = 0; i < kCases; ++i) {
        if (sessions[i]->reportedResult.load() == 0) {
            std::fprintf(stderr, "%s: the session did not end\n",
                         HostilityName(cases[i].hostility));
            std::abort();  // destroying a session that does not end would wait for ever
        }
    }
    for (std::size_t i = 0; i < kCases; ++i) {
        const DownloadCase& c = cases[i];
        SCOPED_TRACE(HostilityName(c.hostility));
        const int32_t result = sessions[i]->reportedResult.load();
        if (result != c.orResult) {
            EXPECT_EQ(Text(result), Text(c.result))
                << result << " at stage " << static_cast<int>(sessions[i]->stage.load()) << " "
                << sessions[i]->openFailure;
        }
        // All cases ran at once on a busy machine, so a few seconds are allowed on top.
        EXPECT_LT(seconds[i], c.protocolMs / 1000.0 / kSpeedUp + 1.0 + 5.0);
    }
    sessions.clear();
    // Every session has left the loop: nothing of theirs waits on it any more.
    EXPECT_TRUE(loop.Drains());
}

struct CommandCase {
    Hostility hostility;
    std::vector<std::string> texts;  // the accepted last lines of its output
};

// Runs `glyphon-cli` with `args` and "--endpoint" of each case's printer, all at once, and
// checks each last line and its time.
void RunCommandTable(const std::vector<std::string>& args, const std::vector<CommandCase>& cases,
                     double limitSeconds) {
    TempDir dir;
    dir.Write("Glyphon.ini", kIni);
    std::vector<std::unique_ptr<HostilePeer>> peers;
    std::string script = "cd '" + dir.path() + "'; ";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        peers.push_back(std::make_unique<HostilePeer>(cases[i].hostility, 0));
        std::string command = "'" GLYPHON_BIN_DIR "/glyphon-cli'";
        for (const std::string& arg : args) {
            command += " '" + arg + "'";
        }
        const std::string n = std::to_string(i);
        script += "( s=$(date +%s%N); " + command + " --endpoint " + peers[i]->endpoint() +
                  " >out" + n + " 2>err" + n +
                  " </dev/null; echo $? $(( ($(date +%s%N) - s) / "
                  "1000000 )) >code" +
                  n + " ) & ";
    }
    script += "wait";
    ASSERT_EQ(std::system(script.c_str()), 0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string n = std::to_string(i);
        SCOPED_TRACE(HostilityName(cases[i].hostility));
        int code = -1;
        int ms = -1;
        std::sscanf(ReadWholeFile(dir.File("code" + n)).c_str(), "%d %d", &code, &ms);
        const std::string last = LastLine(ReadWholeFile(dir.File("out" + n)));
        bool known = false;
        for (const std::string& text : cases[i].texts) {
            known = known || last.rfind(text, 0) == 0;
        }
        EXPECT_TRUE(known) << "\"" << last << "\" " << ReadWholeFile(dir.File("err" + n));
        EXPECT_LT(ms / 1000.0, limitSeconds);
    }
}

TEST(HostilePrinterTest, StatusEndsWithANumberInTime) {
    const std::vector<std::string> none{"-1"};
    RunCommandTable({"status", "--ini", "Glyphon.ini", "--device", "LAN"},
                    {{Hostility::Silent, none},
                     {Hostility::Garbage, none},
                     {Hostility::PartialThenStall, none},
                     {Hostility::Drip, none},
                     {Hostility::CloseAtOnce, none},
                     {Hostility::Reset, none},
                     {Hostility::NeverRead, none},
                     {Hostility::Megabytes, none},
                     {Hostility::FloodReady, {"0"}}},
                    // a 1 s write, a 1 s read and a 1 s linger on close, with room to spare
                    6.0);
}

TEST(HostilePrinterTest, AllocateEndsWithItsTextInTime) {
    // The command sends and reads nothing back: a peer that hangs up first may make it fail.
    const std::vector<std::string> sent{"Sent XF;05,10,02"};
    const std::vector<std::string> sentOrFailed{"Sent XF;05,10,02", "HARD ERROR"};
    const std::vector<std::string> anyEnd{"Sent XF;05,10,02", "HARD ERROR", "OPEN ERROR"};
    RunCommandTable({"allocate", "--ini", "Glyphon.ini", "--printer", "LX-200", "--device", "LAN",
                     "--truetype", "5", "--external", "10", "--basic", "2", "--yes"},
                    {{Hostility::Silent, sent},
                     {Hostility::Garbage, sent},
                     {Hostility::PartialThenStall, sent},
                     {Hostility::Drip, sent},
                     {Hostility::CloseAtOnce, anyEnd},
                     {Hostility::Reset, anyEnd},
                     {Hostility::NeverRead, sent},
                     {Hostility::Megabytes, sentOrFailed},
                     {Hostility::FloodReady, sentOrFailed}},
                    6.0);
}

}  // namespace
}  // namespace glyphon::test
