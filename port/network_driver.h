// SPDX-License-Identifier: Apache-2.0
// The network kind of the port record: a plain TCP connection to the printer's network
// interface, over which the printer commands travel unchanged.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "port/port_session.h"

namespace glyphon {

// An endpoint text "host,port" split at its last comma. The port is the number formed by the
// leading digits after that comma (0 when there are none), low 16 bits. A text without a comma
// has an empty host and takes the port from its start.
struct NetworkEndpoint {
    std::string host;
    uint16_t port = 0;
};
NetworkEndpoint SplitNetworkEndpoint(const std::string& text);

// Open resolves the host by name first and only then as a dotted address (with a reverse
// lookup), connects within port.openLimitMs (a cancel through the record ends the connect at
// once) and sets linger on close to one second. Write hands the network
// stack whatever fits and fails with TimedOut after `timeoutMs` without progress; Read waits in
// steps of at most 500 ms and receives once. One Read and one Write may run at the same time:
// the driver keeps no per-call state of its own, only the connected socket.
class NetworkDriver final : public PortDriver {
  public:
    explicit NetworkDriver(Clock& clock) : clock_(clock) {}

    bool Open(PortSession& port) override;
    bool Write(PortSession& port, const uint8_t* data, int32_t length, int32_t timeoutMs) override;
    bool Read(PortSession& port, uint8_t* buffer, int32_t capacity, int32_t& received,
              int32_t timeoutMs) override;
    void Close(PortSession& port) override;
    Task<bool> OpenOn(PortSession& port, Waits& waits) override;
    Task<bool> WriteOn(PortSession& port, Waits& waits, const uint8_t* data, int32_t length,
                       int32_t timeoutMs) override;
    Task<bool> ReadOn(PortSession& port, Waits& waits, uint8_t* buffer, int32_t capacity,
                      int32_t& received, int32_t timeoutMs) override;
    // Close without blocking: waits through `waits` up to the linger time for what is still
    // queued to be taken, then closes without lingering, so that an event loop never stalls in
    // a close.
    Task<void> CloseOn(PortSession& port, Waits& waits) override;

    // The connected socket, -1 while closed (for tests that look at its options).
    int Socket() const { return fd_.load(); }

  private:
    Clock& clock_;
    std::atomic<int> fd_{-1};
};

}  // namespace glyphon
