// SPDX-License-Identifier: Apache-2.0
// The device kinds a port can be, and how a device name tells its kind.
#pragma once

#include <cstdint>
#include <string>

namespace glyphon {

enum class PortKind : int32_t { None = 0, Serial = 1, Network = 2, Parallel = 3, Usb = 4 };

// The kind by the first three characters of a device name, compared exactly:
// "COM", "LAN", "LPT", "USB" in that order; None for anything else ("FILE" among them).
PortKind PortKindForDevice(const std::string& deviceName);

}  // namespace glyphon
