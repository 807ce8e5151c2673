// SPDX-License-Identifier: Apache-2.0
// The parallel kind of the port record: a printer port (or the character device or FIFO that
// GLYPHON_DEVICE_LPT<n> or the settings file names) opened for writing only. It is never read:
// a parallel printer delivers no status.
#pragma once

#include <cstdint>

#include "port/port_session.h"

namespace glyphon {

// Open takes "LPT<n>" (n from 1 to 9) to the target's device path and takes it for
// itself (a lock), non-blocking. Write never blocks in the kernel and never waits on the device
// (the printer port has no poll()): a refused write is tried again after the 10 ms piece pause
// on the session clock until one piece has moved nothing for 30000 ms (WriteFailed, ETIMEDOUT)
// or the step is cancelled (WriteFailed, ECANCELED, at once). Read fails at once.
class ParallelDriver final : public PortDriver {
  public:
    static constexpr int32_t kPieceTimeoutMs = 30000;

    ParallelDriver() = default;
    // Tests shorten the piece time-out.
    explicit ParallelDriver(int32_t pieceTimeoutMs) : pieceTimeoutMs_(pieceTimeoutMs) {}
    ~ParallelDriver() override;

    asio::awaitable<bool> Open(PortSession& port) override;
    asio::awaitable<bool> Write(PortSession& port, const uint8_t* data, int32_t length,
                                int32_t timeoutMs) override;
    asio::awaitable<bool> Read(PortSession& port, uint8_t* buffer, int32_t capacity,
                               int32_t& received, int32_t timeoutMs) override;
    asio::awaitable<void> Close(PortSession& port) override;

  private:
    void CloseDevice();

    int32_t pieceTimeoutMs_ = kPieceTimeoutMs;
    int fd_ = -1;
};

}  // namespace glyphon
