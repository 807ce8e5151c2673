// SPDX-License-Identifier: Apache-2.0
// The arguments a test gives a program reach it unchanged: on Windows they travel in one
// command line, quoted by the rules the C runtime's parser undoes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/process_control.h"
#include "support/temp_dir.h"
#include "support/tiny_fonts.h"

namespace glyphon::test {
namespace {

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsItAndEscapesQuotesAndTheirBackslashes) {
    struct Case {
        std::vector<std::string> argv;
        std::string line;
    };
    const Case cases[] = {
        {{"prog.exe", "plain", "C:\\dir\\file"}, "prog.exe plain C:\\dir\\file"},
        {{"prog.exe", ""}, "prog.exe \"\""},
        {{"a b", "tab\there"}, "\"a b\" \"tab\there\""},
        {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
        // Backslashes before a quote are doubled, the quote escaped; elsewhere they stay.
        {{"a\\\"b"}, "\"a\\\\\\\"b\""},
        {{"a\\\\b c"}, "\"a\\\\b c\""},
        // Before the closing quote they are doubled, so that it stays a closing quote.
        {{"folder with blank\\"}, "\"folder with blank\\\\\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WindowsCommandLine(c.argv), c.line);
    }
}

TEST(ProgramArguments, ReachTheProgramUnchanged) {
    TempDir dir;
    for (const std::string name : {"with blank.zef", "with \"quotes\".zef", "tab\there.zef",
                                   "back\\\"slash\\\\\" x.zef", "ends in a backslash\\"}) {
        const CliRun run = RunCli(dir.path(), {"info", "--unit", "64", name});
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find("cannot read " + name + ": "), std::string::npos) << run.err;
    }
}

// A font whose name goes beyond ASCII is found and built from: the program reads its arguments
// as UTF-8 on every system.
TEST(ProgramArguments, AFontNamedBeyondAsciiIsBuiltFrom) {
    TempDir dir;
    dir.Write("font.ttf", TinyTrueType());
    const std::filesystem::path folder(dir.path());
    std::filesystem::rename(folder / "font.ttf", folder / u8"Schrift-\u00fc\u00df.ttf");
    const CliRun run = RunCli(dir.path(), {"build", "--unit", "32", "--output", "fonts.zef",
                                           "--slot", "1=Schrift-\xc3\xbc\xc3\x9f.ttf"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(LastLine(run.out), "COMPLETED") << run.err;
}

}  // namespace
}  // namespace glyphon::test
