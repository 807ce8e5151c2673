// SPDX-License-Identifier: Apache-2.0
// Where a port leads, worked out once when a download or an allocation is planned: opening the
// port then reads no settings file.
#pragma once

#include <optional>
#include <string>

#include "port/port_kind.h"

namespace glyphon {

struct PortTarget {
    std::string deviceName;  // "LAN", "COM1", "LPT1", "USB", ...
    PortKind kind = PortKind::None;
    // The endpoint ("127.0.0.1,9100"), the serial settings, or the USB selection text.
    std::string settingsText;
    // COM<n> and LPT<n>: the system path the name leads to (empty when it is set to lead
    // nowhere); none for a name that leads to no path.
    std::optional<std::string> devicePath;
    // USB: the vendor digits that narrow the selection; empty for any vendor.
    std::string usbVendor;
    // USB: why the vendor given is no vendor (malformed, or its variable set but empty); a
    // search then picks nothing. Empty when the vendor is sound or none is given.
    std::string usbVendorProblem;
};

// The target of `deviceName` opened with `settingsText`. `settingsPath` is the settings file
// whose [Devices] section may say where COM<n> and LPT<n> lead and whose [USB] Vendor narrows
// USB (the environment wins over both); empty for none.
PortTarget ResolvePortTarget(const std::string& deviceName, const std::string& settingsText,
                             const std::string& settingsPath);

}  // namespace glyphon
