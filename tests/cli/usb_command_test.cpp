// SPDX-License-Identifier: Apache-2.0
// glyphon-cli usb: the vendor digits and the selection text it reports. Which printers it lists
// depends on the machine, so only the lines before the list are checked.
#include <gtest/gtest.h>

#include <string>

#include "support/cli_run.h"
#include "support/fake_usb.h"
#include "support/temp_dir.h"

namespace glyphon::test {
namespace {

TEST(UsbCommand, ReportsVendorDigitsAndSelection) {
    TempDir dir;
    const std::string ini = dir.Write("Glyphon.ini", "[USB]\nVendor=ABCD\n");

    UsbVendorEnvironment unset;  // the programs started here inherit it
    CliRun run = RunCli(dir.path(), {"usb", "--ini", ini, "--select", "PRODUCTID=1"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind("Vendor digits: abcd\nSelection text: \"PRODUCTID=1\"\n", 0), 0u)
        << run.out;

    run = RunCli(dir.path(), {"usb", "--ini", ini}, {{"GLYPHON_USB_VENDOR", "0a0B"}});
    EXPECT_EQ(run.out.rfind("Vendor digits: 0a0b\nSelection text: \"ZEF\"\n", 0), 0u) << run.out;

    run = RunCli(dir.path(), {"usb", "--ini", dir.File("none.ini")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.rfind("Vendor digits: none (\"ZEF\" selects every USB printer)\n", 0), 0u)
        << run.out;
}

}  // namespace
}  // namespace glyphon::test
