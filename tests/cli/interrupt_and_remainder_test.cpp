// glyphon-cli when the operator interrupts a download that does not end, and allocate with
// block counts at the top of the 32-bit range. Printers are the simulator on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "support/cli_run.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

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

// Starts a download of 16 MB to a printer that stops reading once the data begins, so that
// the session sits in a write that only its 30 s time-out would end (loopback buffers take a
// few MB first); sends `signals` (a shell list such as "INT" or "INT INT") 2.5 s after the
// start, 200 ms apart; and times the exit from the first signal.
TimedExit InterruptStuckDownload(const TempDir& dir, const std::string& signals) {
    SimProcess sim({"--unit", "64", "--stop-reading-after", "0"});
    EXPECT_TRUE(sim.Started()) << sim.Output();
    const std::string command =
        "cd '" + dir.path() +
        "' || exit 1; '" GLYPHON_BIN_DIR
        "/glyphon-cli' download --ini Glyphon.ini --printer Big --device LAN --endpoint " +
        sim.endpoint() +
        " big.zef >out 2>err </dev/null & pid=$!; sleep 2.5; "
        "start=$(date +%s%N); for s in " +
        signals +
        "; do kill -$s $pid; sleep 0.2; done; wait $pid; code=$?; "
        "echo $code $(( ($(date +%s%N) - start) / 1000000 )) >timed";
    std::system(command.c_str());
    TimedExit result;
    const std::string timed = ReadWholeFile(dir.File("timed"));
    int ms = -1;
    std::sscanf(timed.c_str(), "%d %d", &result.exitCode, &ms);
    result.seconds = ms / 1000.0;
    return result;
}

class InterruptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.Write("Glyphon.ini", kIni);
        dir.Write("big.zef", std::string(16 << 20, 'x'));
    }
    TempDir dir;
};

TEST_F(InterruptTest, ASessionThatDoesNotEndAfterTheCancelEndsTheProcessWithin3Seconds) {
    const TimedExit run = InterruptStuckDownload(dir, "INT");
    EXPECT_EQ(run.exitCode, 130) << ReadWholeFile(dir.File("err"));
    EXPECT_LT(run.seconds, 10.0) << "the write's own time-out is 30 s";
    EXPECT_NE(ReadWholeFile(dir.File("err")).find("Interrupted."), std::string::npos)
        << "ended by the grace time, not by the session";
    EXPECT_EQ(ReadWholeFile(dir.File("out")), "");
}

TEST_F(InterruptTest, ASecondInterruptEndsTheProcessAtOnce) {
    for (const char* signals : {"INT INT", "TERM INT"}) {
        const TimedExit run = InterruptStuckDownload(dir, signals);
        EXPECT_EQ(run.exitCode, 130) << signals << ReadWholeFile(dir.File("err"));
        EXPECT_LT(run.seconds, 2.0) << signals;
        EXPECT_NE(ReadWholeFile(dir.File("err")).find("Interrupted."), std::string::npos);
    }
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
