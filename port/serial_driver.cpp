// SPDX-License-Identifier: Apache-2.0
#include "port/serial_driver.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <asio/serial_port.hpp>
#include <asio/this_coro.hpp>

#include "port/numbered_device.h"
#include "port/serial_line.h"
#include "port/serial_settings.h"
#include "port/timed_step.h"

namespace glyphon {
namespace {

constexpr int32_t kReadTurnMs = 100;
constexpr int32_t kPieceMs = 1000;

// Takes the terminal for this program and sets the line from the settings text. Returns 0, or
// the error that ends the open (the record's openCause set where no code tells it).
int32_t SetUpLine(PortSession& port, int fd, SerialSettings& settings) {
    if (!isatty(fd)) {
        port.openCause = port.openTarget + " is not a serial port";
        return ENOTTY;
    }
    // No sharing: besides the lock, the terminal's exclusive mode refuses further opens by
    // other users outright.
    if (ioctl(fd, TIOCEXCL) != 0) {
        return errno;
    }
    const std::optional<SerialSettings> parsed = ParseSerialSettings(port.settingsText);
    if (!parsed) {
        port.openCause = "the serial settings \"" + port.settingsText +
                         "\" are not of the form BAUD,PARITY,DATA,STOP,FLOW (9600,N,8,1,0)";
        return EINVAL;
    }
    settings = *parsed;
    termios current{};
    if (tcgetattr(fd, &current) != 0) {
        return errno;
    }
    const termios line = BuildSerialLine(settings, current);
    if (tcsetattr(fd, TCSANOW, &line) != 0) {
        return errno;
    }
    // DTR and RTS held asserted (under CRTSCTS the driver moves RTS itself). A device without
    // modem lines (a pseudo-terminal, a USB gadget port) refuses the call as unknown or
    // invalid; it carries data all the same, so that is no failure.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (ioctl(fd, TIOCMBIS, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
        return errno;
    }
    return 0;
}

}  // namespace

void SerialDriver::CloseDevice() {
    if (!line_) {
        return;
    }
    if (line_->port.is_open()) {
        // Exclusive mode outlives the descriptor while another one holds the terminal open.
        ioctl(line_->port.native_handle(), TIOCNXCL);
        asio::error_code ignored;
        line_->port.close(ignored);  // also drops the lock
    }
    line_.reset();
}

asio::awaitable<bool> SerialDriver::Open(PortSession& port) {
    const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    CloseDevice();  // a driver opened twice holds one line
    // Not as the controlling terminal, and without waiting for a carrier: the descriptor stays
    // non-blocking, and every wait on it is an Asio wait raced with a timer.
    const int fd = OpenNumberedDevice(port, kMaxSerialDeviceNumber, O_RDWR);
    if (fd < 0) {
        co_return false;
    }
    line_ = std::make_unique<Line>(executor);
    asio::error_code assigned;
    line_->port.assign(fd, assigned);
    if (assigned) {
        close(fd);
        line_.reset();
        co_return FailOpen(port, assigned.value());
    }
    SerialSettings settings;
    const int32_t refused = SetUpLine(port, fd, settings);
    if (refused != 0) {
        CloseDevice();
        co_return FailOpen(port, refused);
    }
    // Neither the driver's queue sizes nor an event mask exist to be set here.
    if (!fixedTimeouts_) {
        timeouts_.readTurnMs = kReadTurnMs;
        timeouts_.pieceMs = kPieceMs;
    }
    timeouts_.gapMs = InterByteGapMs(settings.baud);

    // Let the line settle, then start clean in both directions.
    bool settled = false;
    if (!StepCancelled(cancel)) {
        settled = co_await PauseMs(kSettleMs);
    }
    if (!settled) {
        CloseDevice();
        co_return FailOpen(port, ECANCELED);
    }
    if (tcflush(fd, TCIOFLUSH) != 0) {
        const int32_t error = errno;
        CloseDevice();
        co_return FailOpen(port, error);
    }
    co_return true;
}

void SerialDriver::DropQueuedOutput() {
    tcflush(line_->port.native_handle(), TCOFLUSH);
}

}  // namespace glyphon
