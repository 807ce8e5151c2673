// SPDX-License-Identifier: Apache-2.0
// glyphon-cli download, allocate and status, run as the operator runs them against the
// printer simulator on 127.0.0.1.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/download_bytes.h"
#include "support/loopback.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace glyphon::test {
namespace {

// Runs the command-line program as a child process and judges it by exit code, last output line
// and files left behind: 0 for success, 1 when the printer fails or cannot be reached, 2 when the
// request is refused, 130 after an interrupt. A fixture writes the settings below and a patterned
// download file, and each test starts a simulator and passes its endpoint. Commands given no
// endpoint fall back to a dead one from the environment. The sections NoUnit, NoHead and NoTimeout
// each lack the key in their name; TwoAreas has no BFB_0 and a PSB_0 of 0.
const char* kIni =
    "[Printer]\n1=LX-200\n2=NoUnit\n3=NoHead\n4=NoTimeout\n5=TwoAreas\n"
    "[LX-200]\nUnit=64\nHead=65536\nTimeout=3000\nKE=1\nPSB_0=40\nWCB_0=24\nTTFB_0=20\nBFB_0=8\n"
    "[NoUnit]\nHead=1\nTimeout=1000\n"
    "[NoHead]\nUnit=64\nTimeout=1000\n"
    "[NoTimeout]\nUnit=64\nHead=1\n"
    "[TwoAreas]\nUnit=64\nHead=1\nTimeout=1000\nPSB_0=0\nWCB_0=24\nTTFB_0=10\n";

// googletest builds a new fixture for every test, so each one gets its own directory and files and
// may overwrite them freely.
class PrinterCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // The names Glyphon.ini and fonts.zef are also typed literally in the shell commands of
        // the interrupt tests, which change into this directory first; renaming a file here breaks
        // them.
        ini = dir.Write("Glyphon.ini", kIni);
        // 131072 bytes of a download file: two blocks of 64 KB.
        std::string content(131072, '\0');
        for (std::size_t i = 0; i < content.size(); ++i) {
            // The term i / 251 keeps the two blocks from being alike. With i * 7 alone the bytes
            // repeat every 256, but byte 0 is 0 and byte 65536 is (0 + 261) & 0xFF = 5, so a block
            // stored twice or in the wrong place fails the comparison with the original.
            content[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        }
        file = dir.Write("fonts.zef", WithOffsetTable(content));
        // Exists with length zero, unlike none.zef, which no test writes; both must end in the
        // same file error.
        empty = dir.Write("empty.zef", "");
    }
    // Puts a dead endpoint into the environment, so a command without --endpoint gets a refused
    // connection rather than whatever the developer's own environment names. Tests that reach a
    // simulator pass --endpoint, which wins over the variable.
    CliRun Run(std::vector<std::string> args) {
        return RunCli(dir.path(), args, {{"GLYPHON_ENDPOINT", DeadEndpoint()}});
    }

    TempDir dir;
    std::string ini;
    std::string file;
    std::string empty;
};

TEST_F(PrinterCommands, DownloadRefusesBadRequestsWithExitTwo) {
    // A directory of its own lets this second settings file bear the name Glyphon.ini without
    // replacing the fixture's.
    TempDir noPrinters;
    const std::string bare = noPrinters.Write("Glyphon.ini", "[Code]\n1=123\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string settingsError = "\"Glyphon.ini\" Error, Please reinstall.";
    const std::string fileError = "File Error, Please select a correct file.";
    // The settings error names the file and the key that is wrong.
    const auto key = [&](const std::string& name, const std::string& section, const char* rest) {
        return settingsError + "\n(key \"" + name + "\" of section [" + section + "] in " + ini +
               " (named by --ini) is missing, not a number or " + rest + ")";
    };
    const Case cases[] = {
        {{"--ini", bare, "--printer", "LX-200", "--device", "LAN", file},
         settingsError + "\n(" + bare + " (named by --ini) lists no printer"},
        {{"--ini", ini, "--printer", "NoHead", "--device", "LAN", file},
         key("Head", "NoHead", "0")},
        {{"--ini", ini, "--printer", "NoTimeout", "--device", "LAN", file},
         key("Timeout", "NoTimeout", "below 1")},
        {{"--ini", ini, "--printer", "NoUnit", "--device", "LAN", file},
         key("Unit", "NoUnit", "below 1")},
        {{"--ini", ini, "--printer", "LX-200", "--device", "LAN", empty}, fileError},
        {{"--ini", ini, "--printer", "LX-200", "--device", "LAN", dir.File("none.zef")}, fileError},
        {{"--ini", ini, "--printer", "LX-999", "--device", "LAN", file}, "Unknown printer"},
        {{"--ini", ini, "--printer", "LX-200", "--device", "lan", file}, "Unknown device"},
        {{"--ini", ini, "--printer", "LX-200", "--device", "FILE", file}, "Unknown device"},
        {{"--ini", ini, "--printer", "LX-200", "--device", "LAN", "--endpoint", "127.0.0.300,80",
          file},
         "not of the form"},
        {{"--ini", ini, "--device", "LAN", file}, "--printer"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"download"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = Run(args);
        // Exit 2 also shows that the command stopped before connecting: with the dead endpoint, a
        // request that was let through would end with 1.
        EXPECT_EQ(run.exitCode, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

TEST_F(PrinterCommands, DownloadEndsWithTheResultMessage) {
    const CliRun nobody =
        Run({"download", "--ini", ini, "--printer", "LX-200", "--device", "LAN", file});
    EXPECT_EQ(nobody.exitCode, 1);
    // rfind with position 0 matches only at the start of the line, so this is a prefix test; the
    // port after the address differs from run to run and is left out.
    EXPECT_EQ(LastLine(nobody.out).rfind("OPEN ERROR (connection refused by 127.0.0.1,", 0), 0u)
        << nobody.out;

    // A printer that refuses the announcement, and one that is not ready.
    const struct {
        std::vector<std::string> simArgs;
        const char* lastLine;
    } printers[] = {
        {{"--unit", "64", "--ldt-status", "6"},
         "COMMAND ERROR (the printer answered status 6 (command error) after the announcement)"},
        {{"--unit", "64", "--ws-status", "2"},
         "PRINTER ERROR (the printer answered status 2 (not ready))"},
    };
    // Each row gets a simulator of its own, since the faulty answer is fixed by its start options.
    // A failed ASSERT leaves the whole test, not just this row.
    for (const auto& printer : printers) {
        SCOPED_TRACE(printer.lastLine);
        SimProcess sim(printer.simArgs);
        ASSERT_TRUE(sim.Started()) << sim.Output();
        const CliRun run = Run({"download", "--ini", ini, "--printer", "LX-200", "--device", "LAN",
                                "--endpoint", sim.endpoint(), file});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(LastLine(run.out), printer.lastLine);
    }
}

TEST_F(PrinterCommands, HealthyDownloadCompletesWithTheFileStored) {
    TempDir store;
    // The simulator's unit of 64 agrees with Unit=64 of LX-200. The store is declared first and so
    // is destroyed after the simulator that writes into it.
    SimProcess sim({"--unit", "64", "--store", store.path()});
    ASSERT_TRUE(sim.Started()) << sim.Output();
    const CliRun run = Run({"download", "--ini", ini, "--printer", "LX-200", "--device", "LAN",
                            "--endpoint", sim.endpoint(), file});
    EXPECT_EQ(run.exitCode, 0) << run.err << sim.Output();
    EXPECT_EQ(LastLine(run.out), "COMPLETED");
    EXPECT_EQ(ReadWholeFile(store.File("download-1.zef")), ReadWholeFile(file));
}

#ifndef _WIN32
// Ctrl-C as a POSIX shell sends it (a Windows console event reaches no program started
// without a console).
TEST_F(PrinterCommands, InterruptCancelsTheDownloadAndExits130) {
    SimProcess sim({"--unit", "64", "--silent-after", "ldt"});  // waits 10 s for a 52
    ASSERT_TRUE(sim.Started()) << sim.Output();
    // The && list is put in the background as a whole, so cd, out and err all belong to the test
    // directory. The sleep gives the program a second to reach its wait, well inside the
    // simulator's 10 s, and the final wait makes the program's status the shell's own.
    const std::string command = "cd '" + dir.path() +
                                "' && '" GLYPHON_BIN_DIR
                                "/glyphon-cli' download --ini Glyphon.ini --printer LX-200 "
                                "--device LAN --endpoint " +
                                sim.endpoint() +
                                " fonts.zef >out 2>err </dev/null & pid=$!; sleep 1; "
                                "kill -INT $pid; wait $pid";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code; WEXITSTATUS means something only once
    // WIFEXITED holds.
    ASSERT_TRUE(WIFEXITED(status));
    // 130 is 128 plus 2, the number of SIGINT.
    EXPECT_EQ(WEXITSTATUS(status), 130) << ReadWholeFile(dir.File("err"));
    EXPECT_EQ(ReadWholeFile(dir.File("out")), "");  // a cancel shows no result message
}

// A printer that never answers the connect (a listener on 127.0.0.1 that never accepts, its
// one-place queue already full): Ctrl-C ends the command at once, not after the connect's
// 21 s bound or the system's two minutes of retries.
TEST_F(PrinterCommands, InterruptEndsAConnectNobodyAnswers) {
    SilentListener silent;
    ASSERT_TRUE(silent.Ready());

    const std::string command = "cd '" + dir.path() +
                                "' && '" GLYPHON_BIN_DIR
                                "/glyphon-cli' download --ini Glyphon.ini --printer LX-200 "
                                "--device LAN --endpoint " +
                                silent.endpoint() +
                                " fonts.zef >out 2>err </dev/null & pid=$!; sleep 1; "
                                "kill -INT $pid; wait $pid";
    // The measured time includes the one-second sleep of the command, so it cannot fall below
    // about 1 s. The steady clock is not moved by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130) << ReadWholeFile(dir.File("err"));
    EXPECT_EQ(ReadWholeFile(dir.File("out")), "");
    // The exit code alone would not tell a handled cancel from a death by the signal, as a shell's
    // wait reports 130 for both; this message shows that the program handled it.
    EXPECT_NE(ReadWholeFile(dir.File("err")).find("Download cancelled."), std::string::npos);
    EXPECT_LT(took, std::chrono::seconds(10));  // generous; the connect alone would take 21 s
}
#endif

TEST_F(PrinterCommands, AllocateSendsTheChosenDivisionOrRefuses) {
    SimProcess sim({"--unit", "64"});
    ASSERT_TRUE(sim.Started()) << sim.Output();
    const std::string endpoint = sim.endpoint();
    // The areas are sent as two digits each, 5 becoming 05, and the PC save area gets what remains
    // of 99: 99 - 10 - 20 - 5 = 64.
    const CliRun four = Run({"allocate", "--ini", ini, "--printer", "LX-200", "--device", "LAN",
                             "--endpoint", endpoint, "--kanji", "Kanji2", "--truetype", "10",
                             "--external", "20", "--basic", "5", "--yes"});
    EXPECT_EQ(four.exitCode, 0) << four.err;
    // The line holds the core's text and remainder (Kanji2 reads the keys of index 1).
    EXPECT_EQ(LastLine(four.out), "Sent XF2;10,20,05 (PC save: 64 of 99 blocks)");
    // With two areas only the TrueType size is sent, so the command is XF;06 with a single number.
    const CliRun two = Run({"allocate", "--ini", ini, "--printer", "TwoAreas", "--device", "LAN",
                            "--endpoint", endpoint, "--truetype", "6", "--yes"});
    EXPECT_EQ(two.exitCode, 0) << two.err;
    // The simulator is another process whose log may lag behind the client's exit, hence the wait.
    // Once this later command has been logged, the earlier XF2 line can be looked for without
    // waiting.
    EXPECT_TRUE(sim.WaitForOutput("allocation command XF;06", 3000)) << sim.Output();
    EXPECT_NE(sim.Output().find("allocation command XF2;10,20,05"), std::string::npos)
        << "Kanji2 takes the keys of index 1, here all missing: four areas of 99\n"
        << sim.Output();

    struct Case {
        std::vector<std::string> args;
        const char* why;
    };
    // The limits come from the LX-200 section: 21 is one above TTFB_0=20, and 9 one above BFB_0=8.
    // The first row is within the limits and fails only for want of --yes.
    const Case refused[] = {
        {{"--printer", "LX-200", "--truetype", "1"}, "no --yes"},
        {{"--printer", "LX-200", "--truetype", "21", "--yes"}, "above TTFB_0"},
        {{"--printer", "LX-200", "--truetype", "1", "--basic", "9", "--yes"}, "above BFB_0"},
        {{"--printer", "LX-200", "--truetype", "1", "--kanji", "Kanji1+2", "--yes"}, "KE is 1"},
        {{"--printer", "TwoAreas", "--truetype", "1", "--external", "2", "--yes"}, "two areas"},
        {{"--printer", "LX-200", "--truetype", "-1", "--yes"}, "negative"},
    };
    for (const Case& c : refused) {
        std::vector<std::string> args{"allocate", "--ini",      ini,     "--device",
                                      "LAN",      "--endpoint", endpoint};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The endpoint is that of the running simulator, so a request wrongly accepted would be
        // sent and end with 0, not 2.
        EXPECT_EQ(Run(args).exitCode, 2) << c.why;
    }

    // A valid division with no endpoint given: it passes the checks and fails only at the
    // connection, hence 1 and not 2.
    const CliRun nobody = Run({"allocate", "--ini", ini, "--printer", "LX-200", "--device", "LAN",
                               "--truetype", "1", "--yes"});
    EXPECT_EQ(nobody.exitCode, 1);
    EXPECT_EQ(LastLine(nobody.out).rfind("OPEN ERROR (connection refused by 127.0.0.1,", 0), 0u)
        << nobody.out;
}

TEST_F(PrinterCommands, StatusPrintsTheNumberOrMinusOne) {
    SimProcess ready;
    ASSERT_TRUE(ready.Started()) << ready.Output();
    const CliRun zero =
        Run({"status", "--ini", ini, "--device", "LAN", "--endpoint", ready.endpoint()});
    EXPECT_EQ(zero.exitCode, 0) << zero.err;
    EXPECT_EQ(LastLine(zero.out), "0 (ready)");

    // Despite the variable's name, 27 counts as ready just as 0 does; the number is printed as
    // received.
    SimProcess busy({"--ws-status", "27"});
    ASSERT_TRUE(busy.Started()) << busy.Output();
    EXPECT_EQ(
        LastLine(
            Run({"status", "--ini", ini, "--device", "LAN", "--endpoint", busy.endpoint()}).out),
        "27 (ready)");

    // Without --endpoint the dead one is asked, and -1 stands in for the number that never came.
    const CliRun nobody = Run({"status", "--ini", ini, "--device", "LAN"});
    EXPECT_EQ(nobody.exitCode, 1);
    EXPECT_EQ(LastLine(nobody.out), "-1 (no answer)");
}

// A printer that takes the request and says nothing: the number is -1, and the cause says why.
TEST_F(PrinterCommands, StatusSaysWhyASilentPrinterGaveNoNumber) {
    SimProcess silent({"--silent-after", "ws"});
    ASSERT_TRUE(silent.Started()) << silent.Output();
    const CliRun text =
        Run({"status", "--ini", ini, "--device", "LAN", "--endpoint", silent.endpoint()});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_EQ(LastLine(text.out), "-1 (no answer)");
    // In text form the cause goes to standard error, which leaves standard output with the number
    // line; the JSON form below carries the cause inside the object instead.
    EXPECT_EQ(LastLine(text.err), "no status reply within 1 s");
    const CliRun json =
        Run({"status", "--ini", ini, "--device", "LAN", "--endpoint", silent.endpoint(), "--json"});
    EXPECT_NE(json.out.find("\"status\":-1,\"text\":\"no answer\",\"cause\":\"no status reply "
                            "within 1 s\"}"),
              std::string::npos)
        << json.out;
}

// COM1 and COM2 on the simulator's pseudo-terminal: COM1 through GLYPHON_DEVICE_COM1, COM2
// through the [Devices] section of the settings file.
TEST_F(PrinterCommands, SerialDevicesReachThePrinterWhereverTheyLead) {
    TempDir store;
    SimProcess sim({"--serial", "--unit", "64", "--store", store.path()});
    // The line path read below goes into both the settings file and the environment, so the
    // simulator must be running before either is built.
    ASSERT_TRUE(sim.Started()) << sim.Output();
    // A short printer time-out: a serial printer's 56 is waited for that long.
    const std::string serialIni =
        dir.Write("Serial.ini",
                  "[Printer]\n1=LX-S\n[LX-S]\nUnit=64\nHead=65536\nTimeout=300\n"
                  "Com=115200,N,8,1,0\nWCB_0=24\nTTFB_0=20\nBFB_0=8\nPSB_0=40\n"
                  "[Devices]\nCOM2=" +
                      sim.linePath() + "\n");
    // Both device names lead to the same line, so the commands must run one after another, as they
    // do here.
    const std::map<std::string, std::string> onCom1{{"GLYPHON_DEVICE_COM1", sim.linePath()}};

    // Calls RunCli directly because Run sets only the endpoint variable and has no way to pass a
    // device variable.
    const CliRun download = RunCli(
        dir.path(), {"download", "--ini", serialIni, "--printer", "LX-S", "--device", "COM1", file},
        onCom1);
    EXPECT_EQ(download.exitCode, 0) << download.err << sim.Output();
    EXPECT_EQ(LastLine(download.out), "COMPLETED");
    EXPECT_EQ(ReadWholeFile(store.File("download-1.zef")), ReadWholeFile(file));

    // COM2's variable is removed from the child's environment, so a value set on the developer's
    // machine cannot stand in for the [Devices] entry under test.
    const CliRun status = RunCli(dir.path(), {"status", "--ini", serialIni, "--device", "COM2"},
                                 onCom1, {.unset = {"GLYPHON_DEVICE_COM2"}});
    EXPECT_EQ(status.exitCode, 0) << status.err << sim.Output();
    EXPECT_EQ(LastLine(status.out), "0 (ready)");

    const CliRun allocate = RunCli(dir.path(),
                                   {"allocate", "--ini", serialIni, "--printer", "LX-S", "--device",
                                    "COM1", "--truetype", "2", "--yes"},
                                   onCom1);
    EXPECT_EQ(allocate.exitCode, 0) << allocate.err << allocate.out;
    // Waits because the simulator may log the command after the client has already exited.
    EXPECT_TRUE(sim.WaitForOutput("XF", 5000)) << sim.Output();
}

}  // namespace
}  // namespace glyphon::test
