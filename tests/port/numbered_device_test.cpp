// SPDX-License-Identifier: Apache-2.0
// Where COM<n> and LPT<n> may lead: only to a character device or a FIFO, and an empty
// GLYPHON_DEVICE_ variable leads nowhere instead of falling back to the settings file.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "port/port_session.h"
#include "support/step_runner.h"
#include "support/temp_dir.h"
#include "support/virtual_time.h"

namespace glyphon {
namespace {

using test::ReadWholeFile;
using test::TempDir;

constexpr const char* kPrecious = "the operator's notes, not a printer";

// What a device name can be pointed at.
enum class Target { RegularFile, Folder, BlockDevice, FifoWithReader, Terminal };

struct PathCase {
    const char* name;
    const char* device;  // "COM1" or "LPT1"
    // The GLYPHON_DEVICE_ variable: unset, set empty, or set to the target.
    enum class Variable { Unset, Empty, Target } variable;
    Target target;             // also what [Devices] in the settings file names
    int32_t expectError;       // 0: the open succeeds
    const char* inCause = "";  // part of the failure's cause
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class NumberedDevicePath : public ::testing::TestWithParam<PathCase> {
  protected:
    void TearDown() override {
        unsetenv(variable_.c_str());
        if (reader_ >= 0) {
            close(reader_);
        }
        if (master_ >= 0) {
            close(master_);
        }
    }

    // The path of a fresh target of that kind; empty when this system cannot make it.
    std::string Make(Target target) {
        switch (target) {
            case Target::RegularFile:
                return dir_.Write("notes.txt", kPrecious);
            case Target::Folder:
                return dir_.path();
            case Target::BlockDevice: {
                // A loop device's number; it is never opened, only looked at.
                const std::string path = dir_.File("disk");
                return mknod(path.c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0 ? path
                                                                                 : std::string();
            }
            case Target::FifoWithReader: {
                const std::string path = dir_.File("lp");
                if (mkfifo(path.c_str(), 0600) != 0) {
                    return {};
                }
                reader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                return reader_ >= 0 ? path : std::string();
            }
            case Target::Terminal: {
                master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
                char name[128] = {};
                if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
                    ptsname_r(master_, name, sizeof name) != 0) {
                    return {};
                }
                termios line{};
                tcgetattr(master_, &line);
                cfmakeraw(&line);
                tcsetattr(master_, TCSANOW, &line);
                return name;
            }
        }
        return {};
    }

    TempDir dir_;
    std::string variable_;
    int reader_ = -1;
    int master_ = -1;
};

TEST_P(NumberedDevicePath, OpensOnlyWhatIsADevice) {
    const PathCase& c = GetParam();
    const std::string target = Make(c.target);
    if (target.empty()) {
        GTEST_SKIP() << "this system cannot make the target";
    }
    const std::string ini =
        dir_.Write("Glyphon.ini", "[Devices]\n" + std::string(c.device) + "=" + target + "\n");
    variable_ = std::string("GLYPHON_DEVICE_") + c.device;
    switch (c.variable) {
        case PathCase::Variable::Unset:
            unsetenv(variable_.c_str());
            break;
        case PathCase::Variable::Empty:
            setenv(variable_.c_str(), "", 1);
            break;
        case PathCase::Variable::Target:
            setenv(variable_.c_str(), target.c_str(), 1);
            break;
    }

    test::VirtualTime time;  // a serial open's settle passes on it
    PortSession port;
    const bool serial = std::string(c.device).rfind("COM", 0) == 0;
    const bool opened = test::RunStep(
        time, port.Open(ResolvePortTarget(c.device, serial ? "9600,N,8,1,0" : "", ini)));
    EXPECT_EQ(opened, c.expectError == 0);
    if (c.expectError != 0) {
        EXPECT_EQ(port.status.load(), PortStatus::kOpenFailed);
        EXPECT_EQ(port.lastSystemError.load(), c.expectError);
        const std::string cause = DescribeOpenFailure(port);
        EXPECT_NE(cause.find(c.inCause), std::string::npos) << cause;
    }
    test::RunStep(time, test::CloseStep(port));
    if (c.target == Target::RegularFile) {
        EXPECT_EQ(ReadWholeFile(target), kPrecious);
    }
}

using V = PathCase::Variable;

INSTANTIATE_TEST_SUITE_P(
    Cases, NumberedDevicePath,
    ::testing::Values(
        // A regular file is refused before a byte is written, whichever way it is named; what
        // is no port is named for what it is.
        PathCase{"LptToARegularFile", "LPT1", V::Target, Target::RegularFile, ENODEV,
                 "notes.txt is a regular file, not a printer port"},
        PathCase{"LptToARegularFileInTheSettings", "LPT1", V::Unset, Target::RegularFile, ENODEV,
                 "is a regular file"},
        PathCase{"ComToARegularFile", "COM1", V::Target, Target::RegularFile, ENODEV,
                 "is a regular file"},
        PathCase{"LptToAFolder", "LPT1", V::Target, Target::Folder, EISDIR},
        PathCase{"ComToABlockDevice", "COM1", V::Target, Target::BlockDevice, ENODEV,
                 "disk is a block device (a disk), not a printer port"},
        PathCase{"LptToABlockDevice", "LPT1", V::Target, Target::BlockDevice, ENODEV,
                 "is a block device"},
        // The same FIFO opens when named: the refusals below are not the FIFO's doing.
        PathCase{"LptToAFifoWithAReaderOpens", "LPT1", V::Target, Target::FifoWithReader, 0},
        PathCase{"LptFromTheSettingsOpens", "LPT1", V::Unset, Target::FifoWithReader, 0},
        // Set but empty: no fall-back to what the settings file names.
        PathCase{"LptEmptyVariable", "LPT1", V::Empty, Target::FifoWithReader, EINVAL},
        PathCase{"ComEmptyVariable", "COM1", V::Empty, Target::Terminal, EINVAL}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace glyphon
