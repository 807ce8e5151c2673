// SPDX-License-Identifier: Apache-2.0
// The examples that glyphon-cli and glyphon-printer-sim show in their --help, taken from the
// programs' own help text and run as an operator would type them, against printer simulators
// on 127.0.0.1 and with the shipped res/Glyphon.ini; and what the command line says to a
// command it does not know.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/cli_run.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace glyphon::test {
namespace {

namespace fs = std::filesystem;

// The network addresses the examples show, documentation addresses that the test replaces.
constexpr const char* kExampleEndpointA = "192.0.2.10,9100";
constexpr const char* kExampleEndpointB = "192.0.2.11,9100";

// Runs a shell command line in `folder` with the built programs first on the PATH.
CliRun RunShell(const std::string& folder, const std::string& line,
                const std::map<std::string, std::string>& environment) {
    const TempDir capture;
    std::string command = "cd " + ShellQuote(folder) + " && env";
    command.append(" ").append(
        ShellQuote(std::string("PATH=") + GLYPHON_BIN_DIR + ":/usr/bin:/bin"));
    for (const auto& [name, value] : environment) {
        command.append(" ").append(ShellQuote(name + "=" + value));
    }
    command.append(" bash -c ").append(ShellQuote(line));
    return RunCaptured(std::move(command), capture);
}

// The command lines of the "Example:" or "Examples:" blocks of a help text: indented lines,
// a line that ends with a backslash going on on the next one.
std::vector<std::string> ExamplesIn(const std::string& help) {
    std::vector<std::string> examples;
    bool inBlock = false;
    std::string pending;
    for (const std::string& line : Lines(help)) {
        if (line == "Example:" || line == "Examples:") {
            inBlock = true;
            continue;
        }
        if (!inBlock) {
            continue;
        }
        if (!line.starts_with("  ")) {
            inBlock = false;
            continue;
        }
        std::string text = line.substr(line.find_first_not_of(' '));
        if (text.ends_with("\\")) {
            pending += text.substr(0, text.size() - 1);
            continue;
        }
        examples.push_back(pending + text);
        pending.clear();
    }
    return examples;
}

// The command names of the "Subcommands:" block of glyphon-cli --help.
std::vector<std::string> CommandsIn(const std::string& help) {
    std::vector<std::string> commands;
    bool inBlock = false;
    for (const std::string& line : Lines(help)) {
        if (line == "Subcommands:") {
            inBlock = true;
        } else if (inBlock && line.starts_with("  ") && line[2] != ' ') {
            commands.push_back(line.substr(2, line.find(' ', 2) - 2));
        } else if (inBlock && line.empty()) {
            inBlock = false;
        }
    }
    return commands;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

TEST(HelpExamples, EveryExampleInEveryHelpWorks) {
    TempDir dir;
    // Two small TrueType fonts, so that the downloads are quick (fonts-wine).
    const std::string fonts = "/usr/share/wine/fonts/";
    ASSERT_TRUE(fs::exists(fonts + "marlett.ttf")) << "fonts-wine is needed";
    fs::copy_file(fonts + "marlett.ttf", dir.File("Sans.ttf"));
    fs::copy_file(fonts + "webdings.ttf", dir.File("Serif.ttf"));
    const std::map<std::string, std::string> environment = {
        {"GLYPHON_INI", GLYPHON_SOURCE_DIR "/res/Glyphon.ini"},
        {"HOME", dir.path()},
        {"XDG_CONFIG_HOME", dir.File("config")},
        {"GLYPHON_ENDPOINT", "127.0.0.1,9"},  // only an example that forgot its address uses it
    };

    // Every help text of both programs, each with its examples.
    const CliRun top = RunCli(dir.path(), {"--help"});
    ASSERT_EQ(top.exitCode, 0);
    std::vector<std::pair<std::string, std::string>> helps = {{"glyphon-cli --help", top.out}};
    const std::vector<std::string> commands = CommandsIn(top.out);
    ASSERT_FALSE(commands.empty()) << top.out;
    for (const std::string& command : commands) {
        const CliRun help = RunCli(dir.path(), {command, "--help"});
        ASSERT_EQ(help.exitCode, 0) << command;
        helps.push_back({"glyphon-cli " + command + " --help", help.out});
    }
    const CliRun simHelp = RunShell(dir.path(), "glyphon-printer-sim --help", environment);
    ASSERT_EQ(simHelp.exitCode, 0);
    helps.push_back({"glyphon-printer-sim --help", simHelp.out});

    std::vector<std::string> builds;
    std::vector<std::string> others;
    for (const auto& [source, help] : helps) {
        const std::vector<std::string> examples = ExamplesIn(help);
        EXPECT_FALSE(examples.empty()) << source << " shows no example:\n" << help;
        for (const std::string& example : examples) {
            EXPECT_TRUE(example.starts_with("glyphon-cli ") ||
                        example.starts_with("glyphon-printer-sim "))
                << source << ": " << example;
            (example.starts_with("glyphon-cli build ") ? builds : others).push_back(example);
        }
    }

    // The builds first, in the shared folder: the other examples send the file they make.
    for (const std::string& example : builds) {
        const CliRun run = RunShell(dir.path(), "timeout 60 " + example, environment);
        EXPECT_EQ(run.exitCode, 0) << example << "\n" << run.out << run.err;
    }
    ASSERT_TRUE(fs::exists(dir.File("fonts.zef")));

    // Each other example in a folder of its own with two simulated network printers and, when
    // it uses COM1, a serial printer of its own, all at once (a download takes seconds).
    const std::size_t count = others.size();
    SimProcess site(
        {"--unit", "64", "--printers", std::to_string(2 * count), "--store", dir.File("received")});
    ASSERT_TRUE(site.Started()) << site.Output();
    const std::vector<std::string> endpoints = site.Endpoints(2 * count);
    ASSERT_EQ(endpoints.size(), 2 * count) << site.Output();
    std::vector<std::unique_ptr<SimProcess>> serials(count);
    std::vector<std::string> lines(count);
    std::vector<std::string> folders(count);
    std::vector<std::map<std::string, std::string>> environments(count, environment);
    for (std::size_t i = 0; i < count; ++i) {
        folders[i] = dir.File("example-" + std::to_string(i));
        fs::create_directory(folders[i]);
        for (const char* name : {"fonts.zef", "Sans.ttf", "Serif.ttf"}) {
            fs::copy_file(dir.File(name), folders[i] + "/" + name);
        }
        const std::string& a = endpoints[2 * i];
        const std::string& b = endpoints[2 * i + 1];
        std::ofstream(folders[i] + "/site.txt") << "# the site's printers\n"
                                                << a << "\n\n"
                                                << b << "\n";
        std::string line = others[i];
        ReplaceAll(line, kExampleEndpointA, a);
        ReplaceAll(line, kExampleEndpointB, b);
        if (line.starts_with("glyphon-printer-sim ")) {
            // A simulator runs until it is told to end: a free port, a folder of the test's,
            // and SIGTERM after a while (room for a loaded machine to start it), which it answers
            // with exit code 0.
            ReplaceAll(line, "--port 9100", "--port 0");
            ReplaceAll(line, "/tmp/", folders[i] + "/tmp/");
            line = "timeout --preserve-status -s TERM 10 " + line;
        } else {
            EXPECT_EQ(line.find("192.0.2."), std::string::npos)
                << others[i] << ": an address the test does not serve";
            line = "timeout 120 " + line;
        }
        if (line.find("COM1") != std::string::npos) {
            serials[i] =
                std::make_unique<SimProcess>(std::vector<std::string>{"--serial", "--unit", "64"});
            ASSERT_TRUE(serials[i]->Started()) << serials[i]->Output();
            environments[i]["GLYPHON_DEVICE_COM1"] = serials[i]->linePath();
        }
        lines[i] = line;
    }
    std::vector<CliRun> runs(count);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i) {
        threads.emplace_back([&, i] { runs[i] = RunShell(folders[i], lines[i], environments[i]); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(others[i]);
        EXPECT_EQ(runs[i].exitCode, 0) << runs[i].out << runs[i].err;
        if (others[i].starts_with("glyphon-printer-sim ")) {
            EXPECT_NE(runs[i].out.find("listening on 127.0.0.1:"), std::string::npos)
                << runs[i].out;
            if (others[i].find("/tmp/flash") != std::string::npos) {
                EXPECT_TRUE(fs::is_directory(folders[i] + "/tmp/flash"));  // --store made it
            }
        }
    }
    EXPECT_TRUE(site.WaitForOutput("stored", 5000)) << site.Output();
}

TEST(UnknownCommand, IsNamedWithTheCommands) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string says;
        bool suggests;
    };
    const Case cases[] = {
        {{"downlaod", "--printer", "LX-200", "x.zef"}, "unknown command 'downlaod'", true},
        {{"stats"}, "unknown command 'stats'", true},
        {{"frobnicate"}, "unknown command 'frobnicate'", false},
        {{}, "a command is required", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const CliRun run = RunCli(dir.path(), c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find("glyphon-cli: " + c.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("build, download, allocate, status, usb"), std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("did you mean"),
                  c.suggests ? run.err.find("did you mean") : std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("A subcommand is required"), std::string::npos);
    }
    const CliRun typo = RunCli(dir.path(), {"downlaod"});
    EXPECT_NE(typo.err.find("did you mean 'download'?"), std::string::npos) << typo.err;

    // Help, the version and a known command still reach the parser.
    EXPECT_EQ(RunCli(dir.path(), {"--version"}).exitCode, 0);
    EXPECT_EQ(RunCli(dir.path(), {"--help"}).exitCode, 0);
    const CliRun known = RunCli(dir.path(), {"status", "--bogus"});
    EXPECT_EQ(known.exitCode, 2);
    EXPECT_EQ(known.err.find("unknown command"), std::string::npos) << known.err;
}

TEST(SimulatorStore, CreatesTheFolderWithItsParents) {
    TempDir dir;
    const std::string store = dir.File("a/b/c");
    SimProcess sim({"--unit", "64", "--store", store});
    ASSERT_TRUE(sim.Started()) << sim.Output();
    EXPECT_TRUE(fs::is_directory(store));

    // A file where the folder should be is refused at start.
    const std::string file = dir.Write("plain", "x");
    const CliRun refused = RunShell(
        dir.path(), "glyphon-printer-sim --port 0 --store " + ShellQuote(file + "/sub"), {});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.err.find("--store"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace glyphon::test
