#include "sim/sim_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/frames.h"
#include "sim/sim_output.h"

namespace glyphon::sim {
namespace {

volatile std::sig_atomic_t gStopRequested = 0;

void OnStopSignal(int) {
    gStopRequested = 1;
}

using SteadyClock = std::chrono::steady_clock;

// The longest sleep of a loop: the printers' quiet timers (200 ms, 1 s) are looked at this often.
constexpr int kPollMs = 50;
constexpr uint32_t kReplyWriteLimitMs = 1000;
constexpr auto kSplitPause = std::chrono::milliseconds(30);
constexpr auto kOnceLinger = std::chrono::seconds(5);  // after the last reply with --once
constexpr int kStalledReceiveBuffer = 4096;            // so a client that writes on soon blocks
// A connection that has sent nothing for this long gives way to one that has something to say,
// and is dropped once another connection has the printer.
constexpr uint32_t kYieldWhenIdleMs = 1000;
// Connections one printer holds open at once; more wait in the listen queue, and an idle one
// is dropped to make room for them.
constexpr std::size_t kMaxConnections = 64;
constexpr std::size_t kReadChunk = 64 * 1024;

uint32_t MsBetween(SteadyClock::time_point since, SteadyClock::time_point now) {
    if (now <= since) {
        return 0;
    }
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

std::string AddressText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// Bytes a client has sent that nobody has read yet.
int PendingBytes(int fd) {
    int count = 0;
    return ioctl(fd, FIONREAD, &count) == 0 ? count : 0;
}

struct Connection {
    int fd = -1;
    int number = 0;
    SteadyClock::time_point lastByte;  // or when it was accepted
    Bytes out;                         // reply bytes not sent yet
    SteadyClock::time_point outDue;    // ... and when they may go
    short revents = 0;                 // of the last poll
};

// One printer: its listening socket, every connection it holds, and the printer model that
// serves one of them at a time. It never blocks: a loop polls the descriptors of many printers
// and lets each act on its own.
class SimServer {
  public:
    // Listens on `port`; stores accepted files into --store.
    SimServer(const SimOptions& options, int port)
        : options_(options),
          printer_(options.printer),
          port_(port),
          storeDir_(options.storeDir),
          idleLimitMs_(static_cast<uint32_t>(options.idleLimitSeconds) * 1000) {
        printer_.SetStore([this](int32_t number, const std::vector<uint8_t>& payload) {
            return StorePayloadIn(storeDir_, prefix_, number, payload);
        });
    }
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;
    ~SimServer() {
        for (Connection& c : connections_) {
            close(c.fd);
        }
        if (listenFd_ >= 0) {
            close(listenFd_);
        }
    }

    int port() const { return port_; }

    // One printer of several: `prefix` starts each of its event lines, and it stores accepted
    // files into `storeDir` (none when empty).
    void Name(std::string prefix, std::string storeDir) {
        prefix_ = std::move(prefix);
        storeDir_ = std::move(storeDir);
    }

    // Binds and prints the "listening" line; false (with a message on stderr) when it cannot.
    bool Listen() {
        listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
        if (listenFd_ < 0) {
            std::cerr << "glyphon-printer-sim: socket: " << std::strerror(errno) << '\n';
            return false;
        }
        const int on = 1;
        setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (options_.printer.stopReadingAfter >= 0) {
            // Accepted sockets inherit it: a client then meets a full window soon after the
            // simulator stops reading, and not only after megabytes.
            setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &kStalledReceiveBuffer,
                       sizeof kStalledReceiveBuffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never any other interface
        address.sin_port = htons(static_cast<uint16_t>(port_));
        if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listenFd_, 64) != 0) {
            std::cerr << "glyphon-printer-sim: cannot listen on 127.0.0.1:" << port_ << ": "
                      << std::strerror(errno) << '\n';
            return false;
        }
        socklen_t size = sizeof address;
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        Log("glyphon-printer-sim listening on 127.0.0.1:" + std::to_string(port_));
        return true;
    }

    // True once it is done with --once (its download cycle ended and its connections closed).
    bool Finished() const { return finished_; }

    // Adds the descriptors to wait on to `entries`; lowers `timeoutMs` to when a reply is due.
    void Collect(std::vector<pollfd>& entries, SteadyClock::time_point now, int& timeoutMs) {
        first_ = entries.size();
        listenPolled_ = !cycleEnded_ && (connections_.size() < kMaxConnections ||
                                         LongestIdle(now) != nullptr);
        if (listenPolled_) {
            entries.push_back({listenFd_, POLLIN, 0});
        }
        // A connection waiting its turn is read only when it can have the printer; otherwise
        // its data would wake the loop again and again.
        const bool yielding = CanYield(now);
        for (const Connection& c : connections_) {
            short events = POLLRDHUP;
            if (c.number == active_ ? printer_.ReadAllowance() > 0 : yielding) {
                events |= POLLIN;
            }
            if (!c.out.empty()) {
                const uint32_t wait = c.outDue > now ? MsBetween(now, c.outDue) + 1 : 0;
                if (wait == 0) {
                    events |= POLLOUT;
                }
                timeoutMs = std::min(timeoutMs, static_cast<int>(wait));
            }
            entries.push_back({c.fd, events, 0});
        }
    }

    // Acts on what the poll found in this printer's entries, then on the time that has passed.
    void Service(const std::vector<pollfd>& entries, SteadyClock::time_point now,
                 std::vector<uint8_t>& buffer) {
        std::size_t k = first_;
        const bool acceptReady = listenPolled_ && (entries[k++].revents & POLLIN) != 0;
        for (Connection& c : connections_) {
            c.revents = entries[k++].revents;
        }
        for (Connection& c : connections_) {
            if (!c.out.empty() && c.outDue <= now) {
                Flush(c, now);
            }
        }
        ServeActive(now, buffer);
        int next = 0;
        if (active_ == 0 || !HasInput(Find(active_))) {
            next = NextWithInput(now);
        }
        if (next != 0) {
            GiveTo(next, now);
        }
        DropClosedAndIdle(now, next);
        if (acceptReady) {
            AcceptWaiting(now);
        }
        if (options_.once && cycleEnded_) {
            EndAfterCycle(now);
        }
    }

  private:
    void Event(const std::string& line) { Log(prefix_ + line); }

    Connection* Find(int number) {
        for (Connection& c : connections_) {
            if (c.number == number) {
                return &c;
            }
        }
        return nullptr;
    }

    static bool HasInput(const Connection* c) { return c != nullptr && (c->revents & POLLIN); }

    // The printer may turn to another connection: it serves none, its connection is between
    // commands, has gone quiet for a while, or is no longer read.
    bool CanYield(SteadyClock::time_point now) {
        const Connection* active = Find(active_);
        return active == nullptr || printer_.BetweenCommands() ||
               printer_.ReadAllowance() == 0 ||
               MsBetween(active->lastByte, now) >= kYieldWhenIdleMs;
    }

    // The first other connection, in the order they came, that has something to say and may
    // have the printer now; 0 for none.
    int NextWithInput(SteadyClock::time_point now) {
        if (!CanYield(now)) {
            return 0;
        }
        for (const Connection& c : connections_) {
            if (c.number != active_ && HasInput(&c)) {
                return c.number;
            }
        }
        return 0;
    }

    // The idle connection not being served that has been quiet longest, if one has been quiet
    // for kYieldWhenIdleMs; none otherwise.
    Connection* LongestIdle(SteadyClock::time_point now) {
        Connection* longest = nullptr;
        for (Connection& c : connections_) {
            if (c.number != active_ && MsBetween(c.lastByte, now) >= kYieldWhenIdleMs &&
                (longest == nullptr || c.lastByte < longest->lastByte)) {
                longest = &c;
            }
        }
        return longest;
    }

    void ServeActive(SteadyClock::time_point now, std::vector<uint8_t>& buffer) {
        Connection* c = Find(active_);
        if (c == nullptr) {
            return;
        }
        SimActions actions;
        if ((c->revents & POLLIN) != 0) {
            const std::size_t allowance = printer_.ReadAllowance();
            const ssize_t n =
                recv(c->fd, buffer.data(), std::min(buffer.size(), allowance), MSG_DONTWAIT);
            if (n > 0) {
                c->lastByte = now;
                servedAt_ = now;
                printer_.Feed(buffer.data(), static_cast<std::size_t>(n), actions);
                if (!Perform(c, actions, now)) {
                    Close(c->number, "closed by the printer");
                }
                return;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                return;
            }
            Close(c->number, n < 0 ? std::string("ended: ") + std::strerror(errno)
                                   : std::string("closed by the client"));
            return;
        }
        if ((c->revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            Close(c->number, "closed by the client");
            return;
        }
        printer_.Quiet(MsBetween(c->lastByte, now), actions);
        if (!Perform(c, actions, now)) {
            Close(c->number, "closed by the printer");
        }
    }

    // Hands the printer to `next`. The connection it served keeps waiting when it was between
    // commands and spoke lately; one in the middle of something, stalled or long quiet is
    // dropped, since what it had begun is lost anyway.
    void GiveTo(int next, SteadyClock::time_point now) {
        if (Connection* previous = Find(active_)) {
            const bool keep = printer_.BetweenCommands() &&
                              MsBetween(previous->lastByte, now) < kYieldWhenIdleMs;
            if (!keep) {
                Close(previous->number, "dropped for a new client");
            } else {
                SimActions actions;
                printer_.ConnectionClosed(actions);
                Perform(nullptr, actions, now);
            }
        }
        active_ = next;
        printer_.ConnectionOpened();
    }

    void DropClosedAndIdle(SteadyClock::time_point now, int next) {
        std::vector<std::pair<int, std::string>> ending;
        for (const Connection& c : connections_) {
            const uint32_t idleMs = MsBetween(c.lastByte, now);
            if (c.number == active_) {
                // While the printer has stopped reading, the connection stays open as that
                // behaviour promises.
                if (printer_.ReadAllowance() > 0 && idleMs >= idleLimitMs_) {
                    ending.emplace_back(c.number, IdleText());
                }
                continue;
            }
            if (c.number != next && (c.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 &&
                (c.revents & POLLIN) == 0) {
                ending.emplace_back(c.number, "closed by the client");
            } else if (idleMs >= idleLimitMs_) {
                ending.emplace_back(c.number, IdleText());
            } else if (servedAt_ > c.lastByte && idleMs >= kYieldWhenIdleMs &&
                       PendingBytes(c.fd) == 0) {
                // Another client has had the printer since, and this one has nothing to say.
                ending.emplace_back(c.number, "dropped for a new client");
            }
        }
        for (const auto& [number, why] : ending) {
            Close(number, why);
        }
    }

    std::string IdleText() const {
        return "dropped after " + std::to_string(options_.idleLimitSeconds) + " s idle";
    }

    void AcceptWaiting(SteadyClock::time_point now) {
        while (true) {
            if (connections_.size() >= kMaxConnections) {
                Connection* idle = LongestIdle(now);
                if (idle == nullptr) {
                    return;
                }
                Close(idle->number, "dropped for a new client");
            }
            sockaddr_in peer{};
            socklen_t size = sizeof peer;
            const int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &size,
                                   SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                return;
            }
            Connection c;
            c.fd = fd;
            c.number = ++count_;
            c.lastByte = now;
            connections_.push_back(std::move(c));
            Event("connection " + std::to_string(count_) + " opened from " + AddressText(peer));
        }
    }

    void EndAfterCycle(SteadyClock::time_point now) {
        if (cycleEndedAt_ == SteadyClock::time_point{}) {
            cycleEndedAt_ = now;
        }
        if (!connections_.empty() && now - cycleEndedAt_ > kOnceLinger) {
            while (!connections_.empty()) {
                Close(connections_.front().number, "closed after the download");
            }
        }
        finished_ = connections_.empty();
    }

    void Close(int number, const std::string& why) {
        const auto it = std::find_if(connections_.begin(), connections_.end(),
                                     [number](const Connection& c) { return c.number == number; });
        if (it == connections_.end()) {
            return;
        }
        if (!it->out.empty()) {
            Event("reply not delivered");
        }
        close(it->fd);
        connections_.erase(it);
        if (number == active_) {
            active_ = 0;
            SimActions actions;
            printer_.ConnectionClosed(actions);
            Perform(nullptr, actions, SteadyClock::now());
        }
        Event("connection " + std::to_string(number) + " " + why);
    }

    // Carries out the model's actions for connection `c` (none: it has gone); false when the
    // connection is to be closed.
    bool Perform(Connection* c, SimActions& actions, SteadyClock::time_point now) {
        bool keepOpen = true;
        for (SimAction& action : actions) {
            switch (action.kind) {
                case SimAction::Kind::Log:
                    Event(action.text);
                    break;
                case SimAction::Kind::Reply:
                    if (c != nullptr && keepOpen) {
                        SendReply(*c, action.status, action.type, now);
                    }
                    break;
                case SimAction::Kind::SavePayload:
                    StorePayloadIn(storeDir_, prefix_, action.number, action.payload);
                    break;
                case SimAction::Kind::CloseConnection:
                    keepOpen = false;
                    break;
                case SimAction::Kind::StopReading:
                    break;
                case SimAction::Kind::CycleEnded:
                    cycleEnded_ = true;
                    break;
            }
        }
        actions.clear();
        return keepOpen;
    }

    void SendReply(Connection& c, int32_t status, char type, SteadyClock::time_point now) {
        const Bytes reply = ReplyBytes(options_, status, type);
        if (!c.out.empty()) {
            c.out.insert(c.out.end(), reply.begin(), reply.end());  // after what waits
            return;
        }
        std::size_t nowPart = reply.size();
        if (options_.splitReplies) {
            nowPart = reply.size() / 2;  // the rest 30 ms later
        }
        c.out.assign(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(nowPart));
        c.outDue = now;
        Flush(c, now);
        if (nowPart < reply.size()) {
            c.out.insert(c.out.end(), reply.begin() + static_cast<std::ptrdiff_t>(nowPart),
                         reply.end());
            if (c.out.size() == reply.size() - nowPart) {
                c.outDue = now + kSplitPause;
            }
        }
    }

    // Sends what may go now without waiting; what the socket does not take waits for room, up
    // to kReplyWriteLimitMs, and is given up then.
    void Flush(Connection& c, SteadyClock::time_point now) {
        while (!c.out.empty()) {
            const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                c.out.erase(c.out.begin(), c.out.begin() + n);
                c.outDue = now;
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN && MsBetween(c.outDue, now) < kReplyWriteLimitMs) {
                return;
            }
            c.out.clear();
            Event("reply not delivered");
            return;
        }
    }

    const SimOptions& options_;
    SimPrinter printer_;
    int port_ = 0;
    std::string prefix_;
    std::string storeDir_;
    int listenFd_ = -1;
    std::vector<Connection> connections_;
    int active_ = 0;  // number of the connection the printer serves; 0 for none
    int count_ = 0;   // connections accepted so far
    bool cycleEnded_ = false;
    SteadyClock::time_point cycleEndedAt_{};
    SteadyClock::time_point servedAt_{};  // when the printer last took bytes from anyone
    bool finished_ = false;
    uint32_t idleLimitMs_;
    std::size_t first_ = 0;  // this printer's first entry in the loop's poll set
    bool listenPolled_ = false;
};

// Serves `servers` on the calling thread until a stop signal (or, with --once, until each has
// finished).
void RunLoop(const std::vector<SimServer*>& servers) {
    std::vector<pollfd> entries;
    std::vector<uint8_t> buffer(kReadChunk);
    while (gStopRequested == 0) {
        const bool allFinished = std::all_of(servers.begin(), servers.end(),
                                             [](const SimServer* s) { return s->Finished(); });
        if (allFinished) {
            return;
        }
        entries.clear();
        int timeoutMs = kPollMs;
        auto now = SteadyClock::now();
        for (SimServer* server : servers) {
            server->Collect(entries, now, timeoutMs);
        }
        const int ready = poll(entries.data(), entries.size(), timeoutMs);
        if (ready < 0 && errno != EINTR) {
            std::cerr << "glyphon-printer-sim: poll: " << std::strerror(errno) << '\n';
            return;
        }
        if (ready < 0) {
            continue;
        }
        now = SteadyClock::now();
        for (SimServer* server : servers) {
            server->Service(entries, now, buffer);
        }
    }
}

}  // namespace

void InstallStopSignals() {
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = 0;  // no restart: a blocking call returns and the loop looks at the flag
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

bool SimStopRequested() {
    return gStopRequested != 0;
}

int RunSimServer(const SimOptions& options) {
    const int count = std::max(options.printers, 1);
    std::vector<std::unique_ptr<SimServer>> servers;
    for (int i = 0; i < count; ++i) {
        const int port = options.port == 0 ? 0 : options.port + i;
        servers.push_back(std::make_unique<SimServer>(options, port));
        if (!servers.back()->Listen()) {
            return 1;
        }
    }
    if (count > 1) {
        // The printers of a site: their lines name their port, and each stores into a folder
        // of its own, named by its port.
        for (auto& server : servers) {
            const std::string name = std::to_string(server->port());
            std::string store;
            if (!options.storeDir.empty()) {
                store = options.storeDir + "/" + name;
                if (mkdir(store.c_str(), 0755) != 0 && errno != EEXIST) {
                    std::cerr << "glyphon-printer-sim: cannot create " << store << ": "
                              << std::strerror(errno) << '\n';
                    return 1;
                }
            }
            server->Name("[" + name + "] ", store);
        }
    }
    // A few loops share the printers, one per processor: a thousand printers cost a handful of
    // threads, and each printer is served by one loop only.
    const auto loops = static_cast<std::size_t>(
        std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, count));
    std::vector<std::vector<SimServer*>> shares(loops);
    for (std::size_t i = 0; i < servers.size(); ++i) {
        shares[i % loops].push_back(servers[i].get());
    }
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < loops; ++i) {
        threads.emplace_back([&shares, i] { RunLoop(shares[i]); });
    }
    RunLoop(shares[0]);
    for (std::thread& thread : threads) {
        thread.join();
    }
    Log("glyphon-printer-sim stopped");
    return 0;
}

}  // namespace glyphon::sim
