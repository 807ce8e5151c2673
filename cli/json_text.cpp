// SPDX-License-Identifier: Apache-2.0
#include "cli/json_text.h"

#include "port/port_session.h"

namespace glyphon::cli {

// Joins the quoted texts into an object left open, so the caller's next key starts with a comma;
// an endpoint passed for a device off the network is dropped.
std::string JsonPrinterStart(const std::string& deviceName, const std::string& endpoint,
                             const std::string& name) {
    return "{\"device\":" + JsonString(deviceName) + ",\"endpoint\":" +
           (PortKindForDevice(deviceName) == PortKind::Network ? JsonString(endpoint)
                                                               : std::string("null")) +
           ",\"name\":" + JsonString(name);
}

}  // namespace glyphon::cli
