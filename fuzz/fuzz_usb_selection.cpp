// SPDX-License-Identifier: Apache-2.0
// The USB selection text and the device-path texts: the input is a selection text, a line
// break, then path texts one a line; a few fixed printers are matched against the text too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "port/usb_selection.h"

using namespace glyphon;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start <= text.size()) {
        const std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::vector<std::string> lines =
        Lines(std::string(reinterpret_cast<const char*>(data), size));
    const std::string& selection = lines.front();

    std::vector<UsbPrinterInfo> printers(3);
    printers[0] = {0x1a2b, 0x00ff, "AB12", "1-3"};
    printers[1] = {0x1a2b, 0x0001, "", "1-4.2"};
    printers[2] = {0xffff, 0xffff, selection, "2-1"};  // a hostile serial number

    for (const std::string& vendor : {std::string(), std::string("1a2b")}) {
        const UsbMatchRules rules = MakeUsbMatchRules(selection, vendor);
        for (const UsbPrinterInfo& printer : printers) {
            const std::string path = UsbDevicePath(printer);
            const int count = UsbMatchCount(rules, path);
            if (count < 0 || count > static_cast<int>(rules.productPatterns.size()) + 1) {
                std::abort();
            }
            // Our own paths read back as what they were made from.
            const std::optional<UsbPrinterInfo> back = ParseUsbDevicePath(path);
            if (!back || back->vendorId != printer.vendorId ||
                back->productId != printer.productId || back->busPosition != printer.busPosition ||
                UsbBusPositionOf(path) != printer.busPosition) {
                std::abort();
            }
        }
        std::vector<std::string> denied;
        const std::vector<std::string> paths = SelectUsbDevicePaths(printers, rules, &denied);
        (void)paths;
    }

    for (std::size_t i = 1; i < lines.size(); ++i) {
        (void)IsUsbDevicePath(lines[i]);
        (void)ParseUsbDevicePath(lines[i]);
        (void)UsbBusPositionOf(lines[i]);
    }
    (void)NormalizeUsbVendorDigits(selection);
    return 0;
}
