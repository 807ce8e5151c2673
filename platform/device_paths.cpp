// SPDX-License-Identifier: Apache-2.0
#include "platform/device_paths.h"

#include "platform/decimal.h"

#include <cstdlib>

#include "platform/profile.h"

namespace glyphon {

int32_t DeviceNumber(const std::string& deviceName) {
    constexpr std::size_t kLetters = 3;
    if (deviceName.size() <= kLetters) {
        return 0;
    }
    const LeadingDecimal read = ReadLeadingDecimal(deviceName, DecimalForm::DigitsOnly, kLetters);
    if (read.end != deviceName.size()) {
        return 0;  // something other than digits follows the letters
    }
    if (read.beyond32Bits || read.value >= static_cast<uint64_t>(kDeviceNumberCeiling)) {
        return kDeviceNumberCeiling;
    }
    return static_cast<int32_t>(read.value);
}

std::optional<std::string> SystemPathForDevice(const std::string& deviceName,
                                               const std::string& settingsPath) {
    const std::string prefix = deviceName.substr(0, 3);
    if (prefix != "COM" && prefix != "LPT") {
        return std::nullopt;
    }
    const int32_t number = DeviceNumber(deviceName);
    if (number < 1 || number >= kDeviceNumberCeiling) {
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
#ifdef _WIN32
    return "\\\\.\\" + key;  // the device namespace reaches COM10 and beyond too
#else
    return (prefix == "COM" ? "/dev/ttyS" : "/dev/lp") + std::to_string(number - 1);
#endif
}

}  // namespace glyphon
