// SPDX-License-Identifier: Apache-2.0
// Which USB printer a selection text opens: path texts, the patterns made from the text, and
// the open through the port record over a scripted set of attached printers.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <asio/cancellation_signal.hpp>
#include <asio/this_coro.hpp>
#include "port/port_session.h"
#include "port/system_drivers.h"
#include "port/usb_driver.h"
#include "port/usb_selection.h"

#include "port/timed_step.h"
#include "support/fake_usb.h"
#include "support/step_runner.h"
#include "support/temp_dir.h"
#include "support/virtual_time.h"

namespace glyphon::test {
namespace {

// The path text has four parts split by '#': the prefix, the ids as four lower-case hex digits
// each, the serial number and the bus position. 0xFF is padded to 00ff, which is what lets
// fixed-width patterns such as "&pid_00ff#" match it.
TEST(UsbPathTest, PathTextCarriesIdsSerialAndPosition) {
    UsbPrinterInfo printer;
    printer.vendorId = 0x1A2B;
    printer.productId = 0xFF;
    printer.serialNumber = "AB12";
    printer.busPosition = "1-3";
    EXPECT_EQ(UsbDevicePath(printer), "\\\\?\\usb#vid_1a2b&pid_00ff#AB12#1-3");

    // Without a serial number its segment stays, only empty, so the position is still the fourth
    // part.
    printer.serialNumber = "";
    EXPECT_EQ(UsbDevicePath(printer), "\\\\?\\usb#vid_1a2b&pid_00ff##1-3");

    // A serial number cannot split the path into more segments.
    printer.serialNumber = "A#B\\C\n";
    printer.busPosition = "2-1.4";
    const std::string path = UsbDevicePath(printer);
    EXPECT_EQ(path, "\\\\?\\usb#vid_1a2b&pid_00ff#A_B_C_#2-1.4");
    // Reading a path back gives the replaced serial number, not the device's own: '#', backslash
    // and newline have each become '_' and cannot be recovered.
    const std::optional<UsbPrinterInfo> parsed = ParseUsbDevicePath(path);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->vendorId, 0x1A2B);
    EXPECT_EQ(parsed->productId, 0xFF);
    EXPECT_EQ(parsed->serialNumber, "A_B_C_");
    EXPECT_EQ(parsed->busPosition, "2-1.4");
    // An interface suffix stays part of the position here. The parser below refuses one that is
    // only half there, as in "1-3:1".
    EXPECT_EQ(UsbBusPositionOf("\\\\?\\usb#vid_1a2b&pid_00ff##1-3:1.1"), "1-3:1.1");

    // Each text breaks one rule: empty, no position segment, a three-digit product id, a bus that
    // is no number, no port after the dash, half an interface suffix, forward slashes in the
    // prefix, and one '#' too many.
    for (const char* bad :
         {"", "\\\\?\\usb#vid_1a2b&pid_00ff#AB12", "\\\\?\\usb#vid_1a2b&pid_00f#AB12#1-3",
          "\\\\?\\usb#vid_1a2b&pid_00ff#AB12#x-3", "\\\\?\\usb#vid_1a2b&pid_00ff#AB12#1-",
          "\\\\?\\usb#vid_1a2b&pid_00ff#AB12#1-3:1", "//?/usb#vid_1a2b&pid_00ff#AB12#1-3",
          "\\\\?\\usb#vid_1a2b&pid_00ff#A#B#1-3"}) {
        EXPECT_FALSE(ParseUsbDevicePath(bad)) << bad;
    }
    // This check looks only at the two leading backslashes, so it accepts texts that do not parse.
    // It decides whether a text is treated as a path at all, not whether the path is good.
    EXPECT_TRUE(IsUsbDevicePath("\\\\anything"));
    EXPECT_FALSE(IsUsbDevicePath("\\x"));
    EXPECT_FALSE(IsUsbDevicePath("ZEF"));
}

TEST(UsbPathTest, VendorDigitsFromEnvironmentOrSettings) {
    TempDir dir;
    const std::string withVendor = dir.Write("a.ini", "[USB]\nVendor=1A2B\n");
    const std::string badVendor = dir.Write("b.ini", "[USB]\nVendor=12345\n");
    const std::string none = dir.Write("c.ini", "[Code]\n1=123\n");
    // With this in place the settings file decides. A GLYPHON_USB_VENDOR left in the shell would
    // win over the file and change the results below.
    UsbVendorEnvironment unset;
    // The digits come back in lower case, like the ids in the path text they are matched against.
    EXPECT_EQ(ReadUsbVendor(withVendor).digits, "1a2b");
    // No vendor entry, or no file at all, is a valid state: no digits and no problem. The
    // selection then does not narrow by vendor.
    EXPECT_EQ(ReadUsbVendor(none).digits, "");
    EXPECT_EQ(ReadUsbVendor(none).problem, "");
    EXPECT_EQ(ReadUsbVendor(dir.File("missing.ini")).problem, "");
    // A malformed vendor is a problem to report, never every vendor.
    const UsbVendor bad = ReadUsbVendor(badVendor);
    EXPECT_EQ(bad.digits, "");
    EXPECT_NE(bad.problem.find("\"12345\") is not four hexadecimal digits"), std::string::npos)
        << bad.problem;
    EXPECT_NE(bad.problem.find(badVendor), std::string::npos) << bad.problem;
    {
        UsbVendorEnvironment beef("BEEF");
        EXPECT_EQ(ReadUsbVendor(withVendor).digits, "beef");  // the environment wins
    }
    {
        // A malformed variable does not fall back to the file, though the file holds a good
        // vendor: the digits stay empty and the problem names the variable.
        UsbVendorEnvironment wrong("xyz1");
        EXPECT_EQ(ReadUsbVendor(withVendor).digits, "");
        EXPECT_NE(ReadUsbVendor(withVendor).problem.find("GLYPHON_USB_VENDOR \"xyz1\""),
                  std::string::npos);
    }
    // Set but empty is not the same as unset: it is reported instead of letting the file's vendor
    // through.
    UsbVendorEnvironment empty("");
    EXPECT_EQ(ReadUsbVendor(withVendor).problem, "GLYPHON_USB_VENDOR is set but empty");
}

// The attached printers a case chooses from.
enum Printer { A, B, C, D, E, F, G };
struct Attached {
    uint16_t vendor;
    uint16_t product;
    const char* serial;
    const char* position;
    UsbAccess access;
};
// Indexed by the Printer enum, so the rows must stay in the order of its names.
const Attached kPrinters[] = {
    {0x1A2B, 0x00FF, "AB12", "1-3", UsbAccess::Ok},       // A
    {0x1A2B, 0x0001, "AB12", "1-4", UsbAccess::Ok},       // B
    {0x1A2B, 0x0002, "CD34", "2-1", UsbAccess::Ok},       // C
    {0x7777, 0x0001, "AB12", "2-2", UsbAccess::Ok},       // D: another vendor
    {0x1A2B, 0x0001, "EF56", "2-3", UsbAccess::Busy},     // E: claimed by another program
    {0x1A2B, 0x0003, "XY", "2-4", UsbAccess::Denied},     // F: no permission
    {0x1A2B, 0x0001, "&pid_0002", "3-1", UsbAccess::Ok},  // G: serial holds a second pattern
};

// The expected paths come from UsbDevicePath itself, so the table checks which printers are listed
// and in what order. The text of a path is checked in UsbPathTest.
std::string PathOf(Printer p) {
    const Attached& a = kPrinters[p];
    UsbPrinterInfo info;
    info.vendorId = a.vendor;
    info.productId = a.product;
    info.serialNumber = a.serial;
    info.busPosition = a.position;
    return UsbDevicePath(info);
}

// One selection followed through its stages: the text becomes patterns, the patterns pick paths,
// and the port opens only if exactly one path is listed.
struct SelectionCase {
    const char* name;
    std::vector<Printer> attached;
    const char* vendor;  // "[USB] Vendor" of the settings file; "" for none
    std::string selection;
    // The vendor is part of these patterns, so a text that yields none is not limited to the
    // vendor: SERIALNO=AB12 alone also lists D. Product numbers are read as decimal and written as
    // hex, so 255 gives 00ff.
    std::vector<std::string> productPatterns;
    // Narrows what the product patterns picked. With products 1 and 2, B and C match, and "#AB12#"
    // leaves B. The '#' at both ends makes it match a whole segment.
    std::string serialPattern;
    // A path is listed once for each pattern it matches. {B, B} therefore counts as two and opens
    // nothing, though it is one printer.
    std::vector<Printer> listed;  // in order, repeats included
    bool opens;
    int32_t error;             // lastSystemError after a failed open
    const char* settingsText;  // after the open; nullptr: the one listed path
};
// GoogleTest finds this by the argument's namespace and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << c.name;
}

// G also matches product 1, so it would change the lists of several of these cases. It is attached
// only in the case about double listing.
const std::vector<Printer> kAllButG = {A, B, C, D, E, F};

// clang-format off
const SelectionCase kSelectionCases[] = {
    {"TokenOnePrinter", {A, D}, "1a2b", "ZEF", {"#vid_1a2b"}, "", {A}, true, 0, nullptr},
    {"TokenTwoPrinters", {A, B}, "1a2b", "ZEF", {"#vid_1a2b"}, "", {A, B}, false, 0, "ZEF"},
    {"TokenNoVendorTakesAnyPrinter", {D}, "", "ZEF", {"#vid_"}, "", {D}, true, 0, nullptr},
    {"TokenNoVendorTwoPrinters", {A, D}, "", "ZEF", {"#vid_"}, "", {A, D}, false, 0, "ZEF"},
    {"ProductNumberIsHex", kAllButG, "1a2b", "PRODUCTID=255", {"#vid_1a2b&pid_00ff#"}, "", {A},
     true, 0, nullptr},
    {"TwoProductsThenSerial", kAllButG, "1a2b", "PRODUCTID=1,PRODUCTID=2,SERIALNO=AB12",
     {"#vid_1a2b&pid_0001#", "#vid_1a2b&pid_0002#"}, "#AB12#", {B}, true, 0, nullptr},
    {"SerialFirstIsIgnoredAndProductTwice", kAllButG, "1a2b", "SERIALNO=AB12,PRODUCTID=1",
     {"#vid_1a2b&pid_0001#", "#vid_1a2b&pid_0001#"}, "", {B, B}, false, 0,
     "SERIALNO=AB12,PRODUCTID=1"},
    {"SerialAloneAnyVendor", kAllButG, "1a2b", "SERIALNO=AB12", {}, "#AB12#", {A, B, D}, false, 0,
     "SERIALNO=AB12"},
    {"SerialAloneOneMatch", kAllButG, "1a2b", "SERIALNO=CD34", {}, "#CD34#", {C}, true, 0,
     nullptr},
    {"LowerCaseTokenMatchesEveryPrinter", kAllButG, "1a2b", "zef", {}, "", {A, B, C, D}, false, 0,
     "zef"},
    {"LowerCaseTokenOnePrinter", {C}, "1a2b", "zef", {}, "", {C}, true, 0, nullptr},
    {"EmptyTextMatchesEveryPrinter", {A, D}, "1a2b", "", {}, "", {A, D}, false, 0, ""},
    {"EmptyTextOnePrinter", {D}, "1a2b", "", {}, "", {D}, true, 0, nullptr},
    {"NoneMatch", kAllButG, "1a2b", "PRODUCTID=9", {"#vid_1a2b&pid_0009#"}, "", {}, false, 0,
     "PRODUCTID=9"},
    {"NoDigitsIsProductZero", {A}, "1a2b", "PRODUCTID=x", {"#vid_1a2b&pid_0000#"}, "", {}, false,
     0, "PRODUCTID=x"},
    {"PathWithTwoPatternsListedTwice", {G, C}, "", "PRODUCTID=1,PRODUCTID=2",
     {"&pid_0001#", "&pid_0002#"}, "", {G, G, C}, false, 0, "PRODUCTID=1,PRODUCTID=2"},
    {"BusyPrinterIsNotListed", {B, E}, "1a2b", "PRODUCTID=1", {"#vid_1a2b&pid_0001#"}, "", {B},
     true, 0, nullptr},
    {"DeniedPrinterIsNamed", {F, A}, "1a2b", "PRODUCTID=3", {"#vid_1a2b&pid_0003#"}, "", {},
     false, EACCES, "\\\\?\\usb#vid_1a2b&pid_0003#XY#2-4"},
};
// clang-format on

class UsbSelectionTest : public ::testing::TestWithParam<SelectionCase> {
  protected:
    UsbVendorEnvironment fromSettingsOnly;
    VirtualTime time;
    FakeUsbBackend usb;
    TempDir dir;
};

TEST_P(UsbSelectionTest, RulesListAndOpen) {
    const SelectionCase& c = GetParam();
    for (Printer p : c.attached) {
        const Attached& a = kPrinters[p];
        usb.Attach(a.vendor, a.product, a.serial, a.position, a.access);
    }
    // The patterns are checked before any search, so a failure shows whether the text was read
    // wrongly or the matching went wrong.
    const UsbMatchRules rules = MakeUsbMatchRules(c.selection, c.vendor);
    EXPECT_EQ(rules.productPatterns, c.productPatterns);
    EXPECT_EQ(rules.serialPattern, c.serialPattern);

    std::vector<std::string> expected;
    for (Printer p : c.listed) {
        expected.push_back(PathOf(p));
    }
    // The search must replace what the vector held. Were it to append, this entry would show up in
    // the result, even where nothing matches.
    std::vector<std::string> paths = {"left over"};
    FindUsbDevicePaths(usb, c.vendor, c.selection, paths);
    EXPECT_EQ(paths, expected);

    // The same through the port record, with the vendor digits from the settings file.
    SystemDriverFactory drivers(usb);
    PortSession port(drivers);
    // A case without a vendor writes "Vendor=" with nothing after it, which has to act like no
    // entry, unlike an empty environment variable.
    const std::string ini = dir.Write("Glyphon.ini", std::string("[USB]\nVendor=") + c.vendor);
    // A value no case expects, so an error of 0 after a failed open proves that the open reset it.
    port.lastSystemError = 99;
    EXPECT_EQ(RunStep(time, port.Open(ResolvePortTarget("USB", c.selection, ini))), c.opens);
    if (c.opens) {
        EXPECT_EQ(port.status.load(), PortStatus::kOk);
        EXPECT_EQ(port.kind.load(), PortKind::Usb);
        // Guards the front() below, which is undefined on an empty vector.
        ASSERT_EQ(expected.size(), 1u);
        // A successful open replaces the selection text with the path of the printer it found.
        EXPECT_EQ(port.settingsText, expected.front());
    } else {
        EXPECT_EQ(port.status.load(), PortStatus::kOpenFailed);
        EXPECT_EQ(port.isOpen.load(), 0);
        EXPECT_EQ(port.lastSystemError.load(), c.error);
        EXPECT_EQ(port.settingsText, c.settingsText);
    }
    RunStep(time, CloseStep(port));
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, UsbSelectionTest, ::testing::ValuesIn(kSelectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The members build on each other: the factory refers to the backend and the port to the factory,
// so their order of declaration matters.
class UsbOpenTest : public ::testing::Test {
  protected:
    UsbVendorEnvironment fromSettingsOnly;
    VirtualTime time;
    FakeUsbBackend usb;
    TempDir dir;
    SystemDriverFactory drivers{usb};
    PortSession port{drivers};
    std::string ini;  // the settings file with the vendor

    void SetUp() override { ini = dir.Write("Glyphon.ini", "[USB]\nVendor=1a2b\n"); }
    // Runs after a failed assertion too, and after tests that have closed the port or never opened
    // it, so closing twice must do no harm.
    void TearDown() override { Close(); }

    // The file name is resolved anew on each call, so a test can rewrite the settings before it
    // opens.
    bool Open(const std::string& settings) {
        return RunStep(time, port.Open(ResolvePortTarget("USB", settings, ini)));
    }
    void Close() { RunStep(time, CloseStep(port)); }
};

// Both printers have the configured vendor, so a search by token would find two and open neither.
// The path gets past that without listing devices.
TEST_F(UsbOpenTest, PathTextOpensWithoutASearch) {
    usb.Attach(0x1A2B, 0x00FF, "AB12", "1-3");
    FakeUsbPrinter& other = usb.Attach(0x1A2B, 0x0002, "CD34", "2-1");
    const std::string path = "\\\\?\\usb#vid_1a2b&pid_0002#CD34#2-1";
    ASSERT_TRUE(Open(path));
    EXPECT_EQ(usb.ListCalls(), 0);
    EXPECT_EQ(other.Opens(), 1);
    EXPECT_EQ(port.settingsText, path);
    Close();
    EXPECT_EQ(other.OpenNow(), 0);

    // A path opens only the device it names.
    EXPECT_FALSE(Open("\\\\?\\usb#vid_1a2b&pid_0002#CD35#2-1"));
    // ENODEV means the path is well formed but no attached printer fits it: here the serial number
    // differs, below the position.
    EXPECT_EQ(port.lastSystemError.load(), ENODEV);
    EXPECT_FALSE(Open("\\\\?\\usb#vid_1a2b&pid_0002#CD34#2-2"));
    EXPECT_EQ(port.lastSystemError.load(), ENODEV);
    EXPECT_FALSE(Open("\\\\not a path"));
    // Two leading backslashes make this a path, but it does not parse. It fails with ENOENT and
    // does not fall back to a search, as the list count below shows.
    EXPECT_EQ(port.lastSystemError.load(), ENOENT);
    EXPECT_EQ(port.status.load(), PortStatus::kOpenFailed);
    EXPECT_EQ(usb.ListCalls(), 0);
}

// A vendor that is no vendor picks no printer, even the one printer attached, and says why.
TEST_F(UsbOpenTest, AMalformedVendorOpensNothing) {
    // With no vendor at all, "ZEF" would open this lone printer, so the test tells a bad vendor
    // apart from a missing one.
    FakeUsbPrinter& printer = usb.Attach(0x1A2B, 0x00FF, "AB12", "1-3");
    ini = dir.Write("Glyphon.ini", "[USB]\nVendor=1a2b3\n");
    EXPECT_FALSE(Open("ZEF"));
    EXPECT_EQ(port.status.load(), PortStatus::kOpenFailed);
    EXPECT_NE(DescribeOpenFailure(port).find("(\"1a2b3\") is not four hexadecimal digits"),
              std::string::npos)
        << DescribeOpenFailure(port);
    EXPECT_EQ(printer.Opens(), 0);
}

TEST_F(UsbOpenTest, RefusedOpenNamesItsCause) {
    FakeUsbPrinter& printer = usb.Attach(0x1A2B, 0x00FF, "AB12", "1-3");
    // Unlike UsbAccess::Denied at attach, which keeps a printer off the list, this lets the search
    // pick it and fails only the open.
    printer.openError = EACCES;  // listed, but the open itself is refused
    EXPECT_FALSE(Open("ZEF"));
    EXPECT_EQ(port.lastSystemError.load(), EACCES);
    EXPECT_EQ(DescribeOpenFailure(port), "permission denied on USB printer 1-3");

    printer.openError = EBUSY;
    EXPECT_FALSE(Open("ZEF"));
    EXPECT_EQ(DescribeOpenFailure(port), "in use by another program on USB printer 1-3");

    // No single printer picked: the count says why.
    usb.Attach(0x1A2B, 0x0001, "", "1-4");
    EXPECT_FALSE(Open("ZEF"));
    // The second printer would open, but two picked means no open is tried. The EBUSY of the
    // attempt before must be cleared, or the message would blame the wrong cause.
    EXPECT_EQ(port.lastSystemError.load(), 0);
    EXPECT_EQ(DescribeOpenFailure(port),
              "2 USB printers are picked by \"ZEF\", and USB opens only one");
    EXPECT_FALSE(Open("PRODUCTID=9"));
    EXPECT_EQ(DescribeOpenFailure(port), "no USB printer is picked by \"PRODUCTID=9\"");
}

// A session cancelled before its open (its clean-up goes on with the cancel ignored) opens
// nothing and searches nothing.
TEST_F(UsbOpenTest, CancelledOpenOpensNothing) {
    FakeUsbPrinter& printer = usb.Attach(0x1A2B, 0x00FF, "AB12", "1-3");
    asio::cancellation_signal cancel;
    StepEnd<bool> end;
    auto openAfterCancel = [&]() -> asio::awaitable<bool> {
        // By default an asio coroutine throws at its next co_await once cancelled. Switching that
        // off lets this one carry on to the open with the cancel still on record.
        co_await asio::this_coro::throw_if_cancelled(false);
        co_await PauseMs(1000);
        co_return co_await port.Open(ResolvePortTarget("USB", "ZEF", ini));
    };
    // The coroutine uses the lambda's captures by reference, so the lambda, the signal and the end
    // record must live until the step is done.
    StartStep(time.Context(), openAfterCancel(), end, cancel.slot());
    // The cancel comes 1 ms in, during the 1000 ms pause, so it is already there when Open begins.
    time.At(time.Now() + 1, [&] { cancel.emit(asio::cancellation_type::terminal); });
    ASSERT_TRUE(time.RunUntil([&] { return end.Done(); }, 2000));
    EXPECT_FALSE(end.Take());
    EXPECT_EQ(port.lastSystemError.load(), ECANCELED);
    EXPECT_EQ(port.status.load(), PortStatus::kOpenFailed);
    // A cancel is no fault of the printer, so there is nothing to explain.
    EXPECT_EQ(DescribeOpenFailure(port), "");
    EXPECT_EQ(usb.ListCalls(), 0);
    EXPECT_EQ(printer.Opens(), 0);
    // The cancel belongs to that coroutine, not to the port: a new step on the same port opens
    // normally.
    EXPECT_TRUE(Open("ZEF"));
}

TEST_F(UsbOpenTest, KernelDriverDetachedWhileOpenAndGivenBack) {
    FakeUsbPrinter& printer = usb.Attach(0x1A2B, 0x00FF, "AB12", "1-3");
    printer.kernelDriver = true;
    ASSERT_TRUE(Open("ZEF"));
    EXPECT_FALSE(printer.KernelDriverBound());
    Close();
    EXPECT_TRUE(printer.KernelDriverBound());
    // Closing also drops the path that the open had stored, so the next open starts from the text
    // it is given.
    EXPECT_EQ(port.settingsText, "");

    // Opened again with the token, the record searches again.
    ASSERT_TRUE(Open("ZEF"));
    // One search for each open: the printer found the first time is not remembered.
    EXPECT_EQ(usb.ListCalls(), 2);
    EXPECT_EQ(port.settingsText, "\\\\?\\usb#vid_1a2b&pid_00ff#AB12#1-3");
}

}  // namespace
}  // namespace glyphon::test
