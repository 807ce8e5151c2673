// SPDX-License-Identifier: Apache-2.0
#include "port/system_drivers.h"

#include "port/network_driver.h"
#include "port/parallel_driver.h"
#include "port/serial_driver.h"
#include "port/usb_driver.h"

namespace glyphon {

// Turns a port kind into a newly made driver that the caller owns, and offers one process-wide
// factory for doing so. The factory keeps only a reference to its USB backend, so the backend must
// outlive it.
SystemDriverFactory::SystemDriverFactory(UsbBackend& usb) : usb_(usb) {}

std::unique_ptr<PortDriver> SystemDriverFactory::Create(PortKind kind) {
    switch (kind) {
        case PortKind::Network:
            return std::make_unique<NetworkDriver>();
        case PortKind::Serial:
            return std::make_unique<SerialDriver>();
        case PortKind::Parallel:
            return std::make_unique<ParallelDriver>();
        case PortKind::Usb:
            return std::make_unique<UsbDriver>(usb_);
        case PortKind::None:
            break;
    }
    // Reached for None, as from a name with an unknown prefix; the caller must check for null.
    return nullptr;
}

PortDriverFactory& SystemPortDrivers() {
    // Built on the first call, with the default USB backend.
    static SystemDriverFactory factory;
    return factory;
}

}  // namespace glyphon
