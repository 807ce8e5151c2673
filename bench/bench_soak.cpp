// SPDX-License-Identifier: Apache-2.0
// A soak: many downloads in one process to the printer simulator, and the simulator under many
// clients at once. Looks for what grows with use: file descriptors, threads, memory.
//
//   bench_soak [DOWNLOADS] [CLIENTS]        (defaults 1000 and 50)
//
// The simulator (glyphon-printer-sim beside this program) runs as a child on a free port of
// 127.0.0.1. Every download is a whole session over "LAN" with the system's ports, on the
// program's event loop; the session clock runs 100 times faster than the machine's, so that the
// protocol's waits (5 s before the reconnect, the 500 ms status cadence) take almost no time
// while real sockets carry the bytes. fds, threads and RSS are printed at the start, every 100
// downloads and at the end; after warm-up they should stay flat (fds and threads equal, RSS
// within a few hundred KB).
//
// Then CLIENTS threads each ask the simulator for its status 20 times, each time on a
// connection of its own, all at once; every request must get its reply.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/app_settings.h"
#include "platform/session_clock.h"
#include "protocol/download_session.h"
#include "protocol/frames.h"
#include "protocol/session_plan.h"
#include "types/result_code.h"

extern char** environ;

namespace {

using namespace glyphon;
using SteadyClock = std::chrono::steady_clock;

constexpr uint32_t kSpeedUp = 100;
constexpr int64_t kFileBytes = 131072;  // two blocks of 64 KB
constexpr int kRequestsPerClient = 20;

int OpenFds() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(dir)) {
            count += entry->d_name[0] != '.';
        }
        closedir(dir);
        --count;  // the listing's own
    }
    return count;
}

long StatusField(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(name) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, key.size(), key) == 0) {
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
        }
    }
    return -1;
}

void PrintFigures(const char* when, int done) {
    std::printf("%-6s downloads %5d  fds %3d  threads %2ld  rss %6ld KB\n", when, done, OpenFds(),
                StatusField("Threads"), StatusField("VmRSS"));
    std::fflush(stdout);
}

// The simulator as a child process; its port from the first line it prints.
struct Simulator {
    pid_t pid = -1;
    int port = 0;

    bool Start(const std::string& program) {
        int out[2];
        if (pipe(out) != 0) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0, 0);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const char* argv[] = {program.c_str(), "--port", "0", "--unit", "64", nullptr};
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr,
                                        const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (spawned != 0) {
            close(out[0]);
            return false;
        }
        // Reads the first line; the rest of its log goes nowhere (a thread drains it).
        std::string line;
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        const std::size_t colon = line.rfind(':');
        port = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
        std::thread([fd = out[0]] {
            char buffer[4096];
            while (read(fd, buffer, sizeof buffer) > 0) {
            }
            close(fd);
        }).detach();
        return port != 0;
    }
    ~Simulator() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One status request on a connection of its own; the milliseconds it took, or -1.
double AskStatus(int port) {
    const auto start = SteadyClock::now();
    const int fd = Connect(port);
    if (fd < 0) {
        return -1;
    }
    const Bytes request = BuildStatusRequest(FrameCodes{});
    Bytes reply;
    bool ok = send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(request.size());
    while (ok && ParseStatusReply(reply.data(), static_cast<int64_t>(reply.size())) < 0) {
        pollfd entry{fd, POLLIN, 0};
        uint8_t buffer[64];
        ok = poll(&entry, 1, 30000) == 1;
        const ssize_t n = ok ? recv(fd, buffer, sizeof buffer, 0) : -1;
        ok = n > 0;
        if (ok) {
            reply.insert(reply.end(), buffer, buffer + n);
        }
    }
    close(fd);
    if (!ok) {
        return -1;
    }
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

std::string ProgramFolder() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string text(path, n > 0 ? static_cast<std::size_t>(n) : 0);
    return text.substr(0, text.rfind('/') + 1);
}

}  // namespace

int main(int argc, char** argv) {
    const int downloads = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 50;
    signal(SIGPIPE, SIG_IGN);

    char folder[] = "/tmp/glyphon-soak-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 2;
    }
    const std::string file = std::string(folder) + "/soak.zef";
    std::ofstream(file, std::ios::binary) << std::string(kFileBytes, 'q');

    Simulator sim;
    if (!sim.Start(ProgramFolder() + "glyphon-printer-sim")) {
        std::fprintf(stderr, "cannot start the simulator\n");
        return 2;
    }
    const std::string endpoint = "127.0.0.1," + std::to_string(sim.port);

    SessionPlan plan;
    plan.target = ResolvePortTarget("LAN", endpoint, {});
    plan.fileBytes = kFileBytes;
    plan.sizeKB = 128;
    plan.head = 65536;
    plan.timeoutMs = 30000;
    plan.unitKB = 64;
    // Every download waits on the program's one loop, so that anything that stays behind on it
    // shows as growth.
    SessionClock::UseScaledTime(kSpeedUp);
    std::map<int32_t, int> results;
    PrintFigures("start", 0);
    const auto soakStart = SteadyClock::now();
    for (int i = 1; i <= downloads; ++i) {
        DownloadSession session(FrameCodes{});
        if (session.Start(file, plan)) {
            while (session.reportedResult.load() == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        }
        ++results[session.reportedResult.load()];
        if (i % 100 == 0 && i != downloads) {
            PrintFigures("after", i);
        }
    }
    PrintFigures("end", downloads);
    const double soakSeconds =
        std::chrono::duration<double>(SteadyClock::now() - soakStart).count();
    std::printf("%d downloads in %.1f s; results:", downloads, soakSeconds);
    for (const auto& [result, count] : results) {
        std::printf(" %d x%d", result, count);
    }
    std::printf("\n");

    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
    std::vector<double> slowest(static_cast<std::size_t>(clients), 0);
    const auto clientsStart = SteadyClock::now();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            for (int r = 0; r < kRequestsPerClient; ++r) {
                const double ms = AskStatus(sim.port);
                if (ms < 0) {
                    ++failed;
                } else {
                    ++answered;
                    slowest[static_cast<std::size_t>(c)] =
                        std::max(slowest[static_cast<std::size_t>(c)], ms);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    double worst = 0;
    for (const double ms : slowest) {
        worst = std::max(worst, ms);
    }
    std::printf(
        "%d clients x %d status requests at once: %d answered, %d failed in %.2f s; "
        "slowest %.1f ms\n",
        clients, kRequestsPerClient, answered.load(), failed.load(),
        std::chrono::duration<double>(SteadyClock::now() - clientsStart).count(), worst);
    std::remove(file.c_str());
    rmdir(folder);
    const bool allCompleted = results.size() == 1 && results.begin()->first == kResultCompleted;
    return allCompleted && failed.load() == 0 ? 0 : 1;
}
