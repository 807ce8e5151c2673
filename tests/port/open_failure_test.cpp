// SPDX-License-Identifier: Apache-2.0
// Why an open failed, in words the operator can act on, for every device kind.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <asio/io_context.hpp>

#include "port/port_session.h"
#include "support/loopback.h"
#include "support/step_runner.h"
#include "support/temp_dir.h"

namespace glyphon {
namespace {

TEST(OpenFailureCause, EachSystemErrorInWords) {
    struct Case {
        int32_t error;
        const char* target;
        const char* group;
        const char* cause;
    };
    const Case cases[] = {
        {ECONNREFUSED, "127.0.0.1,9", "", "connection refused by 127.0.0.1,9"},
        {ETIMEDOUT, "127.0.0.1,9", "", "no answer from 127.0.0.1,9"},
        {EHOSTUNREACH, "127.0.0.1,9", "", "no route to 127.0.0.1,9"},
        {ENOENT, "/dev/ttyUSB0", "", "no such device /dev/ttyUSB0"},
        {ENODEV, "USB printer 1-3", "", "no such device USB printer 1-3"},
        {EACCES, "/dev/lp0", "lp", "permission denied on /dev/lp0: add the user to the lp group"},
        {EPERM, "USB printer 1-3", "", "permission denied on USB printer 1-3"},
        {EBUSY, "/dev/ttyS0", "", "in use by another program on /dev/ttyS0"},
        {EMFILE, "127.0.0.1,9", "", "too many open files in this program"},
        {ENFILE, "/dev/lp0", "", "too many open files in the system"},
        {-2, "printer.invalid,9100", "", "cannot find the address of printer.invalid,9100"},
        {EIO, "/dev/lp0", "", "input/output error on /dev/lp0"},
        {ECONNREFUSED, "", "", "connection refused"},
        // A cancelled open, and one without a system error, have no cause of their own.
        {ECANCELED, "127.0.0.1,9", "", ""},
        {0, "/dev/lp0", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        EXPECT_EQ(OpenFailureCause(c.error, c.target, c.group), c.cause);
    }
}

TEST(DescribeOpenFailure, RealOpensOfEachKindNameWhatFailedWhere) {
    test::TempDir dir;
    asio::io_context io;
    PortSession port;
    std::string ini;
    auto open = [&](const char* device, const std::string& settings) {
        return test::RunStep(io, port.Open(ResolvePortTarget(device, settings, ini)));
    };

    const std::string dead = test::DeadEndpoint();
    EXPECT_FALSE(open("LAN", dead));
    EXPECT_EQ(DescribeOpenFailure(port), "connection refused by " + dead);

    const std::string missing = dir.File("ttyUSB0");
    ini = dir.Write("Glyphon.ini", "[Devices]\nCOM1=" + missing + "\nLPT1=" + missing + "\n");
    EXPECT_FALSE(open("COM1", "9600,N,8,1,0"));
    EXPECT_EQ(DescribeOpenFailure(port), "no such device " + missing);
    EXPECT_FALSE(open("LPT1", ""));
    EXPECT_EQ(DescribeOpenFailure(port), "no such device " + missing);

    // A serial settings text the port cannot take is named as such.
    ini = dir.Write("Glyphon.ini", "[Devices]\nCOM1=/dev/ptmx\n");
    EXPECT_FALSE(open("COM1", "9600,X,8,1,0"));
    EXPECT_EQ(DescribeOpenFailure(port),
              "the serial settings \"9600,X,8,1,0\" are not of the form BAUD,PARITY,DATA,STOP,"
              "FLOW (9600,N,8,1,0)");

    // The record does not keep the cause of an earlier failure.
    ini.clear();
    EXPECT_FALSE(open("LAN", dead));
    EXPECT_EQ(DescribeOpenFailure(port), "connection refused by " + dead);
}

// A refused serial or parallel device names the group that may open it. Root is never refused,
// so the record is given the refusal as a driver leaves it.
TEST(DescribeOpenFailure, ARefusedDeviceNamesItsGroup) {
    test::TempDir dir;
    const std::string device = dir.Write("lp0", "");
    const group* lp = getgrnam("lp");
    if (lp == nullptr || chown(device.c_str(), static_cast<uid_t>(-1), lp->gr_gid) != 0) {
        GTEST_SKIP() << "no group lp to give the device to";
    }
    PortSession port;
    port.deviceName = "LPT1";
    port.openTarget = device;
    port.lastSystemError = EACCES;
    EXPECT_EQ(DescribeOpenFailure(port),
              "permission denied on " + device + ": add the user to the lp group");

    // Owned by root's group: nothing to join.
    ASSERT_EQ(chown(device.c_str(), static_cast<uid_t>(-1), 0), 0);
    EXPECT_EQ(DescribeOpenFailure(port), "permission denied on " + device);
}

// Out of descriptors: the open fails for this program's own shortage, and says so, rather than
// blame the printer.
TEST(DescribeOpenFailure, NoDescriptorLeftIsNamed) {
    const std::string dead = test::DeadEndpoint();
    asio::io_context io;
    {
        // The same open once while descriptors are free: the context makes its own (its
        // reactor's) at its first socket, and a sanitizer's type checks need one (a pipe) the
        // first time they meet a type, and would misreport without it.
        PortSession warm;
        test::RunStep(io, warm.Open("LAN", dead));
    }
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest);  // the next descriptor is past the limit
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    PortSession port;
    const bool opened = test::RunStep(io, port.Open("LAN", dead));
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(opened);
    EXPECT_EQ(port.lastSystemError.load(), EMFILE);
    EXPECT_EQ(DescribeOpenFailure(port), "too many open files in this program");
}

}  // namespace
}  // namespace glyphon
