// SPDX-License-Identifier: Apache-2.0
// One simulated network printer: its listening socket on 127.0.0.1, the connections it holds
// and the printer model that serves one of them at a time, all as coroutines on one executor.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "sim/folder_store.h"
#include "sim/sim_options.h"
#include "sim/sim_printer.h"

namespace glyphon::sim {

// The printer takes every connection at once (up to kMaxConnections) and serves one: the one it
// serves keeps it while it is inside a command or the data; between commands, or once it has
// been quiet for a second, a connection that has something to say takes the printer. A
// connection quiet for a second is dropped once another client has had the printer, and any
// is dropped after the idle limit. Everything runs on the executor given at construction; the
// object is used from that executor only once Start() has been called.
class NetworkPrinter {
  public:
    using Clock = std::chrono::steady_clock;

    // Listens on `port` (0: a free one); stores accepted files into --store.
    NetworkPrinter(const asio::any_io_executor& executor, const SimOptions& options, int port);
    NetworkPrinter(const NetworkPrinter&) = delete;
    NetworkPrinter& operator=(const NetworkPrinter&) = delete;
    ~NetworkPrinter();

    int port() const { return port_; }

    // One printer of several: `prefix` starts each of its event lines, and it stores accepted
    // files into `storeDir` (none when empty).
    void Name(std::string prefix, std::string storeDir);

    // Binds and prints the "listening" line; false (with a message on stderr) when it cannot.
    bool Listen();

    // Begins serving. With --once, `finished` is called on the printer's executor once its
    // download cycle has ended and its connections have closed.
    void Start(std::function<void()> finished);

    // Closes the listening socket and every connection without a line: the simulator stops.
    // Called once the executor runs no more of the printer's work.
    void Shutdown();

  private:
    struct Connection;
    using ConnectionPtr = std::shared_ptr<Connection>;
    enum class Woke { Readable, Time };

    void Event(const std::string& line) const;
    void Spawn(asio::awaitable<void> work);

    // The coroutines: accepting, serving one connection, delivering its replies, --once's end.
    asio::awaitable<void> AcceptClients();
    bool AcceptWaiting(Clock::time_point now);
    // Serves a client just accepted.
    void Adopt(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer,
               Clock::time_point now);
    asio::awaitable<void> Serve(ConnectionPtr c);
    asio::awaitable<void> TakeTurn(const ConnectionPtr& c);
    asio::awaitable<void> AwaitTurn(const ConnectionPtr& c);
    asio::awaitable<void> Deliver(ConnectionPtr c);
    asio::awaitable<void> FinishAfterCycle();

    // Waits until `deadline` passes, the printer nudges the connection, or (with `readable`)
    // its socket has something to read.
    asio::awaitable<Woke> Wait(Connection& c, bool readable, Clock::time_point deadline);
    // Ends the connection's wait once its deadline has passed.
    asio::awaitable<void> Watch(ConnectionPtr c);
    asio::awaitable<void> Sleep(asio::steady_timer& timer, Clock::time_point deadline);

    // The turn of the connection the printer serves.
    void ReadChunks(const ConnectionPtr& c, Clock::time_point now);
    // With --read-rate during data: the bytes the printer may still take in this step of its
    // pace (a new step begins once the last has passed); SIZE_MAX otherwise.
    std::size_t PaceAllowance(Clock::time_point now);
    void OnQuiet(const ConnectionPtr& c, Clock::time_point now);
    Clock::time_point QuietDeadline(const Connection& c, Clock::time_point now) const;

    // Who has the printer.
    Connection* Find(int number) const;
    Connection* Active() const { return Find(active_); }
    bool CanYield(Clock::time_point now) const;
    void TryHandOver(Clock::time_point now);
    void GiveTo(const ConnectionPtr& next, Clock::time_point now);

    // The connections waiting their turn.
    bool DropIfDue(Connection& c, Clock::time_point now);
    void ReviewWaiting(Clock::time_point now);
    Clock::time_point IdleDeadline(const Connection& c, Clock::time_point now) const;
    Connection* LongestIdle(Clock::time_point now) const;
    Clock::time_point NextIdleAt(Clock::time_point now) const;
    std::string IdleText() const;

    void Close(int number, const std::string& why);
    void Changed();

    // The model's actions for connection `c` (none: it has gone); false to close it.
    bool Perform(const ConnectionPtr& c, SimActions& actions, Clock::time_point now);
    void SendReply(const ConnectionPtr& c, int32_t status, char type, Clock::time_point now);
    void SendNow(Connection& c, Clock::time_point now);

    asio::any_io_executor executor_;
    const SimOptions& options_;
    FolderStore store_;
    SimPrinter printer_;
    int port_ = 0;
    std::string prefix_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer acceptWake_;           // a full printer waits on it for room
    asio::steady_timer lingerWake_;           // --once waits on it for the last connections to go
    std::vector<ConnectionPtr> connections_;  // in the order they came
    int active_ = 0;                          // number of the connection served; 0 for none
    int count_ = 0;                           // connections accepted so far
    bool cycleEnded_ = false;
    bool stopped_ = false;
    Clock::time_point servedAt_{};     // when the printer last took bytes from anyone
    Clock::time_point paceStepEnd_{};  // --read-rate: when the current step of the pace ends
    std::size_t paceLeft_ = 0;         // --read-rate: bytes still allowed in this step
    std::chrono::milliseconds idleLimit_;
    std::function<void()> finished_;
};

}  // namespace glyphon::sim
