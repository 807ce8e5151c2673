// SPDX-License-Identifier: Apache-2.0
// Printers that are not there, on 127.0.0.1: a port nobody listens on, a listener whose
// queue is full so that every further connect hangs, and one that only counts connections.
#pragma once

#include <cstdint>
#include <string>

namespace glyphon::test {

// "127.0.0.1,PORT" of a loopback port with nothing listening on it: a connect is refused.
// The port is held until the test program ends, so it stays dead.
std::string DeadEndpoint();

// A printer that never answers a connect: a listener that never accepts, its one queue place
// taken by a connection of its own.
class SilentListener {
  public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    bool Ready() const { return port_ != 0; }
    std::string endpoint() const { return "127.0.0.1," + std::to_string(port_); }

  private:
    int listener_ = -1;
    int filler_ = -1;
    uint16_t port_ = 0;
};

// A listener that never answers and counts the connections made to it.
class CountingListener {
  public:
    CountingListener();
    ~CountingListener();
    CountingListener(const CountingListener&) = delete;
    CountingListener& operator=(const CountingListener&) = delete;

    const std::string& endpoint() const { return endpoint_; }
    // The connections made since the last call.
    int Accepted() const;

  private:
    std::intptr_t listener_ = -1;
    std::string endpoint_;
};

}  // namespace glyphon::test
