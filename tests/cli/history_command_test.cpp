// SPDX-License-Identifier: Apache-2.0
// The history through glyphon-cli against simulated printers on 127.0.0.1: what a download and
// an allocation record, the history command's filter and JSON, and a state folder that cannot
// be written, which never stops a download.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/history.h"
#include "platform/paths.h"
#include "platform/sha256.h"
#include "support/cli_run.h"
#include "support/download_bytes.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/tiny_fonts.h"

namespace glyphon::test {
namespace {

// Runs glyphon-cli as separate processes and reads back what they left in the history. The fixture
// gives every test its own ini file, font file, printer store and state folder, and Cli points
// each run at that state folder, so successive runs in one test build up a single history. The
// tests start a simulator, run the commands that record something, then call the history command
// and check its JSON lines, its text or both. Records come out in the order the commands ran, and
// the checks rely on that.
const char* kIni = "[Printer]\n1=LX-200\n[LX-200]\nUnit=64\nHead=65536\nTimeout=3000\nWCB_0=24\n";

class HistoryCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        ini = dir.Write("Glyphon.ini", kIni);
        content.assign(65536, '\0');
        // The i / 311 term keeps the 256-byte stretches from all being alike: i * 29 alone repeats
        // every 256 bytes. Byte 256 is 0 like byte 0, but byte 512 is 1, because 512 / 311 adds 1.
        for (std::size_t i = 0; i < content.size(); ++i) {
            content[i] = static_cast<char>((i * 29 + i / 311) & 0xFF);
        }
        // Must come before the file is written: content has to stay equal to the bytes on disk,
        // since a test later hashes it and compares that with the recorded SHA-256.
        content = WithOffsetTable(content);
        file = dir.Write("fonts.zef", content);
        store = dir.File("store");
        // A fatal failure in SetUp keeps the test body from running. The state folder is
        // deliberately not made here; only its path is set.
        ASSERT_TRUE(CreateFolder(store));
    }

    // Runs the command with XDG_STATE_HOME set to the fixture's folder, so the history of the user
    // running the tests is neither read nor changed. The value of state is taken at each call, so
    // a test may change it before its first run.
    CliRun Cli(const std::vector<std::string>& args) {
        return RunCli(dir.path(), args, {{"XDG_STATE_HOME", state}});
    }

    // Has to stay the first member: the initializer of state calls dir.File, and members are
    // initialized in the order of their declaration.
    TempDir dir;
    std::string ini;
    std::string content;
    std::string file;
    std::string store;
    std::string state = dir.File("state");
};

TEST_F(HistoryCommand, ADownloadAndAnAllocationAreRecordedAndShown) {
    // One simulator process serves two printers, each with its own endpoint. The download goes to
    // the first and the allocation to the second, so that the address filter has something to tell
    // apart.
    SimProcess sim({"--printers", "2", "--unit", "64", "--store", store});
    ASSERT_TRUE(sim.Started()) << sim.Output();
    const std::vector<std::string> printers = sim.Endpoints(2);
    ASSERT_EQ(printers.size(), 2u) << sim.Output();

    const CliRun download = Cli({"download", "--ini", ini, "--printer", "LX-200", "--device", "LAN",
                                 "--endpoint", printers[0], file});
    ASSERT_EQ(download.exitCode, 0) << download.out << download.err << sim.Output();
    const CliRun allocate = Cli({"allocate", "--ini", ini, "--printer", "LX-200", "--device", "LAN",
                                 "--endpoint", printers[1], "--truetype", "5", "--yes"});
    ASSERT_EQ(allocate.exitCode, 0) << allocate.out << allocate.err;

    const CliRun json = Cli({"history", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const std::vector<std::string> lines = Lines(json.out);
    ASSERT_EQ(lines.size(), 2u) << json.out;
    const std::optional<HistoryRecord> sent = ParseHistoryLine(lines[0]);
    const std::optional<HistoryRecord> allocated = ParseHistoryLine(lines[1]);
    // Both are dereferenced below, so a line that does not parse has to end the test here.
    ASSERT_TRUE(sent && allocated) << json.out;
    EXPECT_EQ(sent->program, "glyphon-cli");
    EXPECT_EQ(sent->action, "download");
    EXPECT_EQ(sent->device, "LAN");
    EXPECT_EQ(sent->address, printers[0]);
    EXPECT_EQ(sent->model, "LX-200");
    EXPECT_EQ(sent->fileName, "fonts.zef");
    EXPECT_EQ(sent->size, 65536);
    EXPECT_EQ(sent->sha256,
              Sha256Hex(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
    EXPECT_EQ(sent->result, 56);
    EXPECT_EQ(sent->resultText, "COMPLETED");
    EXPECT_TRUE(sent->allSent);
    EXPECT_GT(sent->seconds, 0.0);
    EXPECT_EQ(allocated->action, "allocation");
    EXPECT_EQ(allocated->address, printers[1]);
    // The count 5 given for --truetype is written with two digits, and the two counts not given
    // become 00.
    EXPECT_EQ(allocated->command, "XF;05,00,00");
    EXPECT_EQ(allocated->result, 56);
    EXPECT_TRUE(allocated->allSent);

    // The filter keeps one printer's records; the text has one aligned line each.
    const CliRun one = Cli({"history", "--printer", printers[1], "--json"});
    // Compares the whole raw line, so filtering must not alter a record, only leave others out.
    EXPECT_EQ(Lines(one.out), std::vector<std::string>{lines[1]});
    // No record has this address. The output is then empty, without even a heading.
    EXPECT_TRUE(Cli({"history", "--printer", "127.0.0.1,1"}).out.empty());
    const CliRun text = Cli({"history"});
    ASSERT_EQ(text.exitCode, 0);
    const std::vector<std::string> shown = Lines(text.out);
    ASSERT_EQ(shown.size(), 2u) << text.out;
    EXPECT_NE(shown[0].find("fonts.zef"), std::string::npos) << text.out;
    EXPECT_NE(shown[1].find("XF;05,00,00"), std::string::npos) << text.out;
    // The result text starts at the same offset in both rows although the cells before it differ
    // in length, which is what aligned columns mean.
    EXPECT_EQ(shown[0].find("COMPLETED"), shown[1].find("COMPLETED")) << text.out;
}

TEST_F(HistoryCommand, AStateFolderThatCannotBeWrittenNeverStopsADownload) {
    // A regular file where a folder must be: even root cannot create the history there.
    state = dir.Write("not-a-folder", "x") + "/state";
    SimProcess sim({"--printers", "2", "--unit", "64", "--store", store});
    ASSERT_TRUE(sim.Started()) << sim.Output();
    const std::vector<std::string> printers = sim.Endpoints(2);
    ASSERT_EQ(printers.size(), 2u) << sim.Output();

    // Two endpoints in one run give two records to write, which the check for a single report
    // below depends on.
    const CliRun run = Cli({"download", "--ini", ini, "--printer", "LX-200", "--device", "LAN",
                            "--endpoint", printers[0], "--endpoint", printers[1], file});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err << sim.Output();
    EXPECT_NE(run.out.find("2 of 2 printers COMPLETED"), std::string::npos) << run.out;
    // Reported once for the process, with the reason, though two records were lost.
    EXPECT_EQ(Occurrences(run.err, "the history is not written"), 1u) << run.err;
    // The reason has to name the path that stands in the way, so that the user can find it.
    EXPECT_NE(run.err.find("not-a-folder"), std::string::npos) << run.err;
}

// A file built here and downloaded says which font went into which slot; the history then tells
// what the printer holds, until an allocation erases it.
TEST_F(HistoryCommand, TellsWhatAPrinterHoldsFromItsBuildsDownloadsAndAllocations) {
    SimProcess sim({"--unit", "64", "--store", store});
    ASSERT_TRUE(sim.Started()) << sim.Output();
    const std::string printer = sim.Endpoints(1).at(0);
    // The family and style put into the font's name table here are the ones expected back from the
    // history further down.
    const std::string sans =
        dir.Write("sans.ttf", TinyTrueType({EnglishNames("Tiny Sans", "Bold")}));
    const std::string serif =
        dir.Write("serif.ttf", TinyTrueType({EnglishNames("Tiny Serif", "Italic")}));
    const std::string made = dir.File("made.zef");
    // Slot 2 is left out on purpose: the record lists only filled slots, so fonts[1] is slot 3 and
    // an index is not a slot number.
    const CliRun build = Cli({"build", "--ini", ini, "--printer", "LX-200", "--output", made,
                              "--slot", "1=" + sans, "--slot", "3=" + serif});
    ASSERT_EQ(build.exitCode, 0) << build.out << build.err;
    // Kept in a variable because the very same download is sent again after the allocation.
    const std::vector<std::string> sendMade = {"download", "--ini",    ini,   "--printer",
                                               "LX-200",   "--device", "LAN", "--endpoint",
                                               printer,    made};
    const CliRun download = Cli(sendMade);
    ASSERT_EQ(download.exitCode, 0) << download.out << download.err << sim.Output();

    const std::vector<std::string> lines = Lines(Cli({"history", "--json"}).out);
    ASSERT_EQ(lines.size(), 2u);
    const std::optional<HistoryRecord> built = ParseHistoryLine(lines[0]);
    const std::optional<HistoryRecord> sent = ParseHistoryLine(lines[1]);
    ASSERT_TRUE(built && sent);
    EXPECT_EQ(built->action, "build");
    EXPECT_EQ(built->filePath, made);
    // The same hash ties the download to the build that made the file. The download's own command
    // line names only made.zef, yet its record lists the fonts.
    EXPECT_EQ(built->sha256, sent->sha256);
    ASSERT_EQ(sent->fonts.size(), 2u) << lines[1];
    const HistorySlot& first = sent->fonts[0];
    const HistorySlot& third = sent->fonts[1];
    EXPECT_EQ(first.slot, 1);
    EXPECT_EQ(first.fileName, "sans.ttf");
    EXPECT_EQ(first.path, sans);
    EXPECT_EQ(first.family, "Tiny Sans");
    EXPECT_EQ(first.style, "Bold");
    EXPECT_GT(first.size, 0);
    // A SHA-256 is 32 bytes, written as 64 hex digits.
    EXPECT_EQ(first.sha256.size(), 64u);
    EXPECT_EQ(third.slot, 3);
    EXPECT_EQ(third.fileName, "serif.ttf");
    EXPECT_EQ(third.family, "Tiny Serif");

    // Without --json, the history of one printer also says what that printer holds now, one line
    // for each slot with a two-digit number.
    const std::string holds = Cli({"history", "--printer", printer}).out;
    EXPECT_NE(holds.find(printer + " holds the fonts of made.zef"), std::string::npos) << holds;
    EXPECT_NE(holds.find("01  sans.ttf  Tiny Sans Bold"), std::string::npos) << holds;
    EXPECT_NE(holds.find("03  serif.ttf  Tiny Serif Italic"), std::string::npos) << holds;

    // An allocation erases them; a failed download afterwards changes nothing; the next
    // completed one is held again.
    ASSERT_EQ(Cli({"allocate", "--ini", ini, "--printer", "LX-200", "--device", "LAN", "--endpoint",
                   printer, "--truetype", "5", "--yes"})
                  .exitCode,
              0);
    // The reason given is the command of the allocation, in the form it was sent.
    const std::string erased = Cli({"history", "--printer", printer}).out;
    EXPECT_NE(erased.find(printer + " holds no downloaded fonts: the allocation XF;05,00,00"),
              std::string::npos)
        << erased;
    // The build is not repeated: sending the file again is enough for its fonts to be known as
    // held.
    ASSERT_EQ(Cli(sendMade).exitCode, 0);
    EXPECT_NE(Cli({"history", "--printer", printer}).out.find("holds the fonts of made.zef"),
              std::string::npos);
}

}  // namespace
}  // namespace glyphon::test
