// SPDX-License-Identifier: Apache-2.0
// The network kind of the port record: a plain TCP connection to the printer's network
// interface, over which the printer commands travel unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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

// Open finds the host by one rule: a numeric address at once, else a lookup by name, and when
// that fails a dotted address at the start of the text confirmed by a reverse lookup. It
// connects within port.openLimitMs; a cancel ends the lookup or the connect at once. The socket
// is set to linger a second on close.
//
// Write hands the network stack whatever fits, with a 10 ms pause after each send; a turn that
// finds no room within 50 ms pauses 50 ms. It ends only once the printer has acknowledged every
// byte (the socket's queue of unsent and unacknowledged bytes is empty), looking every 10 ms,
// and counts port.bytesWritten as what the printer has taken, never what is merely queued: so
// no more than one write's bytes are ever on their way. `timeoutMs` without progress (nothing
// handed over and nothing taken) end the write as TimedOut. No signal is raised by a peer that
// has gone away: that is WriteFailed.
//
// Read waits for bytes (up to `timeoutMs`, in whole steps of half a second beyond the first)
// and receives once; the printer closing the connection is ReadFailed with error 0.
//
// Close waits up to the linger second on the session clock for what is queued to be taken,
// then closes without lingering; with port.dropQueuedOnClose it resets the connection at once
// (linger on with no time), so nothing queued reaches the printer afterwards. One Read and one
// Write may run at the same time.
class NetworkDriver final : public PortDriver {
  public:
    NetworkDriver();
    ~NetworkDriver() override;

    asio::awaitable<bool> Open(PortSession& port) override;
    asio::awaitable<bool> Write(PortSession& port, const uint8_t* data, int32_t length,
                                int32_t timeoutMs) override;
    asio::awaitable<bool> Read(PortSession& port, uint8_t* buffer, int32_t capacity,
                               int32_t& received, int32_t timeoutMs) override;
    asio::awaitable<void> Close(PortSession& port) override;

    // The connected socket's descriptor, -1 while closed (for tests that look at its options).
    int Socket() const;

  private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace glyphon
