// SPDX-License-Identifier: Apache-2.0
// glyphon-cli build --printer: the block size and the block limit of a model of the settings
// file; a file the model cannot take is refused before anything is written, and download names
// the same numbers when it refuses a file for its blocks. Also which settings file the command
// line reads when none is named.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/host_path.h"
#include "support/temp_dir.h"

namespace glyphon::test {
namespace {

namespace fs = std::filesystem;

const char* kIni =
    "[Printer]\n1=Roomy\n2=Tight\n3=NoLimit\n4=NoUnit\n"
    "[Roomy]\nUnit=1024\nWCB_0=1\nHead=1\nTimeout=1000\n"
    "[Tight]\nUnit=64\nWCB_0=2\nHead=1\nTimeout=1000\n"
    "[NoLimit]\nUnit=16\nHead=1\nTimeout=1000\n"
    "[NoUnit]\nWCB_0=5\n";

class BuildForPrinter : public ::testing::Test {
  protected:
    void SetUp() override {
        ini = dir.Write("Glyphon.ini", kIni);
        font = dir.File("Sans.ttf");
        fs::copy_file(HostPath("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), font);
        fontBytes = static_cast<int64_t>(fs::file_size(font));
    }
    CliRun Run(std::vector<std::string> args) {
        return RunCli(dir.path(), args, {{"GLYPHON_ENDPOINT", "127.0.0.1,9"}});
    }

    TempDir dir;
    std::string ini;
    std::string font;
    int64_t fontBytes = 0;
};

// Blocks of `unitKB` that a download file with one font of `fontBytes` fills.
int64_t BlocksOf(int64_t fontBytes, int64_t unitKB) {
    const int64_t block = unitKB * 1024;
    return (100 + fontBytes + block - 1) / block;
}

TEST_F(BuildForPrinter, TakesTheUnitAndRefusesWhatTheModelCannotTake) {
    ASSERT_LT(fontBytes + 100, 1024 * 1024);  // one block of Roomy
    const std::string out = dir.File("out.zef");
    struct Case {
        std::string printer;
        int exitCode;
        std::string lastLine;  // on stdout
        int64_t length;        // of the file written; 0: none written
    };
    const std::string tooBig = "Send Block is too big !! (";
    const Case cases[] = {
        {"Roomy", 0, "COMPLETED", 1024 * 1024},
        {"Tight", 2,
         tooBig + std::to_string(BlocksOf(fontBytes, 64)) + " blocks; Tight takes at most 2)", 0},
        // Without WCB_0 the limit is 24 blocks, as for a download.
        {"NoLimit", 2,
         tooBig + std::to_string(BlocksOf(fontBytes, 16)) + " blocks; NoLimit takes at most 24)",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printer);
        dir.Write("out.zef", "old contents");
        const CliRun run = Run({"build", "--ini", ini, "--printer", c.printer, "--output", out,
                                "--slot", "1=" + font});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_EQ(LastLine(run.out), c.lastLine) << run.err;
        if (c.length > 0) {
            EXPECT_EQ(static_cast<int64_t>(fs::file_size(out)), c.length);
        } else {
            EXPECT_EQ(ReadWholeFile(out), "old contents");  // nothing was written
        }
    }
}

TEST_F(BuildForPrinter, RefusesWhatDoesNotNameABlockSize) {
    TempDir empty;
    const std::string noPrinters = empty.Write("Glyphon.ini", "[Code]\n1=123\n");
    const std::string out = dir.File("never.zef");
    struct Case {
        std::vector<std::string> args;
        std::string says;  // on stderr
    };
    const Case cases[] = {
        {{"--ini", ini, "--printer", "Nope"}, "Unknown printer model \"Nope\""},
        // The settings error names the file, where it came from, and the key that is wrong.
        {{"--ini", ini, "--printer", "NoUnit"},
         "(key \"Unit\" of section [NoUnit] in " + ini +
             " (named by --ini) is missing, not a number or below 1)"},
        {{"--ini", noPrinters, "--printer", "Roomy"},
         noPrinters +
             " (named by --ini) lists no printer: key \"1\" of section [Printer] is missing or "
             "empty)"},
        {{"--ini", dir.File("missing.ini"), "--printer", "Roomy"},
         dir.File("missing.ini") + " (named by --ini) does not exist)"},
        {{"--ini", ini, "--printer", "Roomy", "--unit", "64"}, "excludes"},
        {{}, "--unit or --printer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = {"build", "--output", out, "--slot", "1=" + font};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = Run(args);
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(BuildForPrinter, DownloadNamesTheBlocksItRefuses) {
    // Made for Roomy (one block of 1 MB), sent to Tight: 16 blocks of 64 KB where 2 fit.
    const std::string file = dir.File("fonts.zef");
    ASSERT_EQ(
        Run({"build", "--ini", ini, "--printer", "Roomy", "--output", file, "--slot", "1=" + font})
            .exitCode,
        0);
    const std::string expected = "Send Block is too big !! (16 blocks; Tight takes at most 2)";

    const CliRun one = Run({"download", "--ini", ini, "--printer", "Tight", "--device", "LAN",
                            "--endpoint", "127.0.0.1,9", file});
    EXPECT_EQ(one.exitCode, 1) << one.err;
    EXPECT_EQ(LastLine(one.out), expected);

    const CliRun several = Run({"download", "--ini", ini, "--printer", "Tight", "--device", "LAN",
                                "--endpoint", "127.0.0.1,9", "--endpoint", "127.0.0.1,7", file});
    EXPECT_EQ(several.exitCode, 1) << several.err;
    EXPECT_NE(several.out.find("127.0.0.1,9  " + expected), std::string::npos) << several.out;
    EXPECT_NE(several.out.find("0 of 2 printers COMPLETED"), std::string::npos) << several.out;
}

// Which settings file a command reads when --ini names none. A printer model that no file
// lists makes the command say which file it read and what that file lists.
TEST(SettingsFileLookup, CommandLineReadsTheFileFoundFirst) {
    TempDir home;
    fs::create_directories(home.path() + "/.config/glyphon");
    const std::string user = home.Write(".config/glyphon/Glyphon.ini", "[Printer]\n1=User\n");
    const std::string named = home.Write("named.ini", "[Printer]\n1=Named\n");
    const std::string given = home.Write("given.ini", "[Printer]\n1=Given\n");
    const std::string beside = GLYPHON_BIN_DIR "/Glyphon.ini";

    struct Case {
        std::string what;
        std::map<std::string, std::string> environment;
        std::vector<std::string> ini;
        std::string reads;
    };
    const std::map<std::string, std::string> base = {{"HOME", home.path()},
                                                     {"XDG_CONFIG_HOME", ""}};
    auto with = [&](std::map<std::string, std::string> more) {
        more.insert(base.begin(), base.end());
        return more;
    };
    const Case cases[] = {
        {"the user's own file", with({}), {}, user},
        {"GLYPHON_INI before the user's file", with({{"GLYPHON_INI", named}}), {}, named},
        {"--ini before GLYPHON_INI", with({{"GLYPHON_INI", named}}), {"--ini", given}, given},
        {"beside the program without a user file",
         with({{"XDG_CONFIG_HOME", home.File("elsewhere")}}),
         {},
         beside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"download", "--printer", "Nope", "--device", "LAN"};
        args.insert(args.end(), c.ini.begin(), c.ini.end());
        args.push_back("x.zef");
        const CliRun run = RunCli(home.path(), args, c.environment);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find("Unknown printer model \"Nope\". " + c.reads + " lists:"),
                  std::string::npos)
            << run.err;
    }
}

}  // namespace
}  // namespace glyphon::test
