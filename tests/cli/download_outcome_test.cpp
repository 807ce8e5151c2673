// SPDX-License-Identifier: Apache-2.0
// What glyphon-cli reports is what the printer got: a cancel that came after all data was sent,
// the cause of a failed open for each device kind, and each fleet printer's outcome once.
// Printers are the simulator on 127.0.0.1.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "download_folder.h"
#include "support/sim_process.h"

extern char** environ;

namespace glyphon::test {
namespace {

const char* kLateCancel =
    "Download cancelled after all data was sent: the printer may have stored the file.";

class DownloadOutcome : public DownloadFolder {
  protected:
    // Runs glyphon-cli download with `more` arguments, and interrupts it once `sim` has said
    // "stored" `stores` times: after the printer took all data. Returns the exit code; stdout
    // and stderr are in the files "out" and "err".
    int InterruptOnceStored(const SimProcess& sim, std::size_t stores,
                            const std::vector<std::string>& more) {
        const std::string program = GLYPHON_BIN_DIR "/glyphon-cli";
        std::vector<std::string> args{program,     "download", "--ini",    ini,
                                      "--printer", "LX-200",   "--device", "LAN"};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(file);
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const std::string out = dir.File("out");
        const std::string err = dir.File("err");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = -1;
        const int spawned =
            posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << program;
            return -1;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (Occurrences(sim.Output(), "stored") < stores &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(Occurrences(sim.Output(), "stored"), stores) << sim.Output();
        kill(pid, SIGINT);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Ctrl-C while the printer finishes: it has the file, and the command says it may.
TEST_F(DownloadOutcome, ACancelAfterAllDataWasSentSaysThePrinterMayHaveTheFile) {
    TempDir store;
    SimProcess sim({"--unit", "64", "--store", store.path()});
    ASSERT_TRUE(sim.Started()) << sim.Output();
    EXPECT_EQ(InterruptOnceStored(sim, 1, {"--endpoint", sim.endpoint()}), 130);
    EXPECT_EQ(ReadWholeFile(store.File("download-1.zef")), ReadWholeFile(file));
    const std::string err = ReadWholeFile(dir.File("err"));
    EXPECT_NE(err.find(kLateCancel), std::string::npos) << err;
    EXPECT_EQ(err.find("Download cancelled.\n"), std::string::npos) << err;
    EXPECT_EQ(ReadWholeFile(dir.File("out")), "");
}

// In a fleet each printer's line and object tells a late cancel from an early one, and the
// count of late ones stands apart from the completed ones.
TEST_F(DownloadOutcome, AFleetCountsTheLateCancelsApart) {
    for (const bool json : {true, false}) {
        SCOPED_TRACE(json ? "json" : "text");
        TempDir store;
        SimProcess two({"--unit", "64", "--printers", "2", "--store", store.path()});
        SimProcess silent({"--unit", "64", "--silent-after", "ldt"});  // never takes the data
        ASSERT_TRUE(two.Started() && silent.Started());
        const std::vector<std::string> stored = two.Endpoints(2);
        ASSERT_EQ(stored.size(), 2u) << two.Output();
        std::vector<std::string> args{"--endpoint", stored[0],    "--endpoint",
                                      stored[1],    "--endpoint", silent.endpoint()};
        if (json) {
            args.push_back("--json");
        }
        EXPECT_EQ(InterruptOnceStored(two, 2, args), 130) << ReadWholeFile(dir.File("err"));
        const std::string out = ReadWholeFile(dir.File("out"));
        if (!json) {
            EXPECT_EQ(LastLine(out),
                      "0 of 3 printers COMPLETED, 2 cancelled after all data was sent")
                << out;
            EXPECT_EQ(Occurrences(out, "cancelled after all data was sent"), 3u) << out;
            continue;
        }
        const std::vector<std::string> objects = Lines(out);
        ASSERT_EQ(objects.size(), 3u) << out;
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_NE(objects[i].find(std::string("\"text\":\"") + kLateCancel + "\""),
                      std::string::npos)
                << objects[i];
            EXPECT_NE(objects[i].find("\"dataSent\":true"), std::string::npos) << objects[i];
            EXPECT_NE(objects[i].find("\"completed\":false"), std::string::npos) << objects[i];
        }
        EXPECT_NE(objects[2].find("\"text\":\"cancelled\""), std::string::npos) << objects[2];
        EXPECT_NE(objects[2].find("\"dataSent\":false"), std::string::npos) << objects[2];
    }
}

// A captured log (stdout and stderr into one file) and a terminal show each printer's result
// once; on the terminal the live lines go before the results take their place.
TEST_F(DownloadOutcome, AFleetShowsEachResultOnce) {
    SimProcess two({"--unit", "64", "--printers", "2"});
    ASSERT_TRUE(two.Started());
    const std::vector<std::string> endpoints = two.Endpoints(2);
    ASSERT_EQ(endpoints.size(), 2u);
    const std::string dead = DeadEndpoint();
    const std::string command = "'" GLYPHON_BIN_DIR
                                "/glyphon-cli' download --ini Glyphon.ini --printer LX-200 "
                                "--device LAN --endpoint " +
                                endpoints[0] + " --endpoint " + endpoints[1] + " --endpoint " +
                                dead + " fonts.zef";
    const std::string inDir = "cd '" + dir.path() + "' && ";
    const struct {
        const char* name;
        std::string shell;
    } runs[] = {
        {"log", inDir + command + " >log 2>&1 </dev/null"},
        {"terminal", inDir + "script -qec \"" + command + "\" /dev/null >log 2>&1 </dev/null"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        const int status = std::system(run.shell.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        const std::string log = ReadWholeFile(dir.File("log"));
        for (const std::string& endpoint : endpoints) {
            std::size_t results = 0;
            for (const std::string& line : Lines(log)) {
                results += line.find(endpoint) != std::string::npos &&
                                   line.find("COMPLETED") != std::string::npos
                               ? 1
                               : 0;
            }
            EXPECT_EQ(results, 1u) << endpoint << "\n" << log;
        }
        EXPECT_EQ(Occurrences(log, dead + "  OPEN ERROR (connection refused by " + dead + ")"), 1u)
            << log;
        EXPECT_EQ(Occurrences(log, "2 of 3 printers COMPLETED"), 1u) << log;
    }
}

// Why an open failed, for each device kind, on the result line.
TEST_F(DownloadOutcome, AFailedOpenSaysWhyForEachDeviceKind) {
    const std::string dead = DeadEndpoint();
    const CliRun refused = RunCli(dir.path(), {"download", "--ini", ini, "--printer", "LX-200",
                                               "--device", "LAN", "--endpoint", dead, file});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(LastLine(refused.out), "OPEN ERROR (connection refused by " + dead + ")");

    const std::string missing = dir.File("ttyUSB0");
    const CliRun noDevice = RunCli(dir.path(), {"status", "--ini", ini, "--device", "COM1"},
                                   {{"GLYPHON_DEVICE_COM1", missing}});
    EXPECT_EQ(noDevice.exitCode, 1);
    EXPECT_NE(noDevice.err.find("OPEN ERROR (no such device " + missing + ")"), std::string::npos)
        << noDevice.err;

    // A printer port the operator may not open: run as an unprivileged user where the tests run
    // as root, else take the permission away from our own file.
    const std::string port = dir.Write("lp0", "");
    std::string expected = "OPEN ERROR (permission denied on " + port;
    std::string command = "'" GLYPHON_BIN_DIR "/glyphon-cli' download --ini '" + ini +
                          "' --printer LX-200 --device LPT1 '" + file + "' >'" +
                          dir.File("lpt-out") + "' 2>&1 </dev/null";
    const group* lp = getgrnam("lp");
    if (geteuid() == 0 && lp != nullptr) {
        ASSERT_EQ(chown(port.c_str(), 0, lp->gr_gid), 0);
        chmod(port.c_str(), 0660);
        chmod(dir.path().c_str(), 0777);  // the unprivileged user writes its output here
        for (const std::string& readable : {ini, file}) {
            chmod(readable.c_str(), 0644);
        }
        command = "setpriv --reuid=65534 --regid=65534 --clear-groups " + command;
        expected += ": add the user to the lp group";
    } else {
        chmod(port.c_str(), 0);
    }
    const int status = std::system(("GLYPHON_DEVICE_LPT1='" + port + "' " + command).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string lptOut = ReadWholeFile(dir.File("lpt-out"));
    EXPECT_NE(lptOut.find(expected), std::string::npos) << lptOut;
}

// A serial settings text that cannot be right is refused before any port opens.
TEST_F(DownloadOutcome, AMalformedSerialTextIsRefusedBeforeAnyOpen) {
    SimProcess sim;
    ASSERT_TRUE(sim.Started()) << sim.Output();
    for (const char* command : {"status", "allocate"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args{command,      "--ini",        ini,        "--device", "LAN",
                                      "--endpoint", sim.endpoint(), "--serial", "9600,X,8"};
        if (std::string(command) == "allocate") {
            args.insert(args.end(), {"--printer", "LX-200", "--truetype", "1", "--yes"});
        }
        const CliRun run = RunCli(dir.path(), args);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find("\"9600,X,8\""), std::string::npos) << run.err;
    }
    EXPECT_EQ(sim.Output().find("connection"), std::string::npos) << sim.Output();
}

// Every failure's line, JSON object and history record carries its cause, as the session
// decided it.
TEST_F(DownloadOutcome, EveryFailureSaysWhy) {
    const struct {
        std::vector<std::string> printer;  // the simulator's options beyond --unit 64
        const char* text;
        const char* cause;  // the cause, or its start where it holds a count
    } cases[] = {
        {{"--silent-after", "ws"}, "HARD ERROR", "no status reply within 1 s"},
        {{"--ws-status", "3"}, "PRINTER ERROR", "the printer answered status 3 (not ready)"},
        {{"--ldt-status", "6"},
         "COMMAND ERROR",
         "the printer answered status 6 (command error) after the announcement"},
        {{"--done-status", "50"},
         "FLASH ROM WRITE ERROR",
         "the printer answered status 50 (flash ROM write error) after the data"},
        {{"--drop-after", "70000"}, "HARD ERROR", "the connection was reset after "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printer[0]);
        std::vector<std::string> options = {"--unit", "64"};
        options.insert(options.end(), c.printer.begin(), c.printer.end());
        SimProcess sim(options);
        ASSERT_TRUE(sim.Started()) << sim.Output();
        const std::string state = dir.File("state");
        for (const bool json : {false, true}) {
            std::vector<std::string> args{"download",  "--ini",      ini,
                                          "--printer", "LX-200",     "--device",
                                          "LAN",       "--endpoint", sim.endpoint()};
            if (json) {
                args.push_back("--json");
            }
            args.push_back(file);
            const CliRun run = RunCli(dir.path(), args, {{"XDG_STATE_HOME", state}});
            EXPECT_EQ(run.exitCode, 1) << run.err;
            if (json) {
                EXPECT_NE(run.out.find(std::string("\"text\":\"") + c.text + "\""),
                          std::string::npos)
                    << run.out;
                EXPECT_NE(run.out.find(std::string("\"cause\":\"") + c.cause), std::string::npos)
                    << run.out;
            } else {
                EXPECT_EQ(LastLine(run.out).rfind(std::string(c.text) + " (" + c.cause, 0), 0u)
                    << run.out;
            }
        }
        const std::string history = ReadWholeFile(state + "/glyphon/history.jsonl");
        EXPECT_EQ(Occurrences(history, std::string("\"cause\":\"") + c.cause), 2u) << history;
        std::filesystem::remove_all(state);
    }
}

}  // namespace
}  // namespace glyphon::test
