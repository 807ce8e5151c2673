// SPDX-License-Identifier: Apache-2.0
// The serial kind of the port record: a terminal device (a serial port, a USB serial adapter,
// a pseudo-terminal) opened for reading and writing and set up from the serial settings text.
#pragma once

#include <cstdint>
#include <memory>

#include "port/file_port_io.h"
#include "port/port_session.h"

namespace glyphon {

// Open takes "COM<n>" (n from 1 to 256) to the target's device path, takes the
// device for itself (exclusive mode and a lock, so a second program or record fails to open
// it), sets the line from the settings text, holds DTR and RTS asserted where the device has
// modem lines, lets the line settle for 300 ms on the session clock (a cancel ends the open
// there at once) and discards whatever was pending. No step of the open waits for the device
// itself. One read turn lasts about 100 ms; one write piece gives up after 1000 ms. One Read
// and one Write may run at the same time.
class SerialDriver final : public PortDriver {
  public:
    static constexpr int64_t kSettleMs = 300;

    SerialDriver();
    // Tests shorten the device time-outs; the gap between bytes still follows the baud rate.
    explicit SerialDriver(const FilePortTimeouts& timeouts);
    ~SerialDriver() override;

    asio::awaitable<bool> Open(PortSession& port) override;
    asio::awaitable<bool> Write(PortSession& port, const uint8_t* data, int32_t length,
                                int32_t timeoutMs) override;
    asio::awaitable<bool> Read(PortSession& port, uint8_t* buffer, int32_t capacity,
                               int32_t& received, int32_t timeoutMs) override;
    asio::awaitable<void> Close(PortSession& port) override;

  private:
    struct Line;  // the serial port on the device's descriptor (serial_line.h)
    void CloseDevice();
    // Empties the line's output queue, so that nothing queued reaches the printer after the
    // close; the system's own call.
    void DropQueuedOutput();

    std::unique_ptr<Line> line_;
    FilePortTimeouts timeouts_{};
    bool fixedTimeouts_ = false;
};

}  // namespace glyphon
