// SPDX-License-Identifier: Apache-2.0
// Which printers the libusb backend finds on the emulated bus, and which one a selection text
// opens through the USB kind of the port record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "port/port_session.h"
#include "port/usb_backend.h"
#include "port/usb_selection.h"
#include "usb/usb_bus_fixture.h"

namespace glyphon::test {
namespace {

using UsbDiscovery = EmulatedBusTest;

const char* kPathA = "\\\\?\\usb#vid_1a2b&pid_00ff#AB12#1-3";
const char* kPathB = "\\\\?\\usb#vid_1a2b&pid_0001#CD34#1-4";
const char* kPathC = "\\\\?\\usb#vid_7777&pid_0002#EF56#1-5";

TEST_F(UsbDiscovery, ListsThePrinterWithWhatTheDeviceSays) {
    bus->Add(Spec("AB12", 3));
    EmulatedPrinterSpec noSerial = Spec("", 4, 0x0001);
    bus->Add(noSerial);
    EmulatedPrinterSpec other = Spec("EF56", 5, 0x0002, 0x7777);
    bus->Add(other);

    // The serial number comes from the device's string descriptor: the testbed has no sysfs
    // attribute for it.
    const std::vector<UsbPrinterInfo> printers = SystemUsbBackend().ListPrinters();
    ASSERT_EQ(printers.size(), 3u);
    std::vector<std::string> paths;
    for (const UsbPrinterInfo& printer : printers) {
        EXPECT_EQ(printer.interfaceNumber, 0);
        EXPECT_EQ(printer.access, UsbAccess::Ok);
        paths.push_back(UsbDevicePath(printer));
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths,
              (std::vector<std::string>{"\\\\?\\usb#vid_1a2b&pid_0001##1-4", kPathA, kPathC}));
}

TEST_F(UsbDiscovery, SelectionTextsPickOnTheBus) {
    bus->Add(Spec("AB12", 3));
    bus->Add(Spec("CD34", 4, 0x0001));
    bus->Add(Spec("EF56", 5, 0x0002, 0x7777));
    const std::string noVendor = dir.Write("none.ini", "[USB]\n");
    struct Case {
        std::string selection;
        bool withVendor;
        std::string opens;  // the path that replaces the settings text; "" for OpenFailed
    } cases[] = {
        {"ZEF", true, ""},   // two printers of the vendor: neither opens
        {"ZEF", false, ""},  // no vendor digits: every printer, three
        {"zef", true, ""},   // not the token, no clause: every printer
        {"PRODUCTID=255", true, kPathA},
        {"PRODUCTID=1,SERIALNO=CD34", true, kPathB},
        {"PRODUCTID=1,SERIALNO=AB12", true, ""},    // product and serial disagree
        {"PRODUCTID=255,PRODUCTID=1", true, ""},    // one each: two
        {"SERIALNO=CD34,PRODUCTID=255", true, ""},  // 00ff twice, no serial: A listed twice
        {"SERIALNO=EF56", true, kPathC},            // any vendor
        {"PRODUCTID=2", false, kPathC},             // no vendor digits: any vendor's product 2
        {kPathB, true, kPathB},                     // a path opens without a search
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection + (c.withVendor ? " with vendor digits" : " without"));
        PortSession port;
        const bool opened =
            RunStep(io, port.Open(ResolvePortTarget("USB", c.selection,
                                                    c.withVendor ? settingsPath : noVendor)));
        EXPECT_EQ(opened, !c.opens.empty());
        if (opened) {
            EXPECT_EQ(port.settingsText, c.opens);
            EXPECT_EQ(port.status.load(), PortStatus::kOk);
        } else {
            EXPECT_EQ(port.status.load(), PortStatus::kOpenFailed);
            EXPECT_EQ(port.lastSystemError.load(), 0);
        }
        RunStep(io, CloseStep(port));
    }
}

TEST_F(UsbDiscovery, APathOpensOnlyTheDeviceItNames) {
    EmulatedPrinter& first = bus->Add(Spec("AB12", 3));
    {
        PortSession port;
        ASSERT_TRUE(RunStep(io, port.Open(ResolvePortTarget("USB", "ZEF", settingsPath))));
        EXPECT_EQ(port.settingsText, kPathA);
        EXPECT_EQ(first.Claims(), 2);  // the search's trial claim, then the open's
        RunStep(io, CloseStep(port));
    }
    EXPECT_EQ(first.Releases(), 2);

    // Another printer in the same socket is not the one the path names.
    bus->Unplug(first);
    EmulatedPrinter& second = bus->Add(Spec("ZZ99", 3));
    PortSession port;
    EXPECT_FALSE(RunStep(io, port.Open(ResolvePortTarget("USB", kPathA, settingsPath))));
    EXPECT_EQ(port.status.load(), PortStatus::kOpenFailed);
    EXPECT_EQ(port.lastSystemError.load(), ENODEV);
    EXPECT_EQ(second.Claims(), 0);

    ASSERT_TRUE(RunStep(io, port.Open(ResolvePortTarget("USB", "ZEF", settingsPath))));
    EXPECT_EQ(port.settingsText, "\\\\?\\usb#vid_1a2b&pid_00ff#ZZ99#1-3");
    EXPECT_EQ(second.Claims(), 2);
    RunStep(io, CloseStep(port));
}

TEST_F(UsbDiscovery, AKernelDriverIsDetachedWhileOpenAndGivenBack) {
    EmulatedPrinterSpec spec = Spec("AB12", 3);
    spec.kernelDriver = true;
    EmulatedPrinter& printer = bus->Add(spec);

    // Listed as free: the open takes it from the kernel's driver.
    const std::vector<UsbPrinterInfo> printers = SystemUsbBackend().ListPrinters();
    ASSERT_EQ(printers.size(), 1u);
    EXPECT_EQ(printers[0].access, UsbAccess::Ok);
    EXPECT_TRUE(printer.KernelDriverBound());

    PortSession port;
    ASSERT_TRUE(RunStep(io, port.Open(ResolvePortTarget("USB", "ZEF", settingsPath))));
    EXPECT_FALSE(printer.KernelDriverBound());
    EXPECT_EQ(printer.Detaches(), 1);
    RunStep(io, CloseStep(port));
    EXPECT_TRUE(printer.KernelDriverBound());
}

}  // namespace
}  // namespace glyphon::test
