// SPDX-License-Identifier: Apache-2.0
// The parallel kind of the port record: a printer port (or the character device or FIFO that
// GLYPHON_DEVICE_LPT<n> or the settings file names) opened for writing only. It is never read:
// a parallel printer delivers no status.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "port/file_port_io.h"
#include "port/port_session.h"

namespace glyphon {

// Open takes "LPT<n>" (n from 1 to 9) to the path SystemPathForDevice gives and takes it for
// itself (a lock), non-blocking. Write never blocks in the kernel: a refused write is tried
// again after the 10 ms piece pause until one piece has moved nothing for 30000 ms on the
// clock (WriteFailed, ETIMEDOUT) or the record's owner cancels (WriteFailed, ECANCELED).
// Read fails at once.
class ParallelDriver final : public PortDriver {
  public:
    static constexpr int32_t kPieceTimeoutMs = 30000;

    explicit ParallelDriver(Clock& clock) : clock_(clock) {}
    // Tests shorten the piece time-out.
    ParallelDriver(Clock& clock, int32_t pieceTimeoutMs)
        : clock_(clock), pieceTimeoutMs_(pieceTimeoutMs) {}
    ~ParallelDriver() override;

    bool Open(PortSession& port) override;
    bool Write(PortSession& port, const uint8_t* data, int32_t length, int32_t timeoutMs) override;
    bool Read(PortSession& port, uint8_t* buffer, int32_t capacity, int32_t& received,
              int32_t timeoutMs) override;
    void Close(PortSession& port) override;

  private:
    bool FailOpen(PortSession& port, int32_t error);
    void CloseDevice();

    Clock& clock_;
    int32_t pieceTimeoutMs_ = kPieceTimeoutMs;
    int fd_ = -1;
};

}  // namespace glyphon
