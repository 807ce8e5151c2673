// SPDX-License-Identifier: Apache-2.0
// The serial driver's steps that are the same on every system: its writes and reads on the
// line once it is open, and its close. Opening the line is each system's own.
#include <cerrno>

#include "port/file_port_io.h"
#include "port/port_steps.h"
#include "port/serial_driver.h"
#include "port/serial_line.h"

namespace glyphon {
namespace {

bool NotOpen(PortSession& port, int32_t status) {
    port.lastSystemError = EBADF;
    port.status = status;
    return false;
}

}  // namespace

SerialDriver::SerialDriver() = default;

SerialDriver::SerialDriver(const FilePortTimeouts& timeouts)
    : timeouts_(timeouts), fixedTimeouts_(true) {}

SerialDriver::~SerialDriver() {
    CloseDevice();
}

asio::awaitable<bool> SerialDriver::Write(PortSession& port, const uint8_t* data, int32_t length,
                                          int32_t timeoutMs) {
    if (!line_) {
        port.bytesWritten = 0;
        co_return NotOpen(port, PortStatus::kWriteFailed);
    }
    asio::serial_port& device = line_->port;
    const int32_t pieceMs = timeouts_.pieceMs;
    const bool written = co_await WriteInPieces(
        port, data, length, timeoutMs, [&device, pieceMs](const uint8_t* piece, int32_t size) {
            return WritePieceWaiting(device, piece, size, pieceMs);
        });
    co_return written;
}

asio::awaitable<bool> SerialDriver::Read(PortSession& port, uint8_t* buffer, int32_t capacity,
                                         int32_t& received, int32_t timeoutMs) {
    if (!line_) {
        received = 0;
        co_return NotOpen(port, PortStatus::kReadFailed);
    }
    const bool read =
        co_await ReadFilePort(port, line_->port, timeouts_, buffer, capacity, received, timeoutMs);
    co_return read;
}

asio::awaitable<void> SerialDriver::Close(PortSession& port) {
    if (port.dropQueuedOnClose && line_ && line_->port.is_open()) {
        // Bytes still in the line's output queue would reach the printer after the close.
        DropQueuedOutput();
    }
    CloseDevice();
    co_return;
}

}  // namespace glyphon
