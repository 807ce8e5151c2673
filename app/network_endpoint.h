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

// The port field's rule on leaving it: leading zeros go, nothing left gives "0", a number
// above 65535 gives "65535".
std::string NormalisePortText(const std::string& text);

}  // namespace glyphon
