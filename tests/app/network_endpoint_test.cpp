// SPDX-License-Identifier: Apache-2.0
// The endpoint text of the network configuration dialog: split, formed again, and the port
// field's leave rule.
#include "app/network_endpoint.h"

#include <gtest/gtest.h>

namespace glyphon {
namespace {

TEST(NetworkEndpointTest, SplitsAddressFieldsAndPort) {
    struct Case {
        const char* endpoint;
        std::array<uint8_t, 4> address;
        const char* port;
    };
    const Case cases[] = {
        {"192.168.200.99,8000", {192, 168, 200, 99}, "8000"},
        {"127.0.0.1,", {127, 0, 0, 1}, ""},
        {"10.0.0.1,80,90", {10, 0, 0, 1}, "80,90"},  // the first comma splits
        {"8000", {0, 0, 0, 0}, "8000"},              // no comma: all of it is the port
        {"", {0, 0, 0, 0}, ""},
        {"1.2,80", {1, 0, 0, 2}, "80"},               // a field without "." is empty
        {"300.-1.x7. 12z,1", {44, 255, 0, 12}, "1"},  // low 8 bits, sign, blanks, junk
        {"4294967297.1.1.1,5", {1, 1, 1, 1}, "5"},    // a long number keeps its low bits
        {"1.2.3.4.5,6", {1, 2, 3, 4}, "6"},           // the fourth field reads "4.5" as 4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoint);
        const EndpointParts parts = SplitEndpoint(c.endpoint);
        EXPECT_EQ(parts.address, c.address);
        EXPECT_EQ(parts.port, c.port);
    }
}

TEST(NetworkEndpointTest, FormsTheEndpointHighestByteFirst) {
    EXPECT_EQ(FormatEndpoint(0x7F000001u, "8000"), "127.0.0.1,8000");
    EXPECT_EQ(FormatEndpoint(0xFFFFFFFFu, ""), "255.255.255.255,");
    EXPECT_EQ(FormatEndpoint(0u, "00080"), "0.0.0.0,00080");
}

TEST(NetworkEndpointTest, LeavingThePortNormalisesIt) {
    struct Case {
        const char* typed;
        const char* result;
    };
    const Case cases[] = {
        {"00080", "80"},    {"000", "0"},     {"", "0"},  {"70000", "65535"}, {"65535", "65535"},
        {"65536", "65535"}, {"8000", "8000"}, {"0", "0"}, {"99999", "65535"}, {"0065536", "65535"}};
    for (const Case& c : cases) {
        EXPECT_EQ(NormalisePortText(c.typed), c.result) << c.typed;
    }
}

}  // namespace
}  // namespace glyphon
