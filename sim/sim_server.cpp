// SPDX-License-Identifier: Apache-2.0
#include "sim/sim_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>  // the event bits, which epoll shares
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "sim/folder_store.h"
#include "sim/sim_output.h"

namespace glyphon::sim {
namespace {

// Set by the signal handler, read by every serving thread: a lock-free atomic is safe in both.
std::atomic<int> gStopRequested{0};
static_assert(std::atomic<int>::is_always_lock_free);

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
constexpr int kChunksPerTurn = 2;
constexpr int kPrintersPerLoop = 64;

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
    uint32_t revents = 0;              // what the last wait found
    uint32_t watched = 0;              // the events the loop waits for; 0 before the first
};

// The descriptors of the printers one loop serves, in one epoll set: a wake costs what is ready,
// not a look at every descriptor of a thousand printers.
class SimServer;
struct LoopSet {
    int epollFd = -1;
    std::vector<SimServer*> owners;  // by descriptor

    void Watch(int fd, uint32_t events, uint32_t& watched, SimServer* owner) {
        if (events == watched) {
            return;
        }
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        epoll_ctl(epollFd, watched == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event);
        watched = events;
        if (owners.size() <= static_cast<std::size_t>(fd)) {
            owners.resize(static_cast<std::size_t>(fd) + 1, nullptr);
        }
        owners[static_cast<std::size_t>(fd)] = owner;
    }
    void Forget(int fd) {
        epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
        if (static_cast<std::size_t>(fd) < owners.size()) {
            owners[static_cast<std::size_t>(fd)] = nullptr;
        }
    }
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
          idleLimitMs_(static_cast<uint32_t>(options.idleLimitSeconds) * 1000) {
        store_.Place(options.storeDir, "");
        printer_.SetSink(&store_);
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
        store_.Place(std::move(storeDir), prefix_);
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

    // Joins a loop: from now on its descriptors are waited for in `set`.
    void Attach(LoopSet* set) { set_ = set; }

    // What the loop found ready on one of this printer's descriptors.
    void Mark(int fd, uint32_t events) {
        if (fd == listenFd_) {
            listenReady_ = (events & POLLIN) != 0;
            return;
        }
        for (Connection& c : connections_) {
            if (c.fd == fd) {
                c.revents = events;
            }
        }
    }

    // Acts on what the loop found ready, then on the time that has passed, and says which
    // descriptors to wait for next.
    void Service(SteadyClock::time_point now, std::vector<uint8_t>& buffer) {
        const bool acceptReady = listenReady_;
        listenReady_ = false;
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
        for (Connection& c : connections_) {
            c.revents = 0;
        }
        WatchWhatMatters(now);
    }

  private:
    void Event(const std::string& line) { Log(prefix_ + line); }

    void WatchWhatMatters(SteadyClock::time_point now) {
        const bool listening =
            !(options_.once && cycleEnded_) &&
            (connections_.size() < kMaxConnections || LongestIdle(now) != nullptr);
        set_->Watch(listenFd_, listening ? POLLIN : POLLRDHUP, listenWatched_, this);
        // A connection waiting its turn is read only when it can have the printer; otherwise
        // its data would wake the loop again and again.
        const bool yielding = CanYield(now);
        for (Connection& c : connections_) {
            uint32_t events = POLLRDHUP;
            if (c.number == active_ ? printer_.ReadAllowance() > 0 : yielding) {
                events |= POLLIN;
            }
            if (!c.out.empty() && c.outDue <= now) {
                events |= POLLOUT;
            }
            set_->Watch(c.fd, events, c.watched, this);
        }
    }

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
        return active == nullptr || printer_.BetweenCommands() || printer_.ReadAllowance() == 0 ||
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
            // A few chunks a turn at most: the printers of a loop that take data must never
            // keep another printer's command waiting long.
            for (int chunk = 0; chunk < kChunksPerTurn; ++chunk) {
                const std::size_t wanted = std::min(buffer.size(), printer_.ReadAllowance());
                if (wanted == 0) {
                    return;
                }
                const ssize_t n = recv(c->fd, buffer.data(), wanted, MSG_DONTWAIT);
                if (n > 0) {
                    c->lastByte = now;
                    servedAt_ = now;
                    printer_.Feed(buffer.data(), static_cast<std::size_t>(n), actions);
                    if (!Perform(c, actions, now)) {
                        Close(c->number, "closed by the printer");
                        return;
                    }
                    if (static_cast<std::size_t>(n) < wanted) {
                        return;
                    }
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    return;
                }
                Close(c->number, n < 0 ? std::string("ended: ") + std::strerror(errno)
                                       : std::string("closed by the client"));
                return;
            }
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
            const bool keep =
                printer_.BetweenCommands() && MsBetween(previous->lastByte, now) < kYieldWhenIdleMs;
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
        set_->Forget(it->fd);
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
                    break;  // never: the store takes the data as it arrives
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
    FolderStore store_;
    SimPrinter printer_;
    int port_ = 0;
    std::string prefix_;
    int listenFd_ = -1;
    std::vector<Connection> connections_;
    int active_ = 0;  // number of the connection the printer serves; 0 for none
    int count_ = 0;   // connections accepted so far
    bool cycleEnded_ = false;
    SteadyClock::time_point cycleEndedAt_{};
    SteadyClock::time_point servedAt_{};  // when the printer last took bytes from anyone
    bool finished_ = false;
    uint32_t idleLimitMs_;
    LoopSet* set_ = nullptr;
    uint32_t listenWatched_ = 0;
    bool listenReady_ = false;
};

// Serves `servers` on the calling thread until a stop signal (or, with --once, until each has
// finished). Printers with something ready are served at once; every printer is looked at
// every kPollMs for what time alone brings (quiet data, idle connections, delayed replies).
void RunLoop(const std::vector<SimServer*>& servers, bool splitReplies) {
    LoopSet set;
    set.epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (set.epollFd < 0) {
        std::cerr << "glyphon-printer-sim: epoll: " << std::strerror(errno) << '\n';
        return;
    }
    CollectLogOnThisThread(true);
    std::vector<uint8_t> buffer(kReadChunk);
    std::vector<epoll_event> events(1024);
    std::vector<SimServer*> ready;
    auto now = SteadyClock::now();
    for (SimServer* server : servers) {
        server->Attach(&set);
        server->Service(now, buffer);
    }
    auto lastSweep = now;
    // Split replies wait 30 ms between their halves: look more often then.
    const int sweepMs = splitReplies ? 5 : kPollMs;
    while (gStopRequested.load() == 0) {
        if (std::all_of(servers.begin(), servers.end(),
                        [](const SimServer* s) { return s->Finished(); })) {
            break;
        }
        const int timeoutMs = std::max(0, sweepMs - static_cast<int>(MsBetween(lastSweep, now)));
        const int count =
            epoll_wait(set.epollFd, events.data(), static_cast<int>(events.size()), timeoutMs);
        if (count < 0 && errno != EINTR) {
            std::cerr << "glyphon-printer-sim: epoll_wait: " << std::strerror(errno) << '\n';
            break;
        }
        now = SteadyClock::now();
        ready.clear();
        for (int i = 0; i < count; ++i) {
            const auto fd = static_cast<std::size_t>(events[static_cast<std::size_t>(i)].data.fd);
            SimServer* owner = fd < set.owners.size() ? set.owners[fd] : nullptr;
            if (owner != nullptr) {
                owner->Mark(static_cast<int>(fd), events[static_cast<std::size_t>(i)].events);
                ready.push_back(owner);
            }
        }
        if (MsBetween(lastSweep, now) >= static_cast<uint32_t>(sweepMs)) {
            lastSweep = now;
            for (SimServer* server : servers) {
                server->Service(now, buffer);
            }
        } else {
            std::sort(ready.begin(), ready.end());
            ready.erase(std::unique(ready.begin(), ready.end()), ready.end());
            for (SimServer* server : ready) {
                server->Service(now, buffer);
            }
        }
        FlushLog();
    }
    FlushLog();
    CollectLogOnThisThread(false);
    close(set.epollFd);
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
    return gStopRequested.load() != 0;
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
    // A few loops share the printers, each printer served by one loop only: at least one per
    // processor, and one per kPrintersPerLoop, so that a client with a thread per printer
    // does not leave the whole site a scheduler's share of a single thread.
    const int wanted = std::max(static_cast<int>(std::thread::hardware_concurrency()),
                                (count + kPrintersPerLoop - 1) / kPrintersPerLoop);
    const auto loops = static_cast<std::size_t>(std::clamp(wanted, 1, count));
    std::vector<std::vector<SimServer*>> shares(loops);
    for (std::size_t i = 0; i < servers.size(); ++i) {
        shares[i % loops].push_back(servers[i].get());
    }
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < loops; ++i) {
        threads.emplace_back([&shares, &options, i] { RunLoop(shares[i], options.splitReplies); });
    }
    RunLoop(shares[0], options.splitReplies);
    for (std::thread& thread : threads) {
        thread.join();
    }
    Log("glyphon-printer-sim stopped");
    return 0;
}

}  // namespace glyphon::sim
