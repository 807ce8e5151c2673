// SPDX-License-Identifier: Apache-2.0
// The manual pages in packaging/man against the programs' own --help and result texts, and the
// bash completion in packaging/completion, loaded into bash as the shell loads it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "res/string_table.h"
#include "support/cli_run.h"
#include "support/temp_dir.h"

namespace glyphon::test {
namespace {

namespace fs = std::filesystem;

// Compares the documentation and the shell completion with what the programs really do. The manual
// tests take commands and options from the --help output and result texts from the string table,
// then look for each in the page source, so something added to a program without being documented
// fails here. Another test renders the pages with man. The completion test runs the completion
// function in a fresh bash for each case and compares the words it offers. Capture runs the shell
// commands for these, and Quote protects the text put into them.
const std::string kManFolder = GLYPHON_SOURCE_DIR "/packaging/man/";
const std::string kCompletion = GLYPHON_SOURCE_DIR "/packaging/completion/glyphon-cli";

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'. The result can be quoted again, as
// Complete does with a script that already holds quoted words.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Runs `command` with the shell; its standard output (and standard error with `withErrors`).
std::string Capture(const std::string& command, bool withErrors = false) {
    const TempDir capture;
    // The order counts: 2>&1 must follow the redirection to the file, or errors would go to the
    // old standard output. In a list joined by && the redirections apply to the last command only.
    const std::string line = command + " >" + Quote(capture.File("out")) +
                             (withErrors ? " 2>&1" : " 2>/dev/null") + " </dev/null";
    // The exit status is dropped, so a command that fails shows only through missing or unexpected
    // output.
    [[maybe_unused]] const int status = std::system(line.c_str());
    return ReadWholeFile(capture.File("out"));
}

// The long options of a help text's "Options:" block, and its subcommands.
std::vector<std::string> BlockItems(const std::string& help, const std::string& heading) {
    std::vector<std::string> items;
    bool inBlock = false;
    for (const std::string& line : Lines(help)) {
        // The heading must be the whole line; the block then runs to the next empty line.
        if (line == heading) {
            inBlock = true;
        } else if (inBlock && line.empty()) {
            inBlock = false;
        } else if (inBlock && line.starts_with("  ") && line[2] != ' ') {
            // The term ends at the first space after the indent: "  -h,--help   Text" gives
            // "-h,--help", which is then split at the comma. Lines indented deeper are
            // continuations of a description and were passed over above.
            std::string term = line.substr(2, line.find(' ', 2) - 2);
            std::istringstream names(term);
            for (std::string name; std::getline(names, name, ',');) {
                // Short forms such as -h are dropped from options only; names under other headings
                // are all kept.
                if (heading != "Options:" || name.starts_with("--")) {
                    items.push_back(name);
                }
            }
        }
    }
    return items;
}

// How roff source writes an option: every '-' escaped.
std::string Roff(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Inner hyphens are escaped too: --read-rate becomes \-\-read\-rate.
        out += c == '-' ? std::string("\\-") : std::string(1, c);
    }
    return out;
}

TEST(ManualPages, TellEveryCommandOptionAndResultText) {
    TempDir dir;
    const std::string cliPage = ReadWholeFile(kManFolder + "glyphon-cli.1.in");
    ASSERT_FALSE(cliPage.empty());
    const std::string top = RunCli(dir.path(), {"--help"}).out;
    const std::vector<std::string> commands = BlockItems(top, "Subcommands:");
    // With an empty list the loop would check nothing and the test would pass, so a changed help
    // layout has to fail here.
    ASSERT_FALSE(commands.empty()) << top;
    for (const std::string& command : commands) {
        // The newline in the search makes the name match to its end, so a longer name starting the
        // same way does not count.
        EXPECT_NE(cliPage.find(".SS " + command + "\n"), std::string::npos)
            << "glyphon-cli(1) has no section for " << command;
        const std::string help = RunCli(dir.path(), {command, "--help"}).out;
        for (const std::string& option : BlockItems(help, "Options:")) {
            if (option != "--help") {
                EXPECT_NE(cliPage.find(Roff(option)), std::string::npos)
                    << "glyphon-cli(1) does not tell " << command << " " << option;
            }
        }
    }
    // Every result text, in the page's table.
    for (int id = kStrCommandError; id <= kStrPrinterError; ++id) {
        const std::string text = LoadResourceString(id);
        // Numbers in the range that have no text are skipped.
        if (!text.empty()) {
            // The tabs on both sides require the text to fill a whole table cell, not just to
            // occur in a sentence.
            EXPECT_NE(cliPage.find("\t" + text + "\t"), std::string::npos)
                << "glyphon-cli(1) lists no \"" << text << "\"";
        }
    }

    const std::string simPage = ReadWholeFile(kManFolder + "glyphon-printer-sim.1.in");
    const std::string simHelp = Capture(GLYPHON_BIN_DIR "/glyphon-printer-sim --help");
    const std::vector<std::string> simOptions = BlockItems(simHelp, "Options:");
    ASSERT_FALSE(simOptions.empty()) << simHelp;
    for (const std::string& option : simOptions) {
        if (option != "--help") {
            EXPECT_NE(simPage.find(Roff(option)), std::string::npos)
                << "glyphon-printer-sim(1) does not tell " << option;
        }
    }
}

TEST(ManualPages, RenderWithoutWarnings) {
    for (const char* page : {"glyphon.1.in", "glyphon-cli.1.in", "glyphon-printer-sim.1.in"}) {
        SCOPED_TRACE(page);
        // Standard error is captured as well, because man reports its warnings there. The check
        // below looks for the word itself, so the text of a page must not contain "warning" in
        // lower case either.
        const std::string rendered =
            Capture("MANWIDTH=80 man --warnings -l " + Quote(kManFolder + page), true);
        EXPECT_EQ(rendered.find("warning"), std::string::npos) << rendered;
        for (const char* section :
             {"NAME", "SYNOPSIS", "EXIT STATUS", "FILES", "EXAMPLES", "SEE ALSO"}) {
            EXPECT_NE(rendered.find(std::string("\n") + section + "\n"), std::string::npos)
                << section;
        }
    }
}

// What the completion offers for the words typed so far; the last word is the one completed.
// Words are split as readline splits them ("1=F" is "1", "=", "F").
std::vector<std::string> Complete(const std::string& folder, const std::vector<std::string>& words,
                                  const std::string& environment = "") {
    std::string array;
    for (const std::string& word : words) {
        array.append(" ").append(Quote(word));
    }
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on a long chain of "+".
    std::string script = "source ";
    script.append(Quote(kCompletion)).append("; COMP_WORDS=(").append(array);
    script.append("); COMP_CWORD=").append(std::to_string(words.size() - 1));
    // With nothing to offer, printf still prints one empty line, which the loop below leaves out.
    script.append("; _glyphon_cli; printf '%s\\n' \"${COMPREPLY[@]}\"");
    std::string command = "cd ";
    command.append(Quote(folder)).append(" && env PATH=");
    // Replaces the caller's PATH: the built programs are found first, then the system's tools.
    command.append(Quote(std::string(GLYPHON_BIN_DIR) + ":/usr/bin:/bin"));
    command.append(" ").append(environment).append(" bash -c ").append(Quote(script));
    std::vector<std::string> offered;
    for (const std::string& line : Lines(Capture(command))) {
        if (!line.empty()) {
            offered.push_back(line);
        }
    }
    return offered;
}

TEST(BashCompletion, OffersCommandsOptionsModelsDevicesAndFiles) {
    TempDir dir;
    // Covers what an ini file may contain: a comment, a section name in lower case, spaces around
    // the equals sign and a quoted name. Number 4 is missing, so the model under 5 is not expected
    // among the offers.
    const std::string ini = dir.Write(
        "site.ini", "; models\n[printer]\n1=LX-200\n2 = \"Big One\"\n3=LX-600K\n5=Unlisted\n");
    const std::string other = dir.Write("other.ini", "[Printer]\n1=Other\n");
    dir.Write("fonts.zef", "");
    dir.Write("notes.txt", "");
    dir.Write("Sans.ttf", "");
    // Names the ini file for every case; the case with --ini shows that the option wins over it.
    const std::string env = "GLYPHON_INI=" + Quote(ini);

    using Words = std::vector<std::string>;
    struct Case {
        Words typed;
        Words offered;
    };
    // Offers are compared in order and in full. A name with a space is expected with a backslash,
    // ready for the command line, and "2" for a slot gives 2 and 20 to 25, each with the equals
    // sign that the file name follows.
    const Case cases[] = {
        {{"glyphon-cli", "dow"}, {"download"}},
        {{"glyphon-cli", ""},
         {"build", "download", "allocate", "status", "usb", "info", "history"}},
        {{"glyphon-cli", "--v"}, {"--version"}},
        {{"glyphon-cli", "download", "--pr"}, {"--printer"}},
        {{"glyphon-cli", "build", "--pr"}, {"--printer"}},
        {{"glyphon-cli", "download", "--printer", ""}, {"LX-200", "Big\\ One", "LX-600K"}},
        {{"glyphon-cli", "allocate", "--printer", "LX-6"}, {"LX-600K"}},
        {{"glyphon-cli", "download", "--ini", other, "--printer", ""}, {"Other"}},
        {{"glyphon-cli", "status", "--device", "C"}, {"COM1", "COM2"}},
        {{"glyphon-cli", "allocate", "--kanji", "K"}, {"Kanji2", "Kanji1+2"}},
        {{"glyphon-cli", "download", "--device", "LAN", "f"}, {"fonts.zef"}},
        {{"glyphon-cli", "build", "--slot", "1", "=", "S"}, {"Sans.ttf"}},
        {{"glyphon-cli", "build", "--slot", "2"}, {"2=", "20=", "21=", "22=", "23=", "24=", "25="}},
    };
    for (const Case& c : cases) {
        std::string typed;
        for (const std::string& word : c.typed) {
            typed += word + " ";
        }
        SCOPED_TRACE(typed);
        EXPECT_EQ(Complete(dir.path(), c.typed, env), c.offered);
    }
}

}  // namespace
}  // namespace glyphon::test
