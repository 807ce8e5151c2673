// SPDX-License-Identifier: Apache-2.0
// Runs the built printer simulator as a child process for end-to-end tests over loopback.
//
//   SimProcess sim({"--unit", "64", "--store", dir});
//   ASSERT_TRUE(sim.Started()) << sim.Output();
//   port.Open("LAN", sim.endpoint());   // "127.0.0.1,PORT"
//
// The simulator listens on a free port of 127.0.0.1 (the helper adds "--port 0"); the port is
// taken from the first line it prints. With "--serial" it serves a pseudo-terminal instead,
// whose path linePath() gives. The destructor stops and reaps it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace glyphon::test {

class SimProcess {
  public:
    explicit SimProcess(std::vector<std::string> options = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // True once the simulator has said where it listens.
    bool Started() const { return port_ != 0 || !linePath_.empty(); }
    uint16_t port() const { return port_; }
    // The endpoint text of the network kind: "127.0.0.1,PORT".
    std::string endpoint() const;
    // With --printers N: the endpoints of all N printers, in the order the simulator printed
    // them; waits up to `timeoutMs` for the N "listening" lines. Fewer when they did not come.
    std::vector<std::string> Endpoints(std::size_t count, int timeoutMs = 5000) const;
    // With --serial: the pseudo-terminal the program opens as its serial port.
    const std::string& linePath() const { return linePath_; }

    // Asks the simulator to end (SIGTERM; on Windows it is ended), kills it if it has not ended
    // within a few seconds, and reaps it. Returns its exit status as the system gives it
    // (waitpid's on POSIX, the exit code on Windows); harmless to call twice.
    int Stop();
    // Waits up to `timeoutMs` for the simulator to end by itself (after --once); true if it did.
    bool WaitForExit(int timeoutMs);

    // Everything the simulator has printed on stdout so far.
    std::string Output() const;
    // Waits up to `timeoutMs` until the output holds `text`.
    bool WaitForOutput(const std::string& text, int timeoutMs) const;

  private:
    std::unique_ptr<ChildProcess> child_;
    uint16_t port_ = 0;
    std::string linePath_;
};

}  // namespace glyphon::test
