#include "port/network_driver.h"
#include "port/parallel_driver.h"
#include "port/port_session.h"
#include "port/serial_driver.h"

namespace glyphon {
namespace {

// The device kinds of this system. A kind not built yet opens nothing (OpenFailed).
class SystemDriverFactory final : public PortDriverFactory {
  public:
    std::unique_ptr<PortDriver> Create(PortKind kind, Clock& clock) override {
        switch (kind) {
            case PortKind::Network:
                return std::make_unique<NetworkDriver>(clock);
            case PortKind::Serial:
                return std::make_unique<SerialDriver>(clock);
            case PortKind::Parallel:
                return std::make_unique<ParallelDriver>(clock);
            case PortKind::Usb:
            case PortKind::None:
                break;
        }
        return nullptr;
    }
};

}  // namespace

PortDriverFactory& SystemPortDrivers() {
    static SystemDriverFactory factory;
    return factory;
}

}  // namespace glyphon
