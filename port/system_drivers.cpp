#include "port/port_session.h"

namespace glyphon {
namespace {

// The device kinds of this system. A kind not built yet opens nothing (OpenFailed).
class SystemDriverFactory final : public PortDriverFactory {
  public:
    std::unique_ptr<PortDriver> Create(PortKind kind, Clock& clock) override {
        (void)clock;
        switch (kind) {
            case PortKind::Network:
            case PortKind::Serial:
            case PortKind::Parallel:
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
