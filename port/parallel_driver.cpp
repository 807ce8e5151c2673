// SPDX-License-Identifier: Apache-2.0
#include "port/parallel_driver.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "port/file_port_io.h"
#include "port/numbered_device.h"

namespace glyphon {
namespace {

constexpr unsigned kPrinterPortMajor = 6;  // the character devices of the lp driver

}  // namespace

ParallelDriver::ParallelDriver() = default;

ParallelDriver::ParallelDriver(int32_t pieceTimeoutMs) : pieceTimeoutMs_(pieceTimeoutMs) {}

ParallelDriver::~ParallelDriver() {
    CloseDevice();
}

void ParallelDriver::CloseDevice() {
    if (fd_ >= 0) {
        close(fd_);  // also drops the lock
        fd_ = -1;
    }
}

asio::awaitable<bool> ParallelDriver::Open(PortSession& port) {
    CloseDevice();  // a driver opened twice holds one port
    // Non-blocking, so that a FIFO without a reader fails at once (ENXIO) instead of waiting
    // for one for ever. It stays non-blocking: a blocking write to a busy or off-line printer
    // would loop in the printer driver until a signal, out of reach of any time-out or cancel.
    fd_ = OpenNumberedDevice(port, kMaxParallelDeviceNumber, O_WRONLY);
    if (fd_ < 0) {
        co_return false;
    }
    struct stat info {};
    if (fstat(fd_, &info) == 0 && S_ISCHR(info.st_mode) &&
        major(info.st_rdev) == kPrinterPortMajor) {
        // Bounds each of the driver's own inner transfers; a failure leaves its setting.
        timeval limit{};
        limit.tv_sec = pieceTimeoutMs_ / 1000;
        limit.tv_usec = static_cast<suseconds_t>(pieceTimeoutMs_ % 1000) * 1000;
        ioctl(fd_, LPSETTIMEOUT, &limit);
    }
    co_return true;
}

asio::awaitable<bool> ParallelDriver::Write(PortSession& port, const uint8_t* data, int32_t length,
                                            int32_t timeoutMs) {
    // The printer port has no poll(): refused writes are retried after the piece pause. A FIFO
    // or adapter standing in for it goes the same way.
    const int fd = fd_;
    const int32_t pieceMs = pieceTimeoutMs_;
    const bool written = co_await WriteInPieces(
        port, data, length, timeoutMs, [fd, pieceMs](const uint8_t* piece, int32_t size) {
            return WritePieceRetrying(fd, piece, size, pieceMs);
        });
    co_return written;
}

asio::awaitable<bool> ParallelDriver::Read(PortSession& port, uint8_t*, int32_t, int32_t& received,
                                           int32_t) {
    received = 0;
    port.lastSystemError = EBADF;  // opened for writing only
    port.status = PortStatus::kReadFailed;
    co_return false;
}

asio::awaitable<void> ParallelDriver::Close(PortSession& /*port*/) {
    CloseDevice();
    co_return;
}

}  // namespace glyphon
