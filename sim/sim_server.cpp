#include "sim/sim_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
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

constexpr int kPollMs = 50;
constexpr int kReplyWriteLimitMs = 1000;
constexpr auto kSplitPause = std::chrono::milliseconds(30);
constexpr auto kOnceLinger = std::chrono::seconds(5);  // after the last reply with --once
constexpr int kStalledReceiveBuffer = 4096;            // so a client that writes on soon blocks
// A connection that has sent nothing for this long gives way to a client waiting to connect.
constexpr uint32_t kYieldWhenIdleMs = 1000;

uint32_t MsSince(SteadyClock::time_point since) {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count());
}

std::string AddressText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// Sends everything or gives up after a second without room; never raises SIGPIPE.
bool SendAll(int fd, const uint8_t* data, std::size_t length) {
    std::size_t sent = 0;
    while (sent < length) {
        pollfd entry{fd, POLLOUT, 0};
        const int ready = poll(&entry, 1, kReplyWriteLimitMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        const ssize_t n = send(fd, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

class SimServer {
  public:
    // Listens on `port`; stores accepted files into --store.
    SimServer(const SimOptions& options, int port)
        : options_(options),
          printer_(options.printer),
          port_(port),
          storeDir_(options.storeDir),
          idleLimitMs_(static_cast<uint32_t>(options.idleLimitSeconds) * 1000) {}
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;
    ~SimServer() {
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
        listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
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

    // Serves connections until stopped (or after one download with --once).
    void Run() {
        while (gStopRequested == 0 && !(options_.once && cycleEnded_)) {
            pollfd entry{listenFd_, POLLIN, 0};
            if (poll(&entry, 1, 200) <= 0) {
                continue;
            }
            sockaddr_in peer{};
            socklen_t size = sizeof peer;
            const int fd =
                accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            Serve(fd, AddressText(peer));
        }
    }

  private:
    void Event(const std::string& line) { Log(prefix_ + line); }

    void Serve(int fd, const std::string& peer) {
        const int number = ++connections_;
        Event("connection " + std::to_string(number) + " opened from " + peer);
        printer_.ConnectionOpened();
        std::vector<uint8_t> buffer(64 * 1024);
        SimActions actions;
        auto lastByte = SteadyClock::now();
        auto cycleEndedAt = SteadyClock::time_point{};
        bool open = true;
        std::string why = "closed by the client";
        while (open && gStopRequested == 0) {
            if (options_.once && cycleEnded_) {
                if (cycleEndedAt == SteadyClock::time_point{}) {
                    cycleEndedAt = SteadyClock::now();
                } else if (SteadyClock::now() - cycleEndedAt > kOnceLinger) {
                    why = "closed after the download";
                    break;
                }
            }
            const std::size_t allowance = printer_.ReadAllowance();
            const uint32_t idleMs = MsSince(lastByte);
            // Only a client that could send is idle: while the printer has stopped reading, the
            // connection stays open as that behaviour promises.
            if (allowance > 0 && idleMs >= idleLimitMs_) {
                why = "dropped after " + std::to_string(options_.idleLimitSeconds) + " s idle";
                break;
            }
            pollfd entries[2] = {
                {fd, static_cast<short>(POLLRDHUP | (allowance > 0 ? POLLIN : 0)), 0},
                {listenFd_, POLLIN, 0}};
            // While reading has stopped, or the client has sent nothing for a while, a waiting
            // new client takes the connection's place: one forgotten client never blocks the rest.
            const nfds_t count = allowance == 0 || idleMs >= kYieldWhenIdleMs ? 2 : 1;
            const int ready = poll(entries, count, kPollMs);
            if (ready < 0 && errno != EINTR) {
                why = std::string("poll failed: ") + std::strerror(errno);
                break;
            }
            if (ready <= 0) {
                printer_.Quiet(MsSince(lastByte), actions);
                open = Perform(fd, actions);
                continue;
            }
            const short events = entries[0].revents;
            if ((events & POLLIN) != 0) {
                const ssize_t n =
                    recv(fd, buffer.data(), std::min(buffer.size(), allowance), MSG_DONTWAIT);
                if (n > 0) {
                    lastByte = SteadyClock::now();
                    printer_.Feed(buffer.data(), static_cast<std::size_t>(n), actions);
                    open = Perform(fd, actions);
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    continue;
                }
                if (n < 0) {
                    why = std::string("ended: ") + std::strerror(errno);
                }
                break;
            }
            if ((events & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
                break;
            }
            if (count == 2 && (entries[1].revents & POLLIN) != 0) {
                why = "dropped for a new client";
                break;
            }
        }
        if (!open) {
            why = "closed by the printer";
        }
        close(fd);
        printer_.ConnectionClosed(actions);
        Perform(-1, actions);
        Event("connection " + std::to_string(number) + " " + why);
    }

    // Carries out the model's actions; false when the connection is to be closed.
    bool Perform(int fd, SimActions& actions) {
        bool keepOpen = true;
        for (SimAction& action : actions) {
            switch (action.kind) {
                case SimAction::Kind::Log:
                    Event(action.text);
                    break;
                case SimAction::Kind::Reply:
                    if (fd >= 0 && keepOpen) {
                        SendReply(fd, action.status, action.type);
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

    void SendReply(int fd, int32_t status, char type) {
        const Bytes reply = ReplyBytes(options_, status, type);
        bool sent = true;
        if (options_.splitReplies) {
            const std::size_t first = reply.size() / 2;
            sent = SendAll(fd, reply.data(), first);
            std::this_thread::sleep_for(kSplitPause);
            sent = sent && SendAll(fd, reply.data() + first, reply.size() - first);
        } else {
            sent = SendAll(fd, reply.data(), reply.size());
        }
        if (!sent) {
            Event("reply not delivered");
        }
    }

    const SimOptions& options_;
    SimPrinter printer_;
    int port_ = 0;
    std::string prefix_;
    std::string storeDir_;
    int listenFd_ = -1;
    int connections_ = 0;
    bool cycleEnded_ = false;
    uint32_t idleLimitMs_;
};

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
    if (count == 1) {
        servers.front()->Run();
    } else {
        // Each printer of a site on its own thread; their lines name their port, and each
        // stores into a folder of its own, named by its port.
        std::vector<std::thread> threads;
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
        for (auto& server : servers) {
            threads.emplace_back([&server] { server->Run(); });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    Log("glyphon-printer-sim stopped");
    return 0;
}

}  // namespace glyphon::sim
