#include "port/system_drivers.h"

#include "platform/paths.h"
#include "port/network_driver.h"
#include "port/usb_driver.h"
#include "port/usb_selection.h"

namespace glyphon {

SystemDriverFactory::SystemDriverFactory(std::string settingsPath, UsbBackend& usb)
    : settingsPath_(std::move(settingsPath)), usb_(usb) {}

std::unique_ptr<PortDriver> SystemDriverFactory::Create(PortKind kind, Clock& clock) {
    switch (kind) {
        case PortKind::Network:
            return std::make_unique<NetworkDriver>(clock);
        case PortKind::Usb: {
            const std::string path =
                settingsPath_.empty() ? ExecutableFolder() + "Glyphon.ini" : settingsPath_;
            return std::make_unique<UsbDriver>(usb_, clock, UsbVendorDigits(path));
        }
        case PortKind::Serial:
        case PortKind::Parallel:
        case PortKind::None:
            break;
    }
    return nullptr;  // a kind not built yet opens nothing (OpenFailed)
}

PortDriverFactory& SystemPortDrivers() {
    static SystemDriverFactory factory;
    return factory;
}

}  // namespace glyphon
