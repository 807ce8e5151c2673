// SPDX-License-Identifier: Apache-2.0
// The endpoint texts: the network dialog's split, its port rule, the network port's split and
// the command line's check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/network_endpoint.h"
#include "cli/cli_support.h"
#include "cli/endpoint_list.h"
#include "port/network_driver.h"

using namespace glyphon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Whatever the command line takes as an endpoint (a socket:// URI among them) becomes one
    // that the network port reads with a port number.
    std::string problem;
    if (const auto endpoint = cli::EndpointFromText(text, problem)) {
        if (!cli::IsEndpointText(*endpoint) || SplitNetworkEndpoint(*endpoint).port == 0) {
            std::abort();
        }
    }
    const EndpointParts parts = SplitEndpoint(text);
    const std::string port = NormalisePortText(parts.port);
    // The port field takes digits only; for those the rule gives 1 to 5 digits.
    bool digits = true;
    for (const char c : parts.port) {
        digits = digits && c >= '0' && c <= '9';
    }
    if (!digits) {
        SplitNetworkEndpoint(text);
        cli::IsEndpointText(text);
        return 0;
    }
    if (port.empty() || port.size() > 5 || std::stoul(port) > 65535) {
        std::abort();
    }
    const uint32_t address = (uint32_t{parts.address[0]} << 24) |
                             (uint32_t{parts.address[1]} << 16) |
                             (uint32_t{parts.address[2]} << 8) | parts.address[3];
    const std::string formed = FormatEndpoint(address, port);
    // What the dialog forms, it splits again into the same fields.
    const EndpointParts again = SplitEndpoint(formed);
    if (again.address != parts.address || NormalisePortText(again.port) != port) {
        std::abort();
    }
    SplitNetworkEndpoint(text);
    if (cli::IsEndpointText(text) && SplitNetworkEndpoint(text).port == 0) {
        std::abort();  // an accepted endpoint names a port
    }
    return 0;
}
