// SPDX-License-Identifier: Apache-2.0
#include "port/usb_selection.h"

#include <cstdio>
#include <cstdlib>

#include "platform/decimal.h"
#include "platform/profile.h"

namespace glyphon {
namespace {

// Turns a selection text into substring patterns, writes a path text for each listed printer and
// keeps the paths that contain the patterns. FindUsbDevicePaths runs the chain: MakeUsbMatchRules
// once, then UsbDevicePath and UsbMatchCount per printer, with the printer's access deciding where
// a matching path goes. Matching is plain case-sensitive search, so vendor digits must come in
// lower case, as NormalizeUsbVendorDigits returns them and "%04x" prints them. ParseUsbDevicePath
// goes from path text back to fields. Nothing here keeps state between calls.
constexpr const char* kPathPrefix = "\\\\?\\usb#";
constexpr const char* kProductClause = "PRODUCTID=";
constexpr const char* kSerialClause = "SERIALNO=";
// Must stay equal to the length of kSerialClause, because the serial clause is cut by position and
// not by searching for its text.
constexpr std::size_t kSerialClauseLength = 9;

// Leading decimal digits, 0 when there are none; a number past 32 bits stays at the maximum
// (no product number comes near it, so it matches nothing either way).
uint32_t LeadingNumber(const std::string& text) {
    const LeadingDecimal read = ReadLeadingDecimal(text, DecimalForm::DigitsOnly);
    return read.beyond32Bits ? UINT32_MAX : static_cast<uint32_t>(read.value);
}

// The closing '#' pins the end of the product number: vendor "1a2b" and product 255 give
// "#vid_1a2b&pid_00ff#". A product above 0xffff prints more than four digits and so matches no
// path's product segment. The longest result, "&pid_ffffffff#", takes 15 bytes with its terminator
// and fits the buffer.
std::string ProductPattern(const std::string& vendorDigits, uint32_t product) {
    char number[16];
    std::snprintf(number, sizeof number, "&pid_%04x#", product);
    if (vendorDigits.empty()) {
        return number;
    }
    return "#vid_" + vendorDigits + number;
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool ReadHex4(const std::string& text, std::size_t at, uint16_t& value) {
    if (at + 4 > text.size()) {
        return false;
    }
    for (std::size_t i = at; i < at + 4; ++i) {
        // Each character is checked first because strtoul alone would also take leading spaces, a
        // sign or "0x". On failure `value` is left untouched.
        if (!IsHex(text[i])) {
            return false;
        }
    }
    value = static_cast<uint16_t>(std::strtoul(text.substr(at, 4).c_str(), nullptr, 16));
    return true;
}

// "B-P", "B-P.P..." and optionally ":C.I", every part decimal digits.
bool IsBusPosition(const std::string& text) {
    // "1-3.2:1.0" splits into bus "1", ports "3.2" and suffix "1.0". Without a colon, find returns
    // npos and substr takes the whole text as the chain.
    const std::size_t colon = text.find(':');
    const std::string chain = text.substr(0, colon);
    const std::size_t dash = chain.find('-');
    if (dash == std::string::npos || dash == 0) {
        return false;
    }
    auto digitsAndDots = [](const std::string& part, bool dotsAllowed) {
        if (part.empty() || part.front() == '.' || part.back() == '.') {
            return false;
        }
        for (std::size_t i = 0; i < part.size(); ++i) {
            const char c = part[i];
            // The index i - 1 is valid because a leading dot was refused above. In "1..2" the
            // second dot fails this test, falls through to the digit test and is refused.
            if (c == '.' && dotsAllowed && part[i - 1] != '.') {
                continue;
            }
            if (c < '0' || c > '9') {
                return false;
            }
        }
        return true;
    };
    if (!digitsAndDots(chain.substr(0, dash), false) ||
        !digitsAndDots(chain.substr(dash + 1), true)) {
        return false;
    }
    if (colon == std::string::npos) {
        return true;
    }
    const std::string suffix = text.substr(colon + 1);
    const std::size_t dot = suffix.find('.');
    // The suffix needs exactly one dot, so ":1" and ":1.0.2" both fail.
    return dot != std::string::npos && suffix.find('.', dot + 1) == std::string::npos &&
           digitsAndDots(suffix, true);
}

}  // namespace

UsbMatchRules MakeUsbMatchRules(const std::string& selectionText, const std::string& vendorDigits) {
    UsbMatchRules rules;
    if (selectionText.empty()) {
        return rules;
    }
    if (selectionText == kUsbDeviceToken) {
        rules.productPatterns.push_back("#vid_" + vendorDigits);
        return rules;
    }
    std::string rest = selectionText;
    std::size_t clause = std::string::npos;
    // With vendor "1a2b", "PRODUCTID=255,PRODUCTID=16,SERIALNO=AB12" gives the patterns
    // "#vid_1a2b&pid_00ff#" and "#vid_1a2b&pid_0010#", and leaves "SERIALNO=AB12" for the serial
    // step. Each pass drops at least one comma or empties the rest, so the loop ends.
    while (!rest.empty() && (clause = rest.find(kProductClause)) != std::string::npos) {
        const std::size_t numberAt = clause + std::char_traits<char>::length(kProductClause);
        const std::size_t numberEnd = rest.find(',', numberAt);
        rules.productPatterns.push_back(ProductPattern(
            vendorDigits, LeadingNumber(rest.substr(numberAt, numberEnd - numberAt))));
        // The cut is at the first comma of the rest, which can lie before the clause just read.
        // "X,PRODUCTID=5" therefore adds the same pattern twice, and UsbMatchCount counts a
        // matching path twice.
        const std::size_t comma = rest.find(',');
        rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    }
    if (rest.find(kSerialClause) != std::string::npos) {
        // The size test keeps substr from throwing when the first clause is shorter than nine
        // characters. A bare "SERIALNO=" makes the pattern "##", which finds paths with an empty
        // serial segment.
        const std::string first = rest.substr(0, rest.find(','));
        const std::string serial =
            first.size() > kSerialClauseLength ? first.substr(kSerialClauseLength) : std::string();
        rules.serialPattern = "#" + serial + "#";
    }
    return rules;
}

int UsbMatchCount(const UsbMatchRules& rules, const std::string& path) {
    const bool serialHolds =
        rules.serialPattern.empty() || path.find(rules.serialPattern) != std::string::npos;
    if (!serialHolds) {
        return 0;
    }
    if (rules.productPatterns.empty()) {
        return 1;
    }
    int count = 0;
    for (const std::string& pattern : rules.productPatterns) {
        if (path.find(pattern) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

std::string UsbDevicePath(const UsbPrinterInfo& printer) {
    char ids[32];
    std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", printer.vendorId, printer.productId);
    std::string serial = printer.serialNumber;
    for (char& c : serial) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters; the unsigned copy lets them through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '#' || c == '\\' || byte < 0x20 || byte == 0x7f) {
            c = '_';
        }
    }
    return std::string(kPathPrefix) + ids + "#" + serial + "#" + printer.busPosition;
}

bool IsUsbDevicePath(const std::string& text) {
    return text.size() >= 2 && text[0] == '\\' && text[1] == '\\';
}

std::optional<UsbPrinterInfo> ParseUsbDevicePath(const std::string& path) {
    const std::string prefix = kPathPrefix;
    if (path.size() < prefix.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = path[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return std::nullopt;
        }
    }
    // "vid_XXXX&pid_XXXX#serial#position"; a serial number of ours holds no '#'.
    const std::string rest = path.substr(prefix.size());
    const std::size_t first = rest.find('#');
    const std::size_t last = rest.rfind('#');
    if (first == std::string::npos || first == last) {
        return std::nullopt;
    }
    const std::string ids = rest.substr(0, first);
    UsbPrinterInfo info;
    // Seventeen characters: "vid_" at 0, four digits at 4, "&pid_" at 8, four digits at 13. The
    // size is tested first so that the later offsets exist. Each tag may be all lower or all upper
    // case, not mixed.
    if (ids.size() != 17 || (ids.compare(0, 4, "vid_") != 0 && ids.compare(0, 4, "VID_") != 0) ||
        (ids.compare(8, 5, "&pid_") != 0 && ids.compare(8, 5, "&PID_") != 0) ||
        !ReadHex4(ids, 4, info.vendorId) || !ReadHex4(ids, 13, info.productId)) {
        return std::nullopt;
    }
    info.serialNumber = rest.substr(first + 1, last - first - 1);
    if (info.serialNumber.find('#') != std::string::npos) {
        return std::nullopt;
    }
    info.busPosition = rest.substr(last + 1);
    if (!IsBusPosition(info.busPosition)) {
        return std::nullopt;
    }
    return info;
}

std::string UsbBusPositionOf(const std::string& path) {
    const std::optional<UsbPrinterInfo> info = ParseUsbDevicePath(path);
    return info ? info->busPosition : std::string();
}

std::vector<std::string> SelectUsbDevicePaths(const std::vector<UsbPrinterInfo>& printers,
                                              const UsbMatchRules& rules,
                                              std::vector<std::string>* deniedPaths) {
    std::vector<std::string> paths;
    for (const UsbPrinterInfo& printer : printers) {
        const std::string path = UsbDevicePath(printer);
        const int count = UsbMatchCount(rules, path);
        // A printer that is neither Ok nor Denied lands in no list, even when it matches. A denied
        // one is reported once, however many patterns it contains.
        if (printer.access == UsbAccess::Ok) {
            paths.insert(paths.end(), static_cast<std::size_t>(count), path);
        } else if (printer.access == UsbAccess::Denied && count > 0 && deniedPaths != nullptr) {
            deniedPaths->push_back(path);
        }
    }
    return paths;
}

void FindUsbDevicePaths(UsbBackend& backend, const std::string& vendorDigits,
                        const std::string& selectionText, std::vector<std::string>& paths,
                        std::vector<std::string>* deniedPaths) {
    paths.clear();
    // SelectUsbDevicePaths only appends to this list, so results of an earlier search would
    // otherwise remain.
    if (deniedPaths != nullptr) {
        deniedPaths->clear();
    }
    paths = SelectUsbDevicePaths(backend.ListPrinters(),
                                 MakeUsbMatchRules(selectionText, vendorDigits), deniedPaths);
}

std::string NormalizeUsbVendorDigits(const std::string& value) {
    if (value.size() != 4) {
        return {};
    }
    std::string digits = value;
    for (char& c : digits) {
        if (!IsHex(c)) {
            return {};
        }
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return digits;
}

UsbVendor ReadUsbVendor(const std::string& settingsPath) {
    constexpr const char* kForm = " is not four hexadecimal digits (such as 1a2b)";
    UsbVendor vendor;
    // Once the variable exists it decides alone: a bad value returns with a problem and does not
    // fall back to the settings file.
    if (const char* fromEnvironment = std::getenv("GLYPHON_USB_VENDOR");
        fromEnvironment != nullptr) {
        const std::string value = fromEnvironment;
        vendor.digits = NormalizeUsbVendorDigits(value);
        if (value.empty()) {
            vendor.problem = "GLYPHON_USB_VENDOR is set but empty";
        } else if (vendor.digits.empty()) {
            vendor.problem = "GLYPHON_USB_VENDOR \"" + value + "\"" + kForm;
        }
        return vendor;
    }
    if (settingsPath.empty()) {
        return vendor;
    }
    const std::string value = GetProfileText(settingsPath, "USB", "Vendor");
    vendor.digits = NormalizeUsbVendorDigits(value);
    // Unlike the variable, an empty value here is no mistake; digits and problem both stay empty,
    // which selects every vendor.
    if (!value.empty() && vendor.digits.empty()) {
        vendor.problem =
            "\"Vendor\" of section [USB] in " + settingsPath + " (\"" + value + "\")" + kForm;
    }
    return vendor;
}

}  // namespace glyphon
