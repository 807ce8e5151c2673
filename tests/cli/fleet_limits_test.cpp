// SPDX-License-Identifier: Apache-2.0
// glyphon-cli fleets at the limits of the process, seen from a POSIX shell: the descriptor limit,
// the number of threads, an interrupt.
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "download_folder.h"
#include "support/sim_process.h"

namespace glyphon::test {
namespace {

// A run of glyphon-cli, and the most threads it had at once, looked at every 10 ms while it ran.
struct ThreadCountedRun {
    CliRun run;
    int mostThreads = 0;
};

ThreadCountedRun RunCountingThreads(const std::string& folder,
                                    const std::vector<std::string>& args) {
    const TempDir capture;
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on a long chain of "+".
    std::string script = "cd ";
    script.append(ShellQuote(folder)).append(" || exit 99; env ");
    script.append(ShellQuote("XDG_STATE_HOME=" + capture.File("state"))).append(" ");
    script.append(ShellQuote(GLYPHON_BIN_DIR "/glyphon-cli"));
    for (const std::string& arg : args) {
        script.append(" ").append(ShellQuote(arg));
    }
    script.append(
        " & pid=$!; most=0; while kill -0 $pid 2>/dev/null; do "
        "n=$(sed -n 's/^Threads:[[:space:]]*//p' /proc/$pid/status 2>/dev/null); "
        "if [ -n \"$n\" ] && [ \"$n\" -gt \"$most\" ]; then most=$n; fi; sleep 0.01; done; "
        "wait $pid; code=$?; echo $most >");
    script.append(ShellQuote(capture.File("threads"))).append("; exit $code");
    ThreadCountedRun counted;
    counted.run = RunCaptured("sh -c " + ShellQuote(script), capture);
    counted.mostThreads = std::atoi(ReadWholeFile(capture.File("threads")).c_str());
    return counted;
}

// Under a limit of 96 open files, 200 printers asked for all at once do not fail for want of a
// descriptor: the run starts no more sessions than the free descriptors serve, and the others
// wait for them.
TEST_F(FleetDownload, TwoHundredPrintersWithinNinetySixDescriptorsAllComplete) {
    SimProcess site({"--unit", "64", "--printers", "200"});
    ASSERT_TRUE(site.Started());
    const std::vector<std::string> endpoints = site.Endpoints(200, 20000);
    ASSERT_EQ(endpoints.size(), 200u) << site.Output();
    std::string list;
    for (const std::string& endpoint : endpoints) {
        list += endpoint + "\n";
    }
    const std::string listPath = dir.Write("site.txt", list);
    const TempDir capture;
    std::string script = "ulimit -n 96 && cd ";
    script.append(ShellQuote(dir.path())).append(" && XDG_STATE_HOME=");
    script.append(ShellQuote(capture.File("state"))).append(" exec ");
    script.append(ShellQuote(GLYPHON_BIN_DIR "/glyphon-cli"));
    for (const std::string& arg :
         {std::string("download"), std::string("--ini"), ini, std::string("--printer"),
          std::string("LX-200"), std::string("--device"), std::string("LAN"),
          std::string("--endpoints"), listPath, std::string("--parallel"), std::string("1024"),
          file}) {
        script.append(" ").append(ShellQuote(arg));
    }
    const CliRun run = RunCaptured("sh -c " + ShellQuote(script), capture);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(LastLine(run.out), "200 of 200 printers COMPLETED") << run.out;
    EXPECT_EQ(Occurrences(run.out, " COMPLETED "), 200u) << run.out;
    EXPECT_NE(run.err.find("printers at once: the limit of open files"), std::string::npos)
        << run.err;
}

// Every session of a command waits on the program's one event loop, whatever the number of
// printers: the command's own thread and the loop's, never a thread per printer or per line of
// work.
TEST_F(FleetDownload, EveryPrinterOfACommandIsServedByOneEventLoopThread) {
    SimProcess four({"--unit", "64", "--printers", "4"});
    ASSERT_TRUE(four.Started());
    const std::vector<std::string> endpoints = four.Endpoints(4);
    ASSERT_EQ(endpoints.size(), 4u) << four.Output();
    std::vector<std::string> several;
    for (const std::string& endpoint : endpoints) {
        several.insert(several.end(), {"--endpoint", endpoint});
    }
    const std::vector<std::string> lan{"--ini", ini, "--device", "LAN"};
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> parts;
        std::string lastLine;
    };
    const Case cases[] = {
        {"download to four printers",
         {{"download", "--printer", "LX-200"}, lan, several, {file}},
         "4 of 4 printers COMPLETED"},
        {"download to one printer",
         {{"download", "--printer", "LX-200"}, lan, {"--endpoint", endpoints[0], file}},
         "COMPLETED"},
        {"status of four printers", {{"status"}, lan, several}, "4 of 4 printers ready"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args;
        for (const std::vector<std::string>& part : c.parts) {
            args.insert(args.end(), part.begin(), part.end());
        }
        const ThreadCountedRun counted = RunCountingThreads(dir.path(), args);
        EXPECT_EQ(counted.run.exitCode, 0) << counted.run.out << counted.run.err;
        EXPECT_EQ(LastLine(counted.run.out), c.lastLine) << counted.run.out;
        EXPECT_GE(counted.mostThreads, 1);
        EXPECT_LE(counted.mostThreads, 2);
    }
}

TEST_F(FleetDownload, InterruptCancelsTheRunningAndNeverStartsTheWaiting) {
    SimProcess sim({"--unit", "64", "--printers", "2", "--silent-after", "ldt"});
    ASSERT_TRUE(sim.Started());
    const std::vector<std::string> endpoints = sim.Endpoints(2);
    ASSERT_EQ(endpoints.size(), 2u);
    const std::string command = "cd '" + dir.path() +
                                "' && '" GLYPHON_BIN_DIR
                                "/glyphon-cli' download --ini Glyphon.ini --printer LX-200 "
                                "--device LAN --parallel 1 --endpoint " +
                                endpoints[0] + " --endpoint " + endpoints[1] +
                                " fonts.zef >out 2>err </dev/null & pid=$!; sleep 1; "
                                "kill -INT $pid; wait $pid";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130) << ReadWholeFile(dir.File("err"));
    const std::string out = ReadWholeFile(dir.File("out"));
    EXPECT_EQ(WordsOfLine(out, endpoints[0]).at(1), "cancelled") << out;
    EXPECT_EQ(WordsOfLine(out, endpoints[1]).at(1), "not") << out;
    EXPECT_EQ(LastLine(out), "0 of 2 printers COMPLETED");
}

}  // namespace
}  // namespace glyphon::test
