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

#include "port/numbered_device.h"

namespace glyphon {
namespace {

constexpr unsigned kPrinterPortMajor = 6;  // the character devices of the lp driver

}  // namespace

ParallelDriver::~ParallelDriver() {
    CloseDevice();
}

bool ParallelDriver::FailOpen(PortSession& port, int32_t error) {
    CloseDevice();
    port.lastSystemError = error;
    port.status = PortStatus::kOpenFailed;
    return false;
}

void ParallelDriver::CloseDevice() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

bool ParallelDriver::Open(PortSession& port) {
    // Non-blocking, so that a FIFO without a reader fails at once (ENXIO) instead of waiting
    // for one for ever. It stays non-blocking: a blocking write to a busy or off-line printer
    // would loop in the printer driver until a signal, out of reach of any time-out or cancel.
    fd_ = OpenNumberedDevice(port, kMaxParallelDeviceNumber, O_WRONLY);
    if (fd_ < 0) {
        return false;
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
    return true;
}

bool ParallelDriver::Write(PortSession& port, const uint8_t* data, int32_t length,
                           int32_t timeoutMs) {
    FilePortTimeouts timeouts;
    timeouts.pieceMs = pieceTimeoutMs_;
    // The printer port has no poll(): refused writes are retried after the piece pause. A FIFO
    // or adapter standing in for it goes the same way.
    return WriteFilePort(port, clock_, fd_, PieceWriteMode::Retry, timeouts, data, length,
                         timeoutMs);
}

bool ParallelDriver::Read(PortSession& port, uint8_t*, int32_t, int32_t& received, int32_t) {
    received = 0;
    port.lastSystemError = EBADF;  // opened for writing only
    port.status = PortStatus::kReadFailed;
    return false;
}

void ParallelDriver::Close(PortSession&) {
    CloseDevice();
}

}  // namespace glyphon
