// SPDX-License-Identifier: Apache-2.0
// Which attached USB printer a selection text picks. Every listed printer gets a device path
// text such as \\?\usb#vid_1a2b&pid_00ff#AB12#1-3 (vendor and product numbers as four
// lower-case hex digits, the serial number or nothing, the bus position), and the selection
// text becomes substring patterns that are looked for in those paths:
//
// - "ZEF", compared exactly with the whole text, is one product pattern "#vid_" plus the vendor
//   digits (with no vendor digits that is every path);
// - any other text is read as comma-separated clauses: while the rest contains "PRODUCTID=",
//   the number after its first occurrence (leading decimal digits, 0 without any) adds the
//   product pattern "#vid_<vendor>&pid_%04x#" (without vendor digits "&pid_%04x#", any
//   vendor), and the rest loses everything up to and
//   including its first comma (all of it without one); then, if the rest contains
//   "SERIALNO=", its first clause without its first nine characters makes the serial pattern
//   "#<serial>#". So a serial number counts only after all the product clauses;
// - an empty text, or one with neither clause ("zef"), makes no patterns and matches every
//   printer.
//
// A path matches once when there are no product patterns and the serial pattern is empty or in
// the path; with product patterns it is listed once for every pattern it contains (twice for
// two), when the serial condition holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "port/usb_backend.h"

namespace glyphon {

inline constexpr const char* kUsbDeviceToken = "ZEF";

struct UsbMatchRules {
    std::vector<std::string> productPatterns;
    std::string serialPattern;
};

UsbMatchRules MakeUsbMatchRules(const std::string& selectionText, const std::string& vendorDigits);

// How many times `path` is listed under `rules` (0: not at all).
int UsbMatchCount(const UsbMatchRules& rules, const std::string& path);

// The path text of a listed printer. A serial number's '#', '\' and control characters become
// '_', so that the segments stay apart.
std::string UsbDevicePath(const UsbPrinterInfo& printer);

// A selection text that begins with two backslashes is a device path.
bool IsUsbDevicePath(const std::string& text);

// The vendor, product, serial number and bus position written in a path text, or nothing when
// the text is not one of our paths.
std::optional<UsbPrinterInfo> ParseUsbDevicePath(const std::string& path);

// The bus position of a path text ("1-3"), or "" when it is not one.
std::string UsbBusPositionOf(const std::string& path);

// The paths the search lists from `printers`: those that could be opened, each as often as
// `rules` list it. Those the rules match but the system refused go to `deniedPaths`.
std::vector<std::string> SelectUsbDevicePaths(const std::vector<UsbPrinterInfo>& printers,
                                              const UsbMatchRules& rules,
                                              std::vector<std::string>* deniedPaths = nullptr);

// Fills `paths` (emptied first) with the paths of the printers that could be opened and that
// `selectionText` matches, each as often as the rules list it. Printers the rules match but
// that the system refused for lack of permission go to `deniedPaths` when it is given.
void FindUsbDevicePaths(UsbBackend& backend, const std::string& vendorDigits,
                        const std::string& selectionText, std::vector<std::string>& paths,
                        std::vector<std::string>* deniedPaths = nullptr);

// The vendor digits the token "ZEF" and the product clauses select: $GLYPHON_USB_VENDOR when
// set, else "Vendor" of section "USB" of the settings file; four hex digits, lower-cased. Empty
// digits (every vendor) only when neither is set. A value that is not four hex digits, or the
// variable set but empty, is a mistake that must not widen the choice to every printer:
// `problem` then says what is wrong and `digits` is empty.
struct UsbVendor {
    std::string digits;
    std::string problem;
};
UsbVendor ReadUsbVendor(const std::string& settingsPath);

// The same check and lower-casing for one value; "" when it is not four hex digits.
std::string NormalizeUsbVendorDigits(const std::string& value);

}  // namespace glyphon
