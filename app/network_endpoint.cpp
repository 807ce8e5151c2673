// SPDX-License-Identifier: Apache-2.0
#include "app/network_endpoint.h"

#include <algorithm>
#include <cctype>

#include "platform/decimal.h"

namespace glyphon {
namespace {

// Leading blanks, an optional sign and the digits up to the first other character; no digits
// give 0. The low 32 bits of any long number are exact.
uint32_t ReadDecimal(const std::string& text) {
    const LeadingDecimal number = ReadLeadingDecimal(text, DecimalForm::BlanksAndSign);
    const auto value = static_cast<uint32_t>(number.value);
    // Unsigned negation wraps modulo 2^32: "-1" becomes 0xFFFFFFFF, which the callers' mask turns
    // into 255.
    return number.negative ? 0u - value : value;
}

}  // namespace

EndpointParts SplitEndpoint(const std::string& endpoint) {
    EndpointParts parts;
    const std::size_t comma = endpoint.find(',');
    std::string address = comma == std::string::npos ? std::string() : endpoint.substr(0, comma);
    for (std::size_t field = 0; field < 3; ++field) {
        const std::size_t dot = address.find('.');
        std::string text;
        // Without a dot the field reads as 0 and the address is left whole for the last field, so
        // "10.5" before the comma gives 10.0.0.5.
        if (dot != std::string::npos) {
            text = address.substr(0, dot);
            address.erase(0, dot + 1);
        }
        parts.address[field] = static_cast<uint8_t>(ReadDecimal(text) & 0xFFu);
    }
    // The mask keeps the low byte of a larger number: 300 becomes 44.
    parts.address[3] = static_cast<uint8_t>(ReadDecimal(address) & 0xFFu);
    parts.port = comma == std::string::npos ? endpoint : endpoint.substr(comma + 1);
    return parts;
}

UriReading ReadPrinterUri(const std::string& text) {
    UriReading reading;
    const std::size_t separator = text.find("://");
    if (separator == std::string::npos) {
        return reading;
    }
    std::string scheme = text.substr(0, separator);
    for (char& c : scheme) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (scheme + "://" != kSocketScheme) {
        reading.form = UriForm::OtherScheme;
        reading.scheme = scheme;
        return reading;
    }
    // Set before the checks, so that each early return below reports a socket URI that does not
    // have the accepted form.
    reading.form = UriForm::BadSocket;
    std::string rest = text.substr(separator + 3);
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    const std::size_t colon = rest.find(':');
    const std::string host = rest.substr(0, colon);
    // A colon with nothing after it gives an empty port, not the default, and is turned down
    // below.
    const std::string port =
        colon == std::string::npos ? kSocketDefaultPort : rest.substr(colon + 1);
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    int dots = 0;
    for (const char c : host) {
        if (c == '.') {
            ++dots;
        } else if (!isDigit(c)) {
            return reading;
        }
    }
    if (dots != 3 || port.empty() || !std::all_of(port.begin(), port.end(), isDigit)) {
        return reading;
    }
    reading.form = UriForm::Socket;
    reading.endpoint = host + "," + port;
    return reading;
}

std::string FormatEndpoint(uint32_t address, const std::string& port) {
    return std::to_string((address >> 24) & 0xFFu) + "." + std::to_string((address >> 16) & 0xFFu) +
           "." + std::to_string((address >> 8) & 0xFFu) + "." + std::to_string(address & 0xFFu) +
           "," + port;
}

std::string NormalisePortText(const std::string& text) {
    const std::size_t first = text.find_first_not_of('0');
    if (first == std::string::npos) {
        return "0";
    }
    const std::string rest = text.substr(first);
    const LeadingDecimal number = ReadLeadingDecimal(rest, DecimalForm::DigitsOnly);
    // 65536 becomes "65535", while 65535 keeps its own digits. The separate flag caps numbers too
    // long for 32 bits without relying on the value read.
    return number.beyond32Bits || number.value > 65535 ? "65535" : rest;
}

}  // namespace glyphon
