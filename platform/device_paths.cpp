#include "platform/device_paths.h"

#include <cctype>
#include <cstdlib>

namespace glyphon {

std::optional<std::string> SystemPathForDevice(const std::string& deviceName) {
    if (deviceName.size() < 4 || deviceName.size() > 6) {
        return std::nullopt;
    }
    const std::string prefix = deviceName.substr(0, 3);
    if (prefix != "COM" && prefix != "LPT") {
        return std::nullopt;
    }
    int number = 0;
    for (std::size_t i = 3; i < deviceName.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(deviceName[i]))) {
            return std::nullopt;
        }
        number = number * 10 + (deviceName[i] - '0');
    }
    if (number < 1) {
        return std::nullopt;
    }
    const std::string variable = "GLYPHON_DEVICE_" + prefix + std::to_string(number);
    if (const char* overridePath = std::getenv(variable.c_str());
        overridePath != nullptr && overridePath[0] != '\0') {
        return std::string(overridePath);
    }
    return (prefix == "COM" ? "/dev/ttyS" : "/dev/lp") + std::to_string(number - 1);
}

}  // namespace glyphon
