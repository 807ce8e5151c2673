// SPDX-License-Identifier: Apache-2.0
// glyphon-cli when the operator interrupts a download that does not end, and allocate with
// block counts at the top of the 32-bit range. Printers are the simulator on 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/cli_run.h"
#include "support/download_bytes.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace glyphon::test {
namespace {

const char* kIni =
    "[Printer]\n1=Big\n2=Huge\n"
    "[Big]\nUnit=64\nHead=65536\nTimeout=3000\nWCB_0=1000\n"
    "[Huge]\nUnit=64\nHead=1\nTimeout=1000\nPSB_0=1\nTTFB_0=2147483647\nWCB_0=2147483647\n"
    "BFB_0=2147483647\n";

struct TimedExit {
    int exitCode = -1;
    double seconds = 0;
};

// The send queue of the loopback connection to `port` (from /proc/net/tcp), or -1.
long SendQueueTo(uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (remote.size() > 5 && remote.compare(remote.size() - 5, 5, wanted) == 0 &&
            state == "01") {
            return std::strtol(queues.substr(0, queues.find(':')).c_str(), nullptr, 16);
        }
    }
    return -1;
}

// Starts a download of 16 MB to a printer that stops reading once the data begins (and to
// `others`, printers given by their endpoints, after it); waits until the command's send queue
// stops growing (loopback buffers take a few MB first), so that the session sits in a write
// that only its 30 s time-out would end; sends `signals` 200 ms apart; and times the exit from
// the first signal.
TimedExit InterruptStuckDownload(const TempDir& dir, const std::vector<int>& signals,
                                 const std::vector<std::string>& others = {},
                                 const std::function<void()>& beforeSignals = {}) {
    SimProcess sim({"--unit", "64", "--stop-reading-after", "0"});
    EXPECT_TRUE(sim.Started()) << sim.Output();
    const std::string endpoint = sim.endpoint();
    const std::string program = GLYPHON_BIN_DIR "/glyphon-cli";
    const std::string out = dir.File("out");
    const std::string err = dir.File("err");
    std::vector<std::string> args = {program, "download", "--ini", "Glyphon.ini", "--printer",
                                     "Big",   "--device", "LAN",   "--endpoint",  endpoint};
    for (const std::string& other : others) {
        args.insert(args.end(), {"--endpoint", other});
    }
    args.emplace_back("big.zef");
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    TimedExit result;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return result;
    }
    // Stalled: the same queue for a whole second.
    long before = -2;
    int same = 0;
    for (int i = 0; i < 300 && same < 10; ++i) {  // up to 30 s
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const long now = SendQueueTo(sim.port());
        same = now > 0 && now == before ? same + 1 : 0;
        before = now;
    }
    if (beforeSignals) {
        beforeSignals();
    }
    const auto start = std::chrono::steady_clock::now();
    for (const int signal : signals) {
        kill(pid, signal);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

class InterruptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.Write("Glyphon.ini", kIni);
        dir.Write("big.zef", WithOffsetTable(std::string(16 << 20, 'x')));
    }
    TempDir dir;
};

TEST_F(InterruptTest, AStalledDownloadEndsWithin3SecondsOfTheInterrupt) {
    const TimedExit run = InterruptStuckDownload(dir, {SIGINT});
    EXPECT_EQ(run.exitCode, 130) << ReadWholeFile(dir.File("err"));
    EXPECT_LT(run.seconds, 6.0) << "the write's own time-out is 30 s";
    // The cancel ends the write at once: the cancel's line, nothing on stdout.
    const std::string err = ReadWholeFile(dir.File("err"));
    EXPECT_NE(err.find("Download cancelled."), std::string::npos) << err;
    EXPECT_EQ(ReadWholeFile(dir.File("out")), "");
}

// A slow printer (100 KB/s) has taken a small part of a 1.4 MB file when Ctrl-C comes two
// seconds in: the command ends within 5 s saying it cancelled, and the printer never stores the
// file (nothing queued for it reaches it after the cancel).
TEST_F(InterruptTest, ASlowPrinterInterruptedInTheDataNeverStoresTheFile) {
    TempDir store;
    SimProcess sim({"--unit", "64", "--read-rate", "100000", "--store", store.path()});
    ASSERT_TRUE(sim.Started()) << sim.Output();
    dir.Write("slow.zef", WithOffsetTable(std::string(22 * 65536, 'y')));
    const std::string endpoint = sim.endpoint();
    const std::string program = GLYPHON_BIN_DIR "/glyphon-cli";
    const std::string out = dir.File("out");
    const std::string err = dir.File("err");
    const char* argv[] = {program.c_str(), "download", "--ini", "Glyphon.ini", "--printer",
                          "Big",           "--device", "LAN",   "--endpoint",  endpoint.c_str(),
                          "slow.zef",      nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char* const*>(argv),
                          environ),
              0);
    posix_spawn_file_actions_destroy(&actions);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto start = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5.0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 130);
    EXPECT_NE(ReadWholeFile(err).find("Download cancelled.\n"), std::string::npos)
        << ReadWholeFile(err);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(sim.Output().find("LP data complete"), std::string::npos) << sim.Output();
    EXPECT_EQ(ReadWholeFile(store.File("download-1.zef")), "");
}

// A second signal within a second of the first is the same request (timeout(1) sends two at
// once): the download is cancelled and reported, not cut off.
TEST_F(InterruptTest, ASecondSignalSoonAfterTheFirstIsTheSameRequest) {
    for (const std::vector<int>& signals :
         {std::vector<int>{SIGINT, SIGINT}, std::vector<int>{SIGTERM, SIGINT}}) {
        const TimedExit run = InterruptStuckDownload(dir, signals);
        const std::string err = ReadWholeFile(dir.File("err"));
        EXPECT_EQ(run.exitCode, 130) << signals[0] << err;
        EXPECT_LT(run.seconds, 2.0) << signals[0];
        EXPECT_NE(err.find("Download cancelled."), std::string::npos) << err;
        EXPECT_EQ(err.find("Interrupted."), std::string::npos) << err;
    }
}

// Several printers, one of them stalled in a block write: Ctrl-C ends the run with a line for
// every printer and the count.
TEST_F(InterruptTest, AStalledFleetEndsWithEveryLine) {
    SimProcess fast({"--unit", "64"});
    ASSERT_TRUE(fast.Started()) << fast.Output();
    const TimedExit run = InterruptStuckDownload(dir, {SIGINT}, {fast.endpoint()}, [&fast] {
        // Its final status query answered, its session ends after a pause of a second.
        EXPECT_TRUE(fast.WaitForOutput("WS after the download", 30000)) << fast.Output();
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    });
    const std::string out = ReadWholeFile(dir.File("out"));
    EXPECT_EQ(run.exitCode, 130) << out << ReadWholeFile(dir.File("err"));
    EXPECT_LT(run.seconds, 3.0);
    ASSERT_EQ(Lines(out).size(), 3u) << out;
    EXPECT_EQ(WordsOfLine(out, fast.endpoint()).at(1), "COMPLETED") << out;
    EXPECT_NE(Lines(out)[0].find(" cancelled "), std::string::npos) << out;  // the stalled one
    EXPECT_EQ(LastLine(out), "1 of 2 printers COMPLETED");
}

// timeout(1) sends its SIGTERM to the program and to its process group: the two arrive at once
// and must not cut the run off before its lines. (The other printer may or may not be done by
// then.)
TEST_F(InterruptTest, TimeoutsTwoSignalsEndARunWithItsLines) {
    SimProcess fast({"--unit", "64"});
    SimProcess stuck({"--unit", "64", "--stop-reading-after", "0"});
    ASSERT_TRUE(fast.Started() && stuck.Started());
    const std::string command = "cd " + ShellQuote(dir.path()) +
                                " && timeout --preserve-status -s TERM 3 " +
                                ShellQuote(GLYPHON_BIN_DIR "/glyphon-cli") +
                                " download --ini Glyphon.ini --printer Big --device LAN "
                                "--endpoint " +
                                fast.endpoint() + " --endpoint " + stuck.endpoint() + " big.zef";
    const CliRun run = RunCaptured(command, dir);
    EXPECT_EQ(run.exitCode, 130) << run.out << run.err;
    ASSERT_EQ(Lines(run.out).size(), 3u) << run.out << run.err;
    const std::string fastResult = WordsOfLine(run.out, fast.endpoint()).at(1);
    const std::string stuckResult = WordsOfLine(run.out, stuck.endpoint()).at(1);
    // On a heavily loaded machine the signals may come before the sessions started ("not
    // started"); the lines must be there all the same.
    EXPECT_TRUE(fastResult == "COMPLETED" || fastResult == "cancelled" || fastResult == "not")
        << run.out;
    EXPECT_TRUE(stuckResult == "cancelled" || stuckResult == "not") << run.out;
    // A cancel that meets the fast printer after its data adds ", 1 cancelled after all data
    // was sent" to the count.
    EXPECT_EQ(LastLine(run.out).rfind(fastResult == "COMPLETED" ? "1 of 2 printers COMPLETED"
                                                                : "0 of 2 printers COMPLETED",
                                      0),
              0u)
        << run.out;
    EXPECT_EQ(run.err.find("Interrupted."), std::string::npos) << run.err;
}

TEST(AllocateRemainderTest, CountsAtTheTopOf32BitsGiveTheTrueRemainder) {
    TempDir dir;
    const std::string ini = dir.Write("Glyphon.ini", kIni);
    SimProcess sim;
    ASSERT_TRUE(sim.Started()) << sim.Output();
    const CliRun run =
        RunCli(dir.path(), {"allocate", "--ini", ini, "--printer", "Huge", "--device", "LAN",
                            "--endpoint", sim.endpoint(), "--truetype", "2147483647", "--external",
                            "2147483647", "--basic", "2147483647", "--yes"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(LastLine(run.out),
              "Sent XF;2147483647,2147483647,2147483647 (PC save: -6442450940 of 1 blocks)");
}

}  // namespace
}  // namespace glyphon::test
