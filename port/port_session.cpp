#include "port/port_session.h"

namespace glyphon {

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

PortSession::PortSession(PortDriverFactory& driverFactory, Clock& sessionClock)
    : drivers(driverFactory), clock(sessionClock) {}

PortSession::~PortSession() {
    Close();
}

bool PortSession::Open(const std::string& device, const std::string& settings) {
    if (isOpen.load() != 0) {
        Close();
    }
    deviceName = device;
    settingsText = settings;
    const PortKind wanted = PortKindForDevice(device);
    if (wanted == PortKind::None) {
        return false;  // "FILE" and unknown names open nothing; status stays as it was
    }
    std::unique_ptr<PortDriver> candidate = drivers.Create(wanted, clock);
    if (!candidate) {
        lastSystemError = 0;
        status = PortStatus::kOpenFailed;
        return false;
    }
    if (!candidate->Open(*this)) {
        if (status.load() != PortStatus::kBadSettings) {
            status = PortStatus::kOpenFailed;
        }
        return false;
    }
    driver = std::move(candidate);
    kind = wanted;
    isOpen = 1;
    status = PortStatus::kOk;
    return true;
}

bool PortSession::Write(const uint8_t* data, int32_t length, int32_t timeoutMs) {
    if (isOpen.load() == 0 || !driver) {
        return false;
    }
    status = PortStatus::kWriting;
    requestLength = length;
    if (length <= 0) {
        bytesWritten = 0;
        status = PortStatus::kOk;
        return true;
    }
    return driver->Write(*this, data, length, timeoutMs);
}

bool PortSession::Read(uint8_t* buffer, int32_t capacity, int32_t& received, int32_t timeoutMs) {
    if (isOpen.load() == 0 || !driver) {
        return false;
    }
    return driver->Read(*this, buffer, capacity, received, timeoutMs);
}

bool PortSession::SleepUnlessCancelled(uint32_t ms) {
    if (cancelFlag == nullptr) {
        clock.Sleep(ms);
        return true;
    }
    return glyphon::SleepUnlessCancelled(clock, *cancelFlag, ms);
}

bool PortSession::Close() {
    if (isOpen.load() == 0) {
        return true;
    }
    if (driver) {
        driver->Close(*this);
        driver.reset();
    }
    isOpen = 0;
    kind = PortKind::None;
    deviceName.clear();
    settingsText.clear();
    status = PortStatus::kNone;
    return true;
}

}  // namespace glyphon
