// SPDX-License-Identifier: Apache-2.0
// A client of the printer simulator for end-to-end tests: the network kind's port steps, each
// run to its end in real time on a context of the client's own, as a test drives them one by
// one.
#pragma once

#include <cstdint>
#include <string>

#include <asio/io_context.hpp>

#include "port/port_session.h"
#include "protocol/frames.h"
#include "support/step_runner.h"

namespace glyphon::test {

class SimClient {
  public:
    SimClient() = default;
    ~SimClient() { Close(); }
    SimClient(const SimClient&) = delete;
    SimClient& operator=(const SimClient&) = delete;

    // Opens the network kind to "127.0.0.1,PORT".
    bool Open(const std::string& endpoint) { return RunStep(io_, port_.Open("LAN", endpoint)); }
    bool Write(const uint8_t* data, int32_t length, int32_t timeoutMs) {
        return RunStep(io_, port_.Write(data, length, timeoutMs));
    }
    bool Write(const Bytes& bytes, int32_t timeoutMs) {
        return Write(bytes.data(), static_cast<int32_t>(bytes.size()), timeoutMs);
    }
    bool Read(uint8_t* buffer, int32_t capacity, int32_t& received, int32_t timeoutMs) {
        return RunStep(io_, port_.Read(buffer, capacity, received, timeoutMs));
    }
    void Close() {
        if (port_.isOpen.load() != 0) {
            RunStep(io_, CloseStep(port_));
        }
    }
    const PortSession& port() const { return port_; }

  private:
    asio::io_context io_{1};
    PortSession port_;  // after the context: it goes first
};

}  // namespace glyphon::test
