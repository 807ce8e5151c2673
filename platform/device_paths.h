// Where the serial and parallel device names of the program lead on this system.
#pragma once

#include <optional>
#include <string>

namespace glyphon {

// "COM<n>" opens the path in the environment variable GLYPHON_DEVICE_COM<n> when it is set,
// else /dev/ttyS<n-1>; "LPT<n>" likewise with GLYPHON_DEVICE_LPT<n> and /dev/lp<n-1>.
// Nothing for another name or a number below 1.
std::optional<std::string> SystemPathForDevice(const std::string& deviceName);

}  // namespace glyphon
