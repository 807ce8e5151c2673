#include "platform/device_paths.h"

#include "platform/decimal.h"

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
    const LeadingDecimal read = ReadLeadingDecimal(deviceName, DecimalForm::DigitsOnly, 3);
    if (read.end != deviceName.size()) {
        return std::nullopt;  // only digits follow the prefix
    }
    const auto number = static_cast<int>(read.value);  // at most three digits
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
