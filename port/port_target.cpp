// SPDX-License-Identifier: Apache-2.0
#include "port/port_target.h"

#include <utility>

#include "platform/device_paths.h"
#include "port/usb_selection.h"

namespace glyphon {

// Sorts a device name into a port kind by its first three characters, and that kind then decides
// which lookup, if any, fills in the rest of the target. The match is case-sensitive and ignores
// what follows the prefix: "COM12" and "COMX" both give Serial, while "com1" and an empty name
// give None.
PortKind PortKindForDevice(const std::string& deviceName) {
    const std::string prefix = deviceName.substr(0, 3);
    if (prefix == "COM") {
        return PortKind::Serial;
    }
    if (prefix == "LAN") {
        return PortKind::Network;
    }
    if (prefix == "LPT") {
        return PortKind::Parallel;
    }
    if (prefix == "USB") {
        return PortKind::Usb;
    }
    return PortKind::None;
}

PortTarget ResolvePortTarget(const std::string& deviceName, const std::string& settingsText,
                             const std::string& settingsPath) {
    PortTarget target;
    target.deviceName = deviceName;
    target.kind = PortKindForDevice(deviceName);
    target.settingsText = settingsText;
    // Network and None targets take neither branch, so they consult no settings file and leave
    // devicePath unset.
    if (target.kind == PortKind::Serial || target.kind == PortKind::Parallel) {
        target.devicePath = SystemPathForDevice(deviceName, settingsPath);
    } else if (target.kind == PortKind::Usb) {
        UsbVendor vendor = ReadUsbVendor(settingsPath);
        target.usbVendor = std::move(vendor.digits);
        target.usbVendorProblem = std::move(vendor.problem);
    }
    return target;
}

}  // namespace glyphon
