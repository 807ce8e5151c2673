// SPDX-License-Identifier: Apache-2.0
// The printer simulator program over loopback, driven through the network port record.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "port/port_session.h"
#include "protocol/frames.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace glyphon {
namespace {

using test::SimProcess;

// Writes `frame` and returns the status number of what one read brings (-1 for none).
int32_t Ask(PortSession& port, const Bytes& frame) {
    if (!port.Write(frame.data(), static_cast<int32_t>(frame.size()), 1000)) {
        return -2;
    }
    uint8_t buffer[100];
    int32_t received = 0;
    if (!port.Read(buffer, sizeof buffer, received, 5000)) {
        return -3;
    }
    return ParseStatusReply(buffer, received);
}

// One download of `payload` on the open `port`, as the session runs it: the status check, the
// announcement, the frame's head, then its data; returns the printer's answer to the data.
int32_t Download(PortSession& port, const Bytes& payload) {
    const FrameCodes codes;
    const Bytes lp = BuildLpFrame(codes, payload.data(), static_cast<int64_t>(payload.size()));
    EXPECT_EQ(Ask(port, BuildStatusRequest(codes)), kStatusReady);
    EXPECT_EQ(Ask(port, BuildLdtFrame(codes, 65536, 128)), kStatusDownloadAccepted);
    if (!port.Write(lp.data(), kLpHeadLength, 1000)) {
        ADD_FAILURE() << "the frame's head was not written";
        return -2;
    }
    return Ask(port, Bytes(lp.begin() + kLpHeadLength, lp.end()));
}

bool ExitedCleanly(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SimProgram, AnswersTheStatusRequestAsItsOptionsSay) {
    const struct {
        std::vector<std::string> options;
        FrameCodes codes;
        int32_t status;
    } cases[] = {
        {{}, FrameCodes{}, 0},
        {{"--ws-status", "6"}, FrameCodes{}, 6},
        {{"--noise"}, FrameCodes{}, 0},
        {{"--reply-type", "3"}, FrameCodes{}, -1},
        {{"--codes", "2,3,4"}, FrameCodes{2, 3, 4}, 0},
    };
    for (const auto& c : cases) {
        SimProcess sim(c.options);
        SCOPED_TRACE(sim.Output());
        ASSERT_TRUE(sim.Started());
        PortSession port;
        ASSERT_TRUE(port.Open("LAN", sim.endpoint()));
        EXPECT_EQ(Ask(port, BuildStatusRequest(c.codes)), c.status);
        port.Close();
        EXPECT_TRUE(ExitedCleanly(sim.Stop()));
    }
}

TEST(SimProgram, TakesADownloadStoresItAndEndsAfterTheFinalStatusQuery) {
    test::TempDir store;
    SimProcess sim({"--store", store.path(), "--once"});
    ASSERT_TRUE(sim.Started()) << sim.Output();
    std::mt19937 random(11);
    Bytes payload(8 * 1024);
    for (uint8_t& byte : payload) {
        byte = static_cast<uint8_t>(random());
    }
    const FrameCodes codes;

    PortSession port;
    ASSERT_TRUE(port.Open("LAN", sim.endpoint()));
    EXPECT_EQ(Download(port, payload), kStatusCompleted);
    port.Close();
    ASSERT_TRUE(port.Open("LAN", sim.endpoint()));
    EXPECT_EQ(Ask(port, BuildStatusRequest(codes)), kStatusReady);
    port.Close();

    ASSERT_TRUE(sim.WaitForExit(10000)) << sim.Output();
    EXPECT_NE(sim.Output().find("LP data complete: 8192 bytes"), std::string::npos);
    const std::string stored = test::ReadWholeFile(store.File("download-1.zef"));
    EXPECT_EQ(stored, std::string(payload.begin(), payload.end()));
}

TEST(SimProgram, ADownloadItCannotStoreIsAnsweredWithTheFlashWriteError) {
    test::TempDir store;
    // A folder where the file would go: the store fails for root too.
    ASSERT_EQ(mkdir(store.File("download-1.zef").c_str(), 0700), 0);
    SimProcess sim({"--store", store.path()});
    ASSERT_TRUE(sim.Started()) << sim.Output();
    const Bytes payload(2048, 0x5A);
    const FrameCodes codes;

    PortSession port;
    ASSERT_TRUE(port.Open("LAN", sim.endpoint()));
    EXPECT_EQ(Download(port, payload), kStatusFlashWriteError) << sim.Output();
    // Nothing was done: the next status request is an ordinary one, not the end of a cycle.
    EXPECT_EQ(Ask(port, BuildStatusRequest(codes)), kStatusReady);
    port.Close();
    EXPECT_NE(sim.Output().find("cannot store"), std::string::npos) << sim.Output();
    EXPECT_EQ(sim.Output().find("status 56"), std::string::npos) << sim.Output();
}

TEST(SimProgram, APrinterThatStallsOrHangsUpEndsTheWritesWithoutHangingTheClient) {
    const struct {
        std::vector<std::string> options;
        int32_t status;
        const char* logged;
    } cases[] = {
        {{"--stop-reading-after", "0"}, PortStatus::kTimedOut, "stopped reading after 0"},
        {{"--drop-after", "1000"}, PortStatus::kWriteFailed, "closing the connection after 1000"},
    };
    const FrameCodes codes;
    const Bytes block(64 * 1024, 0x33);
    for (const auto& c : cases) {
        SimProcess sim(c.options);
        ASSERT_TRUE(sim.Started()) << sim.Output();
        PortSession port;
        ASSERT_TRUE(port.Open("LAN", sim.endpoint()));
        EXPECT_EQ(Ask(port, BuildLdtFrame(codes, 0, 0)), kStatusDownloadAccepted);
        const Bytes head = {codes.start, 'L', 'P', ';'};
        ASSERT_TRUE(port.Write(head.data(), kLpHeadLength, 1000));
        bool failed = false;
        for (int i = 0; i < 512 && !failed; ++i) {  // up to 32 MB
            failed = !port.Write(block.data(), static_cast<int32_t>(block.size()), 500);
        }
        EXPECT_TRUE(failed);
        EXPECT_EQ(port.status.load(), c.status);
        EXPECT_TRUE(sim.WaitForOutput(c.logged, 5000)) << sim.Output();
        // Stopped first, the printer resets the connection, so closing the port does not
        // linger over data that nobody will take.
        EXPECT_TRUE(ExitedCleanly(sim.Stop()));
    }
}

}  // namespace
}  // namespace glyphon
