// SPDX-License-Identifier: Apache-2.0
// Whole downloads over the serial and parallel kinds with the system's port drivers: COM1 on the
// simulator's pseudo-terminal in real time, LPT1 on a FIFO with the session on virtual time.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/download_session.h"
#include "protocol/frames.h"
#include "protocol/session_plan.h"
#include "session_fixture.h"
#include "support/session_wait.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/virtual_time.h"
#include "types/result_code.h"

namespace glyphon::test {
namespace {

constexpr int64_t kFileSize = 3 * 65536;  // three blocks of 64 KB: two 53s are asked for

int32_t WaitForResult(DownloadSession& session) {
    return WaitForSessionEnd(session, std::chrono::milliseconds(5));
}

class SerialParallelDownload : public ::testing::Test {
  protected:
    SerialParallelDownload() {
        content = PatternBytes(kFileSize);
        path = dir.Write("fonts.zef", content);
    }

    SessionPlan Plan(const char* device, const char* settings, int32_t timeoutMs) {
        SessionPlan plan;
        plan.target = ResolvePortTarget(device, settings, {});
        plan.fileBytes = kFileSize;
        plan.sizeKB = kSizeKB;
        plan.head = kHead;
        plan.timeoutMs = timeoutMs;
        plan.unitKB = 64;
        return plan;
    }

    static constexpr int32_t kSizeKB = 256;
    TempDir dir;
    std::string content;
    std::string path;
};

TEST_F(SerialParallelDownload, Com1ToTheSimulatorStoresTheFile) {
    TempDir store;
    SimProcess sim({"--serial", "--unit", "64", "--store", store.path()});
    ASSERT_TRUE(sim.Started()) << sim.Output();
    // A serial printer's 56 is waited for its whole time-out unless it is there at once.
    SessionPlan plan = Plan("COM1", "115200,N,8,1,0", 300);
    // Through the settings file's [Devices] section this time.
    unsetenv("GLYPHON_DEVICE_COM1");
    plan.target =
        ResolvePortTarget("COM1", "115200,N,8,1,0",
                          dir.Write("Glyphon.ini", "[Devices]\nCOM1=" + sim.linePath() + "\n"));
    DownloadSession session(FrameCodes{});
    ASSERT_TRUE(session.Start(path, plan));
    EXPECT_EQ(WaitForResult(session), kResultCompleted) << sim.Output();
    EXPECT_EQ(session.cancelRequested.load(), 0);
    EXPECT_EQ(ReadWholeFile(store.File("download-1.zef")), content) << sim.Output();
    const std::string log = sim.Output();
    EXPECT_NE(log.find("block taken after 131072 data bytes -> status 53"), std::string::npos);
    EXPECT_NE(log.find("WS after the download"), std::string::npos) << log;
}

TEST_F(SerialParallelDownload, Lpt1SendsNoStatusRequestAndReadsNothing) {
    const std::string fifoPath = dir.File("lp");
    ASSERT_EQ(mkfifo(fifoPath.c_str(), 0600), 0);
    const int reader = open(fifoPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // Room for the whole download: on virtual time a write the reader has not yet made room
    // for would run through the port's retries in no real time and end the download.
    ASSERT_GE(fcntl(reader, F_SETPIPE_SZ, 1 << 20), static_cast<int>(content.size() + 4096));
    setenv("GLYPHON_DEVICE_LPT1", fifoPath.c_str(), 1);

    std::string taken;
    std::atomic<bool> done{false};
    std::thread printer([&] {
        char chunk[65536];
        while (!done.load()) {
            pollfd entry{reader, POLLIN, 0};
            if (poll(&entry, 1, 20) > 0) {
                const ssize_t n = read(reader, chunk, sizeof chunk);
                if (n > 0) {
                    taken.append(chunk, static_cast<std::size_t>(n));
                }
            }
        }
    });
    // The real parallel driver writes to the FIFO from this thread, polling the session's
    // context between the steps of virtual time; the reader above takes the bytes meanwhile.
    VirtualTime time;
    const SessionEnvironment environment{&time.Context(), &SystemPortDrivers(), kPortOpenLimitMs,
                                         [&time] { time.Advance(1); }};
    auto session = std::make_unique<DownloadSession>(FrameCodes{}, environment);
    const bool started = session->Start(path, Plan("LPT1", "", 3000));
    EXPECT_TRUE(started);
    const Bytes announce = BuildLdtFrame(FrameCodes{}, kHead, kSizeKB);
    EXPECT_TRUE(time.RunUntil([&] { return session->reportedResult.load() != 0; }))
        << "the session did not end";
    const int32_t result = session->reportedResult.load();
    session.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last bytes
    done = true;
    printer.join();
    close(reader);
    unsetenv("GLYPHON_DEVICE_LPT1");

    EXPECT_EQ(result, kResultCompleted);
    // The announcement, the data frame's head, the file and its tail: nothing else, no "WS".
    ASSERT_EQ(taken.size(), announce.size() + kLpHeadLength + content.size() + kLpTailLength);
    EXPECT_EQ(taken.compare(0, announce.size(), std::string(announce.begin(), announce.end())), 0);
    EXPECT_EQ(taken.compare(announce.size() + kLpHeadLength, content.size(), content), 0);
    const Bytes ws = BuildStatusRequest(FrameCodes{});
    const std::string commands = taken.substr(0, announce.size() + kLpHeadLength);
    EXPECT_EQ(commands.find(std::string(ws.begin(), ws.end())), std::string::npos);
}

}  // namespace
}  // namespace glyphon::test
