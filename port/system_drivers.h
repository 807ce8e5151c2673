// The device kinds of this system, as one driver factory.
#pragma once

#include <memory>
#include <string>

#include "port/port_session.h"
#include "port/usb_backend.h"

namespace glyphon {

// Network on sockets, USB on `usb` (libusb unless a test gives another); serial and parallel as
// they are built. The USB vendor digits come from `settingsPath` (and the environment) at each
// open; an empty path reads Glyphon.ini beside the executable.
class SystemDriverFactory final : public PortDriverFactory {
  public:
    explicit SystemDriverFactory(std::string settingsPath = {},
                                 UsbBackend& usb = SystemUsbBackend());
    std::unique_ptr<PortDriver> Create(PortKind kind, Clock& clock) override;

  private:
    std::string settingsPath_;
    UsbBackend& usb_;
};

}  // namespace glyphon
