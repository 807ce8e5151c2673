// SPDX-License-Identifier: Apache-2.0
// The printer simulator program over loopback, driven through the network port record, and on
// its pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "port/port_session.h"
#include "protocol/frames.h"
#include "support/cli_run.h"
#include "support/sim_client.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace glyphon {
namespace {

using test::SimClient;
using test::SimProcess;

// Writes `frame` and returns the status number of what one read brings (-1 for none).
int32_t Ask(SimClient& port, const Bytes& frame) {
    if (!port.Write(frame, 1000)) {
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
int32_t Download(SimClient& port, const Bytes& payload) {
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
        SimClient port;
        ASSERT_TRUE(port.Open(sim.endpoint()));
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

    SimClient port;
    ASSERT_TRUE(port.Open(sim.endpoint()));
    EXPECT_EQ(Download(port, payload), kStatusCompleted);
    port.Close();
    ASSERT_TRUE(port.Open(sim.endpoint()));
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

    SimClient port;
    ASSERT_TRUE(port.Open(sim.endpoint()));
    EXPECT_EQ(Download(port, payload), kStatusFlashWriteError) << sim.Output();
    // Nothing was done: the next status request is an ordinary one, not the end of a cycle.
    EXPECT_EQ(Ask(port, BuildStatusRequest(codes)), kStatusReady);
    port.Close();
    // The simulator's log may trail its answers a little.
    EXPECT_TRUE(sim.WaitForOutput("cannot store", 5000)) << sim.Output();
    EXPECT_EQ(sim.Output().find("status 56"), std::string::npos) << sim.Output();
}

// A store that takes no file is refused before any printer listens; one that does is cleared
// of the temporaries a killed run left, in it and in its printers' folders, and of those only.
TEST(SimProgram, TheStoreIsCheckedAndClearedBeforeItListens) {
    const std::string program = GLYPHON_BIN_DIR "/glyphon-printer-sim";
    test::TempDir capture;
    // /proc takes no new file, not even from root.
    const test::CliRun refused = test::RunCaptured(
        "timeout -s KILL 20 " + test::ShellQuote(program) + " --port 0 --store /proc/self/fdinfo",
        capture);
    EXPECT_EQ(refused.exitCode, 2) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("--store: cannot write in the folder /proc/self/fdinfo"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.out.find("listening"), std::string::npos) << refused.out;

    pid_t gone = 4000000;  // a process number that no running process has
    while (kill(gone, 0) == 0 || errno != ESRCH) {
        --gone;
    }
    test::TempDir store;
    ASSERT_EQ(mkdir(store.File("9100").c_str(), 0700), 0);
    const std::string left = ".glyphon-0123abcd-" + std::to_string(gone) + "-1.tmp";
    const std::string running = ".glyphon-0123abcd-" + std::to_string(getpid()) + "-1.tmp";
    store.Write(left, "half a download");
    store.Write("9100/" + left, "half a download");
    store.Write(running, "a download under way");
    store.Write("download-1.zef", "a stored download");
    SimProcess sim({"--store", store.path(), "--printers", "2"});
    ASSERT_TRUE(sim.Started()) << sim.Output();
    EXPECT_FALSE(std::filesystem::exists(store.File(left)));
    EXPECT_FALSE(std::filesystem::exists(store.File("9100/" + left)));
    EXPECT_TRUE(std::filesystem::exists(store.File(running)));
    EXPECT_EQ(test::ReadWholeFile(store.File("download-1.zef")), "a stored download");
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
        SimClient port;
        ASSERT_TRUE(port.Open(sim.endpoint()));
        EXPECT_EQ(Ask(port, BuildLdtFrame(codes, 0, 0)), kStatusDownloadAccepted);
        const Bytes head = {codes.start, 'L', 'P', ';'};
        ASSERT_TRUE(port.Write(head.data(), kLpHeadLength, 1000));
        bool failed = false;
        for (int i = 0; i < 512 && !failed; ++i) {  // up to 32 MB
            failed = !port.Write(block.data(), static_cast<int32_t>(block.size()), 500);
        }
        EXPECT_TRUE(failed);
        EXPECT_EQ(port.port().status.load(), c.status);
        EXPECT_TRUE(sim.WaitForOutput(c.logged, 5000)) << sim.Output();
        // Stopped first, the printer resets the connection, so closing the port does not
        // linger over data that nobody will take.
        EXPECT_TRUE(ExitedCleanly(sim.Stop()));
    }
}

// The far end of the simulator's pseudo-terminal, raw, as a program opens its serial port.
class SerialEnd {
  public:
    explicit SerialEnd(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY)) {
        termios settings{};
        if (fd_ >= 0 && tcgetattr(fd_, &settings) == 0) {
            cfmakeraw(&settings);
            tcsetattr(fd_, TCSANOW, &settings);
        }
    }
    ~SerialEnd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    SerialEnd(const SerialEnd&) = delete;
    SerialEnd& operator=(const SerialEnd&) = delete;

    bool Opened() const { return fd_ >= 0; }
    bool Write(const uint8_t* data, std::size_t length) {
        return write(fd_, data, length) == static_cast<ssize_t>(length);
    }
    // The statuses of `count` replies, read within a few seconds; -1 for each that did not come.
    std::vector<int32_t> Replies(std::size_t count) {
        std::vector<uint8_t> bytes;
        const std::size_t wanted = count * kStatusReplyLength;
        pollfd entry{fd_, POLLIN, 0};
        while (bytes.size() < wanted && poll(&entry, 1, 3000) == 1) {
            uint8_t chunk[64];
            const ssize_t n = read(fd_, chunk, std::min(sizeof chunk, wanted - bytes.size()));
            if (n <= 0) {
                break;
            }
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        std::vector<int32_t> statuses(count, -1);
        for (std::size_t i = 0; (i + 1) * kStatusReplyLength <= bytes.size(); ++i) {
            statuses[i] =
                ParseStatusReply(bytes.data() + i * kStatusReplyLength, kStatusReplyLength);
        }
        return statuses;
    }

  private:
    int fd_;
};

TEST(SimProgram, OnASerialLineAnswersEachBlockStoresTheFileAndEndsAfterTheFinalQuery) {
    test::TempDir store;
    SimProcess sim({"--serial", "--unit", "64", "--store", store.path(), "--once"});
    ASSERT_TRUE(sim.Started()) << sim.Output();
    SerialEnd line(sim.linePath());
    ASSERT_TRUE(line.Opened());
    std::mt19937 random(5);
    Bytes payload(128 * 1024);
    for (uint8_t& byte : payload) {
        byte = static_cast<uint8_t>(random());
    }
    const FrameCodes codes;
    const Bytes ldt = BuildLdtFrame(codes, 65536, 128);
    const Bytes lp = BuildLpFrame(codes, payload.data(), static_cast<int64_t>(payload.size()));
    const std::size_t firstBlock = kLpHeadLength + 65536;

    ASSERT_TRUE(line.Write(ldt.data(), ldt.size()));
    EXPECT_EQ(line.Replies(1), std::vector<int32_t>{kStatusDownloadAccepted});
    // The program waits for the 53 after each 64 KB block before it sends the next.
    ASSERT_TRUE(line.Write(lp.data(), firstBlock));
    EXPECT_EQ(line.Replies(1), std::vector<int32_t>{kStatusBlockTaken});
    ASSERT_TRUE(line.Write(lp.data() + firstBlock, lp.size() - firstBlock));
    EXPECT_EQ(line.Replies(2), (std::vector<int32_t>{kStatusBlockTaken, kStatusCompleted}));
    const Bytes ws = BuildStatusRequest(codes);
    ASSERT_TRUE(line.Write(ws.data(), ws.size()));
    EXPECT_EQ(line.Replies(1), std::vector<int32_t>{kStatusReady});

    // It lingers two seconds for the last reply to be read, then ends by itself.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(sim.WaitForExit(6000)) << sim.Output();
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_TRUE(ExitedCleanly(sim.Stop()));
    EXPECT_NE(sim.Output().find("glyphon-printer-sim stopped"), std::string::npos) << sim.Output();
    const std::string stored = test::ReadWholeFile(store.File("download-1.zef"));
    EXPECT_EQ(stored, std::string(payload.begin(), payload.end()));
}

}  // namespace
}  // namespace glyphon
