// SPDX-License-Identifier: Apache-2.0
// glyphon-cli build, run as the operator runs it: the real binary, real files.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "builder/download_file.h"
#include "support/cli_run.h"
#include "support/host_path.h"
#include "support/temp_dir.h"
#include "support/tiny_fonts.h"

namespace glyphon::test {
namespace {

// Runs the build command in a fresh temporary folder per test and checks the exit code, the two
// output streams and the files left behind. Exit code 0 goes with COMPLETED, 1 with a write that
// fails, and 2 with arguments refused before the output is touched. The first two outcomes use
// installed fonts and skip without them. The refusals use tiny generated fonts, and their table at
// the end feeds one parameterised test.
const std::string kFonts = HostPath("/usr/share/fonts/truetype/dejavu/");

// Takes bare names from the top level only. The set drops the directory's own order, so two
// listings compare equal when the same names are present; a changed content does not show.
std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

bool HaveFonts() {
    return std::filesystem::exists(kFonts + "DejaVuSans.ttf") &&
           std::filesystem::exists(kFonts + "DejaVuSerif.ttf");
}

TEST(BuildCommand, CompleteFileEndsWithCompleted) {
    if (!HaveFonts()) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    TempDir dir;
    // The build has to replace this file: were it kept, the byte comparison at the end would fail.
    dir.Write("fonts.zef", "an earlier file");
    // Slot numbers are given as 1 and as 03, to show that a leading zero is accepted and that both
    // are reported with two digits.
    const CliRun run = RunCli(dir.path(), {"build", "--unit", "32", "--output", "fonts.zef",
                                           "--slot", "1=" + kFonts + "DejaVuSans.ttf", "--slot",
                                           "03=" + kFonts + "DejaVuSerif.ttf"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(LastLine(run.out), "COMPLETED");
    EXPECT_NE(run.out.find("Slots: 01 03\n"), std::string::npos) << run.out;
    // The count follows from the sizes of the installed fonts, so a font package with other sizes
    // can change it.
    EXPECT_NE(run.out.find("Total blocks: 35 of 32 KB"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "") << "no progress bar when stderr is not a terminal";

    // The same fonts built in this process give the same bytes.
    std::vector<std::string> slots(kSlotCount);
    // The index is the slot number less one: slot 1 goes to 0 and slot 03 to 2.
    slots[0] = kFonts + "DejaVuSans.ttf";
    slots[2] = kFonts + "DejaVuSerif.ttf";
    std::atomic<int32_t> written{0};
    std::atomic<int32_t> cancel{0};
    ASSERT_EQ(BuildDownloadFile(dir.File("reference.zef"), slots, 32, written, cancel),
              kResultCompleted);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two files of 35 * 32 KB = 1120
    // KB each.
    EXPECT_TRUE(ReadWholeFile(dir.File("fonts.zef")) == ReadWholeFile(dir.File("reference.zef")));
}

TEST(BuildCommand, FailedBuildEndsWithSystemError) {
    if (!HaveFonts()) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    TempDir dir;
    // A folder that exists but takes no new file (even for root): the write itself fails.
    const CliRun run = RunCli(dir.path(), {"build", "--unit", "32", "--output", "/proc/self/f.zef",
                                           "--slot", "1=" + kFonts + "DejaVuSans.ttf"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(LastLine(run.out), "SYSTEM ERROR");
    // The test puts nothing in the working folder itself, so any name here would be a leftover of
    // the failed build.
    EXPECT_TRUE(Listing(dir.path()).empty());
}

struct BadArguments {
    const char* name;
    std::vector<std::string> args;  // after "build"; the output is fonts.zef unless stated
    const char* inMessage;          // part of the message on stderr
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadArguments. Without it a failing case would be shown as raw bytes.
void PrintTo(const BadArguments& c, std::ostream* os) {
    *os << c.name;
}

class BuildCommandRefuses : public ::testing::TestWithParam<BadArguments> {};

TEST_P(BuildCommandRefuses, WithExitTwoAndNothingWritten) {
    const BadArguments& c = GetParam();
    TempDir dir;
    dir.Write("a.ttf", TinyTrueTypeOfSize(TinyTrueTypeMinBytes(), 1));
    dir.Write("b.ttf", TinyTrueTypeOfSize(TinyTrueTypeMinBytes(), 2));
    dir.Write("empty.ttf", "");
    std::filesystem::create_directory(dir.File("folder.ttf"));
    dir.Write("fonts.zef", "an earlier file");
    // Taken after the setup and before the run, so an added or removed file shows up as a
    // difference.
    const auto before = Listing(dir.path());

    std::vector<std::string> args = {"build"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliRun run = RunCli(dir.path(), args);
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_NE(run.err.find(c.inMessage), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Listing(dir.path()), before);
    // The listing holds names only; an overwritten fonts.zef is caught by its content.
    EXPECT_EQ(ReadWholeFile(dir.File("fonts.zef")), "an earlier file");
}

const std::vector<std::string> kUnitAndOutput = {"--unit", "1", "--output", "fonts.zef"};

// Appends to its own copy of the base: {"--slot", "4="} becomes --unit 1 --output fonts.zef --slot
// 4=. Cases about the unit pass another base, so that --unit appears once.
std::vector<std::string> With(std::vector<std::string> more,
                              std::vector<std::string> base = kUnitAndOutput) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// Each name becomes part of a test name, so it must be unique and hold no spaces or punctuation.
// SameSlotTwice writes 1 and 01, which match as numbers but not as text. The unit 4000000 fits in
// 32 bits as a count of KB, but is 4,096,000,000 bytes, above the 2,147,483,648 of 2 GiB.
// UnitMissing and OutputMissing spell out their arguments because the default base would supply
// the option they leave out.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildCommandRefuses,
    ::testing::Values(
        BadArguments{"SlotZero", With({"--slot", "0=a.ttf"}), "from 1 to 25"},
        BadArguments{"Slot26", With({"--slot", "26=a.ttf"}), "from 1 to 25"},
        BadArguments{"SlotNotANumber", With({"--slot", "x=a.ttf"}), "from 1 to 25"},
        BadArguments{"SlotWithoutEquals", With({"--slot", "a.ttf"}), "N=FONT"},
        BadArguments{"SlotWithoutFont", With({"--slot", "4="}), "names no font"},
        BadArguments{"SameSlotTwice", With({"--slot", "1=a.ttf", "--slot", "01=b.ttf"}),
                     "more than once"},
        BadArguments{"UnitZero",
                     With({"--slot", "1=a.ttf"}, {"--unit", "0", "--output", "fonts.zef"}),
                     "--unit"},
        BadArguments{"UnitNegative",
                     With({"--slot", "1=a.ttf"}, {"--unit=-5", "--output", "fonts.zef"}), "--unit"},
        BadArguments{"UnitNotANumber",
                     With({"--slot", "1=a.ttf"}, {"--unit", "big", "--output", "fonts.zef"}),
                     "--unit"},
        BadArguments{"UnitTooLargeForTheFormat",
                     With({"--slot", "1=a.ttf"}, {"--unit", "4000000", "--output", "fonts.zef"}),
                     "2 GiB"},
        BadArguments{"UnitMissing", {"--output", "fonts.zef", "--slot", "1=a.ttf"}, "--unit"},
        BadArguments{"OutputMissing", {"--unit", "1", "--slot", "1=a.ttf"}, "--output"},
        BadArguments{
            "OutputEmpty", {"--unit", "1", "--output", "", "--slot", "1=a.ttf"}, "--output"},
        BadArguments{"FontMissing", With({"--slot", "1=a.ttf", "--slot", "2=gone.ttf"}),
                     "gone.ttf"},
        BadArguments{"FontEmpty", With({"--slot", "1=empty.ttf"}), "empty"},
        BadArguments{"FontIsAFolder", With({"--slot", "1=folder.ttf"}), "not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace glyphon::test
