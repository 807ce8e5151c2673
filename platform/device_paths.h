// SPDX-License-Identifier: Apache-2.0
// Where the serial and parallel device names of the program lead on this system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace glyphon {

// Numbers at or past this read as this: far beyond every range a device kind accepts.
inline constexpr int32_t kDeviceNumberCeiling = 1000;

// The number of "COM<n>" or "LPT<n>" (any three letters): the decimal digits after the letters,
// which must be all that follows them; 0 when there are none or anything else follows ("COM",
// "COMx", "COM1x", "COM 1"). Numbers at or past kDeviceNumberCeiling read as it.
int32_t DeviceNumber(const std::string& deviceName);

// "COM<n>" leads to the path in the environment variable GLYPHON_DEVICE_COM<n> when it is set;
// else to the value of the key COM<n> in the section [Devices] of the settings file
// `settingsPath` (when given and the key is there, e.g. "COM1=/dev/ttyUSB0"); else to
// /dev/ttyS<n-1>. "LPT<n>" likewise with GLYPHON_DEVICE_LPT<n>, LPT<n> and /dev/lp<n-1>. On Windows
// the system's port is \\.\COM<n> or \\.\LPT<n>.
// A variable that is set but empty gives an empty path, which leads to no device: it never
// falls back to the settings file or the system's port. Nothing for another name, or a name
// whose DeviceNumber is below 1 or at the ceiling.
std::optional<std::string> SystemPathForDevice(const std::string& deviceName,
                                               const std::string& settingsPath = "");

}  // namespace glyphon
