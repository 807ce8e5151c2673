// SPDX-License-Identifier: Apache-2.0
// What glyphon-cli refuses rather than guess: empty values, a printer address it was not given,
// a file that is no printer port, an output that is one of its own fonts, an endpoints file
// without bounds and font sizes past 64 bits. Every run that could reach the network runs in
// an empty network namespace, so that even a broken refusal sends nothing off this machine.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/download_bytes.h"
#include "support/temp_dir.h"
#include "support/tiny_fonts.h"

namespace glyphon::test {
namespace {

constexpr const char* kPrecious = "the operator's notes, not a printer";
// Loopback; in the empty namespace even loopback is down, so nothing answers there.
constexpr const char* kLoopback = "127.0.0.1,9100";
constexpr const char* kHugeMark = "@huge@";  // in an argument: the folder of the sparse fonts

struct Refusal {
    const char* name;
    std::vector<std::string> args;
    // GLYPHON_ENDPOINT and the GLYPHON_DEVICE_ variables of COM1 and LPT1 are unset unless set
    // here.
    std::map<std::string, std::string> environment;
    int exitCode;
    const char* inOutput;            // part of what the program prints, on stdout or stderr
    bool offline;                    // the command may use the network: run it where nothing leaves
    bool hugeFonts;                  // needs fonts of 2^63 - 1 bytes (sparse, on tmpfs)
    std::string standardInput = {};  // as CliFence has it: empty for /dev/null
    bool blockDevice = false;        // needs the block device "disk" in the folder
};

void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

// The regular files of a folder and their contents.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[entry.path().filename().string()] = ReadWholeFile(entry.path().string());
        }
    }
    return files;
}

class CliRefuses : public ::testing::TestWithParam<Refusal> {
  protected:
    void SetUp() override {
        dir_.Write("precious.txt", kPrecious);
        dir_.Write("font.ttf", TinyTrueType());
        std::filesystem::create_symlink("font.ttf", dir_.File("link.zef"));
        std::filesystem::create_hard_link(dir_.File("font.ttf"), dir_.File("hard.zef"));
        dir_.Write("fonts.zef", WithOffsetTable(std::string(131072, 'z')));
        // One byte past the limit, in lines a list of printers could hold.
        std::string big;
        while (big.size() <= 1024 * 1024) {
            big += "# a comment line that takes room in the file, as a long list would\n";
        }
        dir_.Write("big.txt", big);
        ASSERT_EQ(mkfifo(dir_.File("endpoints.fifo").c_str(), 0600), 0);  // nobody writes it

        // What the settings file names for COM1 and LPT1 works: a command that fell back to
        // it would succeed where it must be refused.
        const std::string lp = dir_.File("lp");
        ASSERT_EQ(mkfifo(lp.c_str(), 0600), 0);
        reader_ = open(lp.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader_, 0);
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char terminal[128] = {};
        ASSERT_TRUE(master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0 &&
                    ptsname_r(master_, terminal, sizeof terminal) == 0);
        termios line{};
        tcgetattr(master_, &line);
        cfmakeraw(&line);
        tcsetattr(master_, TCSANOW, &line);
        const std::string printer =
            "[Printer]\n1=LX-200\n"
            "[LX-200]\nUnit=64\nHead=65536\nTimeout=3000\nKE=1\nPSB_0=40\nWCB_0=24\n"
            "TTFB_0=20\nBFB_0=8\n";
        dir_.Write("Glyphon.ini", printer + "[Devices]\nLPT1=" + lp + "\nCOM1=" + terminal + "\n");
        dir_.Write("BadVendor.ini", printer + "[USB]\nVendor=12345\n");
        std::filesystem::create_directory(dir_.File("folder"));
        // A loop device's number: a disk named as a port, never opened.
        haveBlockDevice_ = mknod(dir_.File("disk").c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0;
    }
    void TearDown() override {
        if (reader_ >= 0) {
            close(reader_);
        }
        if (master_ >= 0) {
            close(master_);
        }
    }

    TempDir dir_;
    std::unique_ptr<TempDir> huge_;
    bool haveBlockDevice_ = false;
    int reader_ = -1;
    int master_ = -1;
};

TEST_P(CliRefuses, AndLeavesEveryFileAsItWas) {
    const Refusal& c = GetParam();
    if (c.offline && !CanRunOffline()) {
        GTEST_SKIP() << "no empty network namespace here (unshare -n): not run toward a network";
    }
    if (c.blockDevice && !haveBlockDevice_) {
        GTEST_SKIP() << "no block device can be made here";
    }
    std::vector<std::string> args = c.args;
    if (c.hugeFonts) {
        if (!std::filesystem::is_directory(kHugeSparseFolder)) {
            GTEST_SKIP() << "no " << kHugeSparseFolder;
        }
        huge_ = std::make_unique<TempDir>(kHugeSparseFolder);
        if (!MakeSparseFile(huge_->File("a.ttf"), INT64_MAX) ||
            !MakeSparseFile(huge_->File("b.ttf"), INT64_MAX)) {
            GTEST_SKIP() << kHugeSparseFolder << " takes no file of 2^63 - 1 bytes";
        }
        for (std::string& arg : args) {
            if (const auto at = arg.find(kHugeMark); at != std::string::npos) {
                arg.replace(at, std::string(kHugeMark).size(), huge_->path());
            }
        }
    }
    const auto before = Snapshot(dir_.path());

    CliFence fence;
    fence.offline = c.offline;
    fence.timeLimitSeconds = 30;  // a refusal that broke into a wait ends as a failure
    fence.standardInput = c.standardInput;
    for (const char* name : {"GLYPHON_ENDPOINT", "GLYPHON_DEVICE_COM1", "GLYPHON_DEVICE_LPT1",
                             "GLYPHON_USB_VENDOR", "GLYPHON_INI"}) {
        if (c.environment.count(name) == 0) {
            fence.unset.push_back(name);
        }
    }
    const CliRun run = RunCli(dir_.path(), args, c.environment, fence);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(c.inOutput), std::string::npos) << run.out << run.err;
    EXPECT_EQ(Snapshot(dir_.path()), before) << "a file was written, replaced or removed";
}

const std::vector<std::string> kAllocateLan = {"allocate", "--ini",    "Glyphon.ini", "--printer",
                                               "LX-200",   "--device", "LAN",         "--yes"};

std::vector<std::string> With(std::vector<std::string> base, std::vector<std::string> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

const std::vector<std::string> kStatusLan = {"status", "--ini", "Glyphon.ini", "--device", "LAN"};
const std::vector<std::string> kDownloadLan = {"download", "--ini",    "Glyphon.ini", "--printer",
                                               "LX-200",   "--device", "LAN"};
const std::vector<std::string> kAllocateOn = {"allocate",  "--ini",  "Glyphon.ini",
                                              "--printer", "LX-200", "--truetype",
                                              "2",         "--yes",  "--device"};
const std::vector<std::string> kBuild = {"build", "--unit", "1"};

const std::vector<std::string> kDownloadUsb = {"download", "--ini",    "Glyphon.ini", "--printer",
                                               "LX-200",   "--device", "USB",         "fonts.zef"};
const std::vector<std::string> kStatusOn = {"status", "--ini", "Glyphon.ini", "--device"};
const std::vector<std::string> kBuildOne = {"build",  "--unit",     "1",
                                            "--slot", "1=font.ttf", "--output"};
// LAN with a printer named and the settings file left to be found.
const std::vector<std::string> kStatusFound = {"status", "--device", "LAN", "--endpoint",
                                               kLoopback};

const char* kNotHex = "is not four hexadecimal digits";
const char* kNotAFile = "is not a regular file (a folder, a device or a FIFO";
const char* kEmpty = "an empty value is refused";
const std::map<std::string, std::string> kAddressSet = {{"GLYPHON_ENDPOINT", kLoopback}};

INSTANTIATE_TEST_SUITE_P(
    Cases, CliRefuses,
    ::testing::Values(
        // An empty value given is no value: refused, never replaced by a default.
        Refusal{"EmptyEndpoint", With(kAllocateLan, {"--endpoint", "", "--truetype", "2"}),
                kAddressSet, 2, kEmpty, true, false},
        Refusal{"EmptyTrueTypeCount",
                With(kAllocateLan, {"--endpoint", kLoopback, "--truetype", ""}),
                {},
                2,
                kEmpty,
                true,
                false},
        Refusal{"EmptyExternalAndBasicCounts",
                With(kAllocateLan,
                     {"--endpoint", kLoopback, "--truetype", "2", "--external", "", "--basic", ""}),
                {},
                2,
                kEmpty,
                true,
                false},
        Refusal{"EmptyEndpointOfStatus", With(kStatusLan, {"--endpoint", ""}), kAddressSet, 2,
                kEmpty, true, false},
        Refusal{"EmptyEndpointsFileName", With(kDownloadLan, {"--endpoints", "", "fonts.zef"}),
                kAddressSet, 2, kEmpty, true, false},
        Refusal{"EmptyDownloadFileName", With(kDownloadLan, {""}), kAddressSet, 2, kEmpty, true,
                false},
        // Without an address given, LAN is refused: the command line has no built-in printer.
        Refusal{"AllocateWithoutAnAddress",
                With(kAllocateLan, {"--truetype", "2"}),
                {},
                2,
                "No printer address for LAN",
                true,
                false},
        Refusal{"AllocateWithAnEmptyAddressVariable",
                With(kAllocateLan, {"--truetype", "2"}),
                {{"GLYPHON_ENDPOINT", ""}},
                2,
                "GLYPHON_ENDPOINT is set but empty",
                true,
                false},
        Refusal{"StatusWithAnEmptyAddressVariable",
                kStatusLan,
                {{"GLYPHON_ENDPOINT", ""}},
                2,
                "GLYPHON_ENDPOINT is set but empty",
                true,
                false},
        Refusal{"DownloadWithAnEmptyAddressVariable",
                With(kDownloadLan, {"fonts.zef"}),
                {{"GLYPHON_ENDPOINT", ""}},
                2,
                "GLYPHON_ENDPOINT is set but empty",
                true,
                false},
        Refusal{"DownloadWithAMalformedAddressVariable",
                With(kDownloadLan, {"fonts.zef"}),
                {{"GLYPHON_ENDPOINT", "127.0.0.1"}},
                2,
                "not of the form",
                true,
                false},
        // An empty device variable leads nowhere, not to the port the settings file names.
        Refusal{"EmptyLptVariable",
                With(kAllocateOn, {"LPT1"}),
                {{"GLYPHON_DEVICE_LPT1", ""}},
                1,
                "OPEN ERROR",
                false,
                false},
        Refusal{"EmptyComVariable",
                With(kAllocateOn, {"COM1"}),
                {{"GLYPHON_DEVICE_COM1", ""}},
                1,
                "OPEN ERROR",
                false,
                false},
        // A regular file is no printer port: it is not overwritten.
        Refusal{"AllocateToARegularFileAsLpt",
                With(kAllocateOn, {"LPT1"}),
                {{"GLYPHON_DEVICE_LPT1", "precious.txt"}},
                1,
                "OPEN ERROR",
                false,
                false},
        Refusal{"DownloadToARegularFileAsLpt",
                {"download", "--ini", "Glyphon.ini", "--printer", "LX-200", "--device", "LPT1",
                 "fonts.zef"},
                {{"GLYPHON_DEVICE_LPT1", "precious.txt"}},
                1,
                "OPEN ERROR",
                false,
                false},
        // The download file may not take the place of a font it is made from.
        Refusal{"OutputIsTheFont",
                With(kBuild, {"--output", "font.ttf", "--slot", "1=font.ttf"}),
                {},
                2,
                "is the font of slot 1",
                false,
                false},
        Refusal{"OutputLinksToTheFont",
                With(kBuild, {"--output", "link.zef", "--slot", "3=font.ttf"}),
                {},
                2,
                "is the font of slot 3",
                false,
                false},
        Refusal{"OutputIsAHardLinkOfTheFont",
                With(kBuild, {"--output", "hard.zef", "--slot", "2=font.ttf"}),
                {},
                2,
                "is the font of slot 2",
                false,
                false},
        // An endpoints file is read only when it is a bounded regular file.
        Refusal{"EndpointsFromADevice",
                With(kStatusLan, {"--endpoints", "/dev/zero"}),
                {},
                2,
                "is not a regular file",
                true,
                false},
        Refusal{"EndpointsFromAFifoNobodyWrites",
                With(kDownloadLan, {"--endpoints", "endpoints.fifo", "fonts.zef"}),
                {},
                2,
                "is not a regular file",
                true,
                false},
        Refusal{"EndpointsFileTooLarge",
                With(kStatusLan, {"--endpoints", "big.txt"}),
                {},
                2,
                "is larger than 1 MiB",
                true,
                false},
        // Sizes that add past 64 bits are refused like any font list too large for the format.
        Refusal{"FontSizesPast64Bits",
                With(kBuild, {"--raw", "--output", "new.zef", "--slot",
                              std::string("1=") + kHugeMark + "/a.ttf", "--slot",
                              std::string("2=") + kHugeMark + "/b.ttf"}),
                {},
                2,
                "2 GiB",
                false,
                true},
        // A USB vendor that is not one never widens USB to every printer's vendor.
        Refusal{"DownloadWithAMalformedVendorVariable",
                kDownloadUsb,
                {{"GLYPHON_USB_VENDOR", "xyz1"}},
                2,
                kNotHex,
                true,
                false},
        Refusal{"DownloadWithAnEmptyVendorVariable",
                kDownloadUsb,
                {{"GLYPHON_USB_VENDOR", ""}},
                2,
                "GLYPHON_USB_VENDOR is set but empty",
                true,
                false},
        Refusal{"AllocateWithAMalformedVendorInTheSettings",
                {"allocate", "--ini", "BadVendor.ini", "--printer", "LX-200", "--truetype", "2",
                 "--yes", "--device", "USB"},
                {},
                2,
                "\"Vendor\" of section [USB] in BadVendor.ini (\"12345\") is not four",
                true,
                false},
        Refusal{"StatusWithAMalformedVendor",
                With(kStatusOn, {"USB"}),
                {{"GLYPHON_USB_VENDOR", "1a2b3"}},
                2,
                kNotHex,
                true,
                false},
        Refusal{"UsbListWithAMalformedVendor",
                {"usb", "--ini", "BadVendor.ini"},
                {},
                2,
                kNotHex,
                true,
                false},
        // An empty settings variable is refused like an empty endpoint, not read as unset.
        Refusal{"StatusWithAnEmptySettingsVariable",
                kStatusFound,
                {{"GLYPHON_INI", ""}},
                2,
                "GLYPHON_INI is set but empty",
                true,
                false},
        Refusal{"DownloadWithAnEmptySettingsVariable",
                {"download", "--printer", "LX-200", "--device", "LAN", "--endpoint", kLoopback,
                 "fonts.zef"},
                {{"GLYPHON_INI", ""}},
                2,
                "GLYPHON_INI is set but empty",
                true,
                false},
        Refusal{"BuildForAPrinterWithAnEmptySettingsVariable",
                {"build", "--printer", "LX-200", "--slot", "1=font.ttf", "--output", "new.zef"},
                {{"GLYPHON_INI", ""}},
                2,
                "GLYPHON_INI is set but empty",
                false,
                false},
        // A build with nothing to build, or with nowhere to put it, does no work at all.
        Refusal{"BuildWithoutASlot",
                {"build", "--unit", "1", "--output", "new.zef"},
                {},
                2,
                "no --slot given",
                false,
                false},
        Refusal{"BuildIntoAFolder", With(kBuildOne, {"folder"}), {}, 2, kNotAFile, false, false},
        Refusal{"BuildIntoADevice", With(kBuildOne, {"/dev/null"}), {}, 2, kNotAFile, false, false},
        Refusal{
            "BuildIntoAFifo", With(kBuildOne, {"endpoints.fifo"}), {}, 2, kNotAFile, false, false},
        Refusal{"BuildIntoAMissingFolder",
                With(kBuildOne, {"missing/new.zef"}),
                {},
                2,
                "there is no folder missing/",
                false,
                false},
        // A list that cannot be read is an error, never an empty list.
        Refusal{"EndpointsFromAClosedStandardInput",
                With(kDownloadLan, {"--endpoints", "-", "fonts.zef"}),
                {},
                2,
                "Cannot read the endpoints from standard input: it is closed",
                true,
                false,
                kClosedInput},
        Refusal{"EndpointsFromAFolderAsStandardInput",
                With(kStatusLan, {"--endpoints", "-"}),
                {},
                2,
                "Cannot read the endpoints from standard input: Is a directory",
                true,
                false,
                "folder"},
        // A disk named as a port is named for what it is, and nothing is written to it.
        Refusal{"ComToABlockDevice",
                With(kStatusOn, {"COM1"}),
                {{"GLYPHON_DEVICE_COM1", "disk"}},
                1,
                "disk is a block device (a disk), not a printer port",
                false,
                false,
                {},
                true},
        Refusal{"LptToABlockDevice",
                With(kAllocateOn, {"LPT1"}),
                {{"GLYPHON_DEVICE_LPT1", "disk"}},
                1,
                "OPEN ERROR (disk is a block device (a disk), not a printer port)",
                false,
                false,
                {},
                true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace glyphon::test
