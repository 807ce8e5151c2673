// SPDX-License-Identifier: Apache-2.0
// The network endpoint text "a.b.c.d,port" of the network configuration dialog: splitting it
// into the address fields and the port text, the port field's rules, and forming it again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace glyphon {

struct EndpointParts {
    std::array<uint8_t, 4> address{};  // first field first
    std::string port;
};

// Splits an endpoint text. The address is the text before the first ","; its first three
// fields end at a "."; each field reads as a decimal number whose low 8 bits count. The port
// is the text after the first ",", or the whole text when there is no comma.
EndpointParts SplitEndpoint(const std::string& endpoint);

// "%d.%d.%d.%d,%s" of an address (first field in the highest byte) and a port text.
std::string FormatEndpoint(uint32_t address, const std::string& port);

// The scheme of a network printer's URI as print spoolers write it; its port when none is given.
inline constexpr const char* kSocketScheme = "socket://";
inline constexpr const char* kSocketDefaultPort = "9100";

enum class UriForm {
    None,       // no "scheme://": the text is an endpoint text or nothing
    Socket,     // "socket://A.B.C.D" or "socket://A.B.C.D:PORT": `endpoint` is "A.B.C.D,PORT"
    BadSocket,  // "socket://" followed by anything else: a host name, a path, options, ...
    OtherScheme,
};

struct UriReading {
    UriForm form = UriForm::None;
    std::string endpoint;  // Socket only
    std::string scheme;    // OtherScheme only: "ipp", "lpd", ...
};

// Reads a printer URI of the socket scheme (any letter case) into an endpoint text. Only four
// dotted decimal fields and an optional port of digits are taken, so the result still needs the
// endpoint check of the numbers' ranges; a trailing "/" is allowed, nothing else of URI syntax.
UriReading ReadPrinterUri(const std::string& text);

// The port field's rule on leaving it: leading zeros go, nothing left gives "0", a number
// above 65535 gives "65535".
std::string NormalisePortText(const std::string& text);

}  // namespace glyphon
