// SPDX-License-Identifier: Apache-2.0
#include "port/serial_driver.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "port/numbered_device.h"
#include "port/serial_settings.h"

namespace glyphon {
namespace {

constexpr int32_t kReadTurnMs = 100;
constexpr int32_t kPieceMs = 1000;

}  // namespace

SerialDriver::~SerialDriver() {
    CloseDevice();
}

bool SerialDriver::FailOpen(PortSession& port, int32_t error) {
    CloseDevice();
    port.lastSystemError = error;
    port.status = PortStatus::kOpenFailed;
    return false;
}

void SerialDriver::CloseDevice() {
    if (fd_ >= 0) {
        // Exclusive mode outlives the descriptor while another one holds the terminal open.
        ioctl(fd_, TIOCNXCL);
        close(fd_);  // also drops the lock
        fd_ = -1;
    }
}

bool SerialDriver::Open(PortSession& port) {
    // Not as the controlling terminal, and without waiting for a carrier: the descriptor stays
    // non-blocking, and every wait on it is a poll() with a time-out.
    fd_ = OpenNumberedDevice(port, kMaxSerialDeviceNumber, O_RDWR);
    if (fd_ < 0) {
        return false;
    }
    if (!isatty(fd_)) {
        port.openCause = port.openTarget + " is not a serial port";
        return FailOpen(port, ENOTTY);
    }
    // No sharing: besides the lock, the terminal's exclusive mode refuses further opens by
    // other users outright.
    if (ioctl(fd_, TIOCEXCL) != 0) {
        return FailOpen(port, errno);
    }

    const std::optional<SerialSettings> settings = ParseSerialSettings(port.settingsText);
    if (!settings) {
        port.openCause = "the serial settings \"" + port.settingsText +
                         "\" are not of the form BAUD,PARITY,DATA,STOP,FLOW (9600,N,8,1,0)";
        return FailOpen(port, EINVAL);
    }
    termios current{};
    if (tcgetattr(fd_, &current) != 0) {
        return FailOpen(port, errno);
    }
    const termios line = BuildSerialLine(*settings, current);
    if (tcsetattr(fd_, TCSANOW, &line) != 0) {
        return FailOpen(port, errno);
    }
    // DTR and RTS held asserted (under CRTSCTS the driver moves RTS itself). A device without
    // modem lines (a pseudo-terminal, a USB gadget port) refuses the call; it carries data all
    // the same, so that is no failure.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd_, TIOCMBIS, &lines);
    // Neither the driver's queue sizes nor an event mask exist to be set here.
    if (!fixedTimeouts_) {
        timeouts_.readTurnMs = kReadTurnMs;
        timeouts_.pieceMs = kPieceMs;
    }
    timeouts_.gapMs = InterByteGapMs(settings->baud);

    // Let the line settle, then start clean in both directions.
    if (port.Cancelled() || !port.SleepUnlessCancelled(kSettleMs)) {
        return FailOpen(port, ECANCELED);
    }
    if (tcflush(fd_, TCIOFLUSH) != 0) {
        return FailOpen(port, errno);
    }
    return true;
}

bool SerialDriver::Write(PortSession& port, const uint8_t* data, int32_t length,
                         int32_t timeoutMs) {
    return WriteFilePort(port, clock_, fd_, PieceWriteMode::Poll, timeouts_, data, length,
                         timeoutMs);
}

bool SerialDriver::Read(PortSession& port, uint8_t* buffer, int32_t capacity, int32_t& received,
                        int32_t timeoutMs) {
    return ReadFilePort(port, clock_, fd_, timeouts_, buffer, capacity, received, timeoutMs);
}

void SerialDriver::Close(PortSession&) {
    CloseDevice();
}

}  // namespace glyphon
