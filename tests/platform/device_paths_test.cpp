// SPDX-License-Identifier: Apache-2.0
#include "platform/device_paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace glyphon {
namespace {

// Checks the order of precedence: environment variable, then settings file, then built-in path.
// The environment belongs to the whole process, so the variables are cleared first, lest the
// caller's values decide the result, and COM1's is cleared again after use.
TEST(DevicePaths, DefaultsAndOverrides) {
    unsetenv("GLYPHON_DEVICE_COM1");
    unsetenv("GLYPHON_DEVICE_LPT1");
    // Device names count from 1 and the system's from 0, so COM1 is ttyS0 and COM3 further down is
    // ttyS2.
    EXPECT_EQ(SystemPathForDevice("COM1").value_or(""), "/dev/ttyS0");
    EXPECT_EQ(SystemPathForDevice("COM2").value_or(""), "/dev/ttyS1");
    EXPECT_EQ(SystemPathForDevice("LPT1").value_or(""), "/dev/lp0");
    setenv("GLYPHON_DEVICE_COM1", "/tmp/pty-slave", 1);
    EXPECT_EQ(SystemPathForDevice("COM1").value_or(""), "/tmp/pty-slave");
    unsetenv("GLYPHON_DEVICE_COM1");

    // The settings file's [Devices] section comes between the two; an empty value there counts
    // as none, but an environment variable that is set and empty leads nowhere: no fall-back.
    char folder[] = "/tmp/glyphon-devices-XXXXXX";
    // mkdtemp writes the final name over the X's, which is why folder is a writable array and not
    // a pointer to a literal.
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string ini = std::string(folder) + "/Glyphon.ini";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the first lookup reads it.
    std::ofstream(ini)
        << "[Printer]\n1=X\n[devices]\nCOM1=/dev/ttyUSB0\nLPT1=\nCOM2 = /dev/ttyACM0\n";
    EXPECT_EQ(SystemPathForDevice("COM1", ini).value_or(""), "/dev/ttyUSB0");
    EXPECT_EQ(SystemPathForDevice("COM2", ini).value_or(""), "/dev/ttyACM0");
    EXPECT_EQ(SystemPathForDevice("LPT1", ini).value_or(""), "/dev/lp0");
    EXPECT_EQ(SystemPathForDevice("COM3", ini).value_or(""), "/dev/ttyS2");
    setenv("GLYPHON_DEVICE_COM1", "/tmp/pty-slave", 1);
    EXPECT_EQ(SystemPathForDevice("COM1", ini).value_or(""), "/tmp/pty-slave");
    setenv("GLYPHON_DEVICE_COM1", "", 1);
    // Compared as an optional, because value_or("") would give the same text for an empty path and
    // for no path at all.
    EXPECT_EQ(SystemPathForDevice("COM1", ini), std::optional<std::string>(""));
    EXPECT_EQ(SystemPathForDevice("COM1"), std::optional<std::string>(""));
    unsetenv("GLYPHON_DEVICE_COM1");
    std::remove(ini.c_str());
    // rmdir removes only an empty folder, so the file has to go first.
    rmdir(folder);

    // These must give no value at all, not an empty path: numbering starts at 1, the case of the
    // name counts, and "COM1234" is refused despite its digits.
    for (const char* bad : {"COM0", "COM", "com1", "LAN", "USB", "COMx", "FILE", "COM1234"}) {
        EXPECT_FALSE(SystemPathForDevice(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace glyphon
