// SPDX-License-Identifier: Apache-2.0
#include "port/system_drivers.h"

#include "port/network_driver.h"
#include "port/parallel_driver.h"
#include "port/serial_driver.h"
#include "port/usb_driver.h"

namespace glyphon {

SystemDriverFactory::SystemDriverFactory(UsbBackend& usb) : usb_(usb) {}

std::unique_ptr<PortDriver> SystemDriverFactory::Create(PortKind kind, Clock& clock) {
    switch (kind) {
        case PortKind::Network:
            return std::make_unique<NetworkDriver>(clock);
        case PortKind::Serial:
            return std::make_unique<SerialDriver>(clock);
        case PortKind::Parallel:
            return std::make_unique<ParallelDriver>(clock);
        case PortKind::Usb:
            return std::make_unique<UsbDriver>(usb_, clock);
        case PortKind::None:
            break;
    }
    return nullptr;
}

PortDriverFactory& SystemPortDrivers() {
    static SystemDriverFactory factory;
    return factory;
}

}  // namespace glyphon
