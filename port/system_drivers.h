// SPDX-License-Identifier: Apache-2.0
// The device kinds of this system, as one driver factory.
#pragma once

#include <memory>

#include "port/port_session.h"
#include "port/usb_backend.h"

namespace glyphon {

// Network on sockets, serial on a serial port, parallel on a write-only device file, USB on `usb`
// (libusb unless a test gives another).
class SystemDriverFactory final : public PortDriverFactory {
  public:
    explicit SystemDriverFactory(UsbBackend& usb = SystemUsbBackend());
    std::unique_ptr<PortDriver> Create(PortKind kind) override;

  private:
    UsbBackend& usb_;
};

}  // namespace glyphon
