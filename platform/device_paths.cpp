#include "platform/device_paths.h"

#include "platform/decimal.h"

#include <cstdlib>

#include "platform/profile.h"

namespace glyphon {

std::optional<std::string> SystemPathForDevice(const std::string& deviceName,
                                               const std::string& settingsPath) {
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
    const std::string key = prefix + std::to_string(number);
    // A variable that is set wins even when empty: an empty one leads nowhere rather than
    // quietly to another port.
    if (const char* overridePath = std::getenv(("GLYPHON_DEVICE_" + key).c_str());
        overridePath != nullptr) {
        return std::string(overridePath);
    }
    if (!settingsPath.empty()) {
        std::string configured = GetProfileText(settingsPath, "Devices", key);
        if (!configured.empty()) {
            return configured;
        }
    }
    return (prefix == "COM" ? "/dev/ttyS" : "/dev/lp") + std::to_string(number - 1);
}

}  // namespace glyphon
