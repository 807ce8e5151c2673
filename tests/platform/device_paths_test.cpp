#include "platform/device_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace glyphon {
namespace {

TEST(DevicePaths, DefaultsAndOverrides) {
    unsetenv("GLYPHON_DEVICE_COM1");
    unsetenv("GLYPHON_DEVICE_LPT1");
    EXPECT_EQ(SystemPathForDevice("COM1").value_or(""), "/dev/ttyS0");
    EXPECT_EQ(SystemPathForDevice("COM2").value_or(""), "/dev/ttyS1");
    EXPECT_EQ(SystemPathForDevice("LPT1").value_or(""), "/dev/lp0");
    setenv("GLYPHON_DEVICE_COM1", "/tmp/pty-slave", 1);
    EXPECT_EQ(SystemPathForDevice("COM1").value_or(""), "/tmp/pty-slave");
    unsetenv("GLYPHON_DEVICE_COM1");
    for (const char* bad : {"COM0", "COM", "com1", "LAN", "USB", "COMx", "FILE", "COM1234"}) {
        EXPECT_FALSE(SystemPathForDevice(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace glyphon
