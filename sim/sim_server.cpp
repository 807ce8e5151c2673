// SPDX-License-Identifier: Apache-2.0
#include "sim/sim_server.h"

#include <sys/stat.h>
#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>

#include "sim/network_printer.h"
#include "sim/sim_output.h"

namespace glyphon::sim {
namespace {

// Set by the signal handler, read by every serving thread: a lock-free atomic is safe in both.
std::atomic<int> gStopRequested{0};
static_assert(std::atomic<int>::is_always_lock_free);

#ifdef _WIN32
// Windows calls this on a thread of its own for Ctrl+C, Ctrl+Break and a closed console.
BOOL WINAPI OnStopEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    gStopRequested = 1;
    return TRUE;
}
#else
void OnStopSignal(int) {
    gStopRequested = 1;
}
#endif

constexpr int kPrintersPerLoop = 64;

// A few loops share the printers, each printer served by one loop only: at least one per processor,
// and one per kPrintersPerLoop, so that a busy client does not leave the whole site a scheduler's
// share of a single thread.
std::size_t LoopCount(int printers) {
    const int wanted = std::max(static_cast<int>(std::thread::hardware_concurrency()),
                                (printers + kPrintersPerLoop - 1) / kPrintersPerLoop);
    return static_cast<std::size_t>(std::clamp(wanted, 1, printers));
}

// The loops: one io_context each, run by a thread of its own, with nothing shared between them but
// the output lines.
class Loops {
  public:
    explicit Loops(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            contexts_.push_back(std::make_unique<asio::io_context>(1));
        }
    }

    std::size_t size() const { return contexts_.size(); }
    asio::io_context& operator[](std::size_t i) { return *contexts_[i]; }

    // Safe from any thread.
    void StopAll() {
        for (auto& io : contexts_) {
            io->stop();
        }
    }

    // Runs every loop, the first on the calling thread, until all are stopped or out of work.
    void Run() {
        std::vector<std::thread> threads;
        for (std::size_t i = 1; i < contexts_.size(); ++i) {
            threads.emplace_back([this, i] { RunOne(*contexts_[i]); });
        }
        RunOne(*contexts_[0]);
        for (std::thread& thread : threads) {
            thread.join();
        }
    }

  private:
    // Its lines are collected and written once the loop has done what was ready.
    static void RunOne(asio::io_context& io) {
        CollectLogOnThisThread([&io] { asio::post(io, [] { FlushLog(); }); });
        io.run();
        FlushLog();
        CollectLogOnThisThread({});
    }

    std::vector<std::unique_ptr<asio::io_context>> contexts_;
};

// The printers of a site: their lines name their port, and each stores into a folder of its own,
// named by its port. False (with a message on stderr) when a folder cannot be made.
bool NamePrinters(const std::vector<std::unique_ptr<NetworkPrinter>>& printers,
                  const SimOptions& options) {
    for (const auto& printer : printers) {
        const std::string name = std::to_string(printer->port());
        std::string store;
        if (!options.storeDir.empty()) {
            store = options.storeDir + "/" + name;
#ifdef _WIN32
            const int made = _mkdir(store.c_str());
#else
            const int made = mkdir(store.c_str(), 0755);
#endif
            if (made != 0 && errno != EEXIST) {
                std::cerr << "glyphon-printer-sim: cannot create " << store << ": "
                          << std::strerror(errno) << '\n';
                return false;
            }
        }
        printer->Name("[" + name + "] ", store);
    }
    return true;
}

}  // namespace

void InstallStopSignals() {
#ifdef _WIN32
    ::SetConsoleCtrlHandler(OnStopEvent, TRUE);  // Winsock raises no signal on a lost peer
#else
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = 0;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
#endif
}

bool SimStopRequested() {
    return gStopRequested.load() != 0;
}

void NoteStopRequested() {
    gStopRequested = 1;
}

int RunSimServer(const SimOptions& options) {
    const int count = std::max(options.printers, 1);
    Loops loops(LoopCount(count));
    std::vector<std::unique_ptr<NetworkPrinter>> printers;
    for (int i = 0; i < count; ++i) {
        const int port = options.port == 0 ? 0 : options.port + i;
        auto& io = loops[static_cast<std::size_t>(i) % loops.size()];
        printers.push_back(std::make_unique<NetworkPrinter>(io.get_executor(), options, port));
        if (!printers.back()->Listen()) {
            return 1;
        }
    }
    if (count > 1 && !NamePrinters(printers, options)) {
        return 1;
    }
    // The first loop also waits for the stop signals; a signal that came before it did is in the
    // flag.
    asio::signal_set signals(loops[0], SIGINT, SIGTERM);
    signals.async_wait([&loops](const asio::error_code& error, int) {
        if (!error) {
            NoteStopRequested();
            loops.StopAll();
        }
    });
    if (SimStopRequested()) {
        loops.StopAll();
    }
    // With --once the simulator ends when every printer is done.
    std::atomic<int> unfinished{count};
    for (auto& printer : printers) {
        printer->Start([&unfinished, &loops] {
            if (--unfinished == 0) {
                loops.StopAll();
            }
        });
    }
    loops.Run();
    // Letting go of the signals would give them back their default action: a second stop
    // signal on its way (timeout(1) sends one to the program and one to its group) would then
    // kill the simulator while it stops. Its own handler takes them from here on.
    signals.clear();
    InstallStopSignals();
    for (auto& printer : printers) {
        printer->Shutdown();
    }
    printers.clear();  // before the loops they were made on
    FlushLog();
    Log("glyphon-printer-sim stopped");
    return 0;
}

}  // namespace glyphon::sim
