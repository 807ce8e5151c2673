// SPDX-License-Identifier: Apache-2.0
// One download over "LAN" (or "COM1") with the system's clock, ports and threads, timed beside
// the waits the protocol itself asks for.
//
//   bench_download SETTINGS PRINTER ENDPOINT FILE
//   bench_download SETTINGS PRINTER COM1 FILE
//
// COM1 leads where GLYPHON_DEVICE_COM1 or the settings file's [Devices] says (the simulator's
// pseudo-terminal) and is set from the printer's "Com" key. On COM1 the open's 300 ms settle and
// the serial write's 10 ms pause after each 2048-byte piece are sleeps of the worker too, and so
// part of the floor.
//
// The clock the session gets is the system's, wrapped so that it adds up every sleep that the
// download worker asks for: the reconnect pause, the settle after the query, the polls of the
// waits (whose count the status watcher's 500 ms cadence decides), the gaps between blocks, the
// network write's pause after each send and the wait for the watcher's last cycle. That sum is
// this run's floor (a wait that a status reply ended counts for as long as it lasted): no
// implementation of the protocol can end sooner with the same phases.
// Everything above it is the cost of the implementation and the system: oversleeping, system
// calls, copying. The CPU time reported leaves out this program's own 1 ms polling.
//
// Prints one "name value" line per figure, for bench_download.sh.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "app/app_settings.h"
#include "app/download_request.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/thread_starter.h"
#include "protocol/download_session.h"

namespace {

using namespace glyphon;

// Which of the session's threads the calling thread is: 1 the worker, 2 a watcher.
thread_local int threadRole = 0;

class CountingClock final : public Clock {
  public:
    uint32_t TickCount() override { return SystemClock().TickCount(); }
    void Sleep(uint32_t ms) override {
        if (threadRole != 1) {
            SystemClock().Sleep(ms);
            return;
        }
        const auto before = std::chrono::steady_clock::now();
        SystemClock().Sleep(ms);
        const auto slept = std::chrono::steady_clock::now() - before;
        askedMs += ms;
        sleptUs += static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(slept).count());
        ++sleepsByLength[ms];
    }
    void Yield() override { SystemClock().Yield(); }
    // A wait that the printer's answer (or the watcher's end) cut short counts for as long as
    // it lasted: the printer, not the implementation, decided that part.
    bool SleepUnlessWoken(const Wakeup& wake, uint64_t seen, uint32_t ms) override {
        if (threadRole != 1) {
            return SystemClock().SleepUnlessWoken(wake, seen, ms);
        }
        const auto before = std::chrono::steady_clock::now();
        const bool woken = SystemClock().SleepUnlessWoken(wake, seen, ms);
        const auto sleptFor =
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - before)
                                      .count());
        sleptUs += sleptFor;
        if (woken) {
            askedMs += sleptFor / 1000;
            ++wokenWaits;
        } else {
            askedMs += ms;
            ++sleepsByLength[ms];
        }
        return woken;
    }

    // Touched by the download worker only; read after it has ended.
    uint64_t wokenWaits = 0;
    uint64_t askedMs = 0;
    uint64_t sleptUs = 0;
    std::map<uint32_t, int> sleepsByLength;
};

class RoleThreads final : public ThreadStarter {
  public:
    bool Start(std::thread& thread, std::function<void()> body) override {
        const int role = started++ == 0 ? 1 : 2;
        return SystemThreads().Start(thread, [role, body = std::move(body)] {
            threadRole = role;
            body();
        });
    }
    int started = 0;
};

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s SETTINGS PRINTER ENDPOINT|COM1 FILE\n", argv[0]);
        return 2;
    }
    const std::string endpoint = argv[3];
    const std::string file = argv[4];
    const bool serial = endpoint == "COM1";
    if (!serial && endpoint.rfind("127.0.0.1,", 0) != 0) {
        std::fprintf(stderr, "the benchmark talks to 127.0.0.1 only\n");
        return 2;
    }

    CountingClock clock;
    RoleThreads threads;
    SessionEnvironment environment;
    environment.clock = &clock;
    environment.threads = &threads;

    AppSettings app = StartSettings(argv[1]);
    app.printerModel = argv[2];
    app.deviceName = serial ? "COM1" : "LAN";
    if (!serial) {
        app.networkEndpoint = endpoint;
    }
    const std::optional<FileInfo> info = QueryFileInfo(file);
    SessionPlan plan;
    if (!info || PrepareDownload(app, info->size, plan) != DownloadRefusal::None) {
        std::fprintf(stderr, "%s: no download of %s for %s\n", argv[0], file.c_str(), argv[2]);
        return 2;
    }

    rusage ownerBefore{};
    getrusage(RUSAGE_THREAD, &ownerBefore);
    const auto start = std::chrono::steady_clock::now();
    int32_t result = 0;
    {
        DownloadSession session(app.frameCodes, environment);
        session.Start(file, plan);
        // Looks often, so that the owner's polling adds nothing worth counting.
        while ((result = session.reportedResult.load()) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    rusage owner{};
    getrusage(RUSAGE_THREAD, &owner);
    // The session's own threads and the file read in Start, without this thread's fine polling.
    const double ownerPolling = Seconds(owner.ru_utime) + Seconds(owner.ru_stime) -
                                Seconds(ownerBefore.ru_utime) - Seconds(ownerBefore.ru_stime);
    const double cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime) - ownerPolling;

    std::printf("result %d\n", result);
    std::printf("file_bytes %lld\n", static_cast<long long>(info->size));
    std::printf("wall_s %.3f\n", wall);
    std::printf("floor_s %.3f\n", static_cast<double>(clock.askedMs) / 1000.0);
    // Of the time above the floor, what the system's timers added to the sleeps.
    std::printf("oversleep_s %.3f\n", static_cast<double>(clock.sleptUs) / 1e6 -
                                          static_cast<double>(clock.askedMs) / 1e3);
    std::printf("cpu_s %.3f\n", cpu);
    std::printf("max_rss_kb %ld\n", usage.ru_maxrss);
    std::string sleeps;
    for (const auto& [length, count] : clock.sleepsByLength) {
        sleeps += std::to_string(count) + "x" + std::to_string(length) + "ms ";
    }
    std::printf("worker_sleeps %s\n", sleeps.c_str());
    std::printf("worker_woken_waits %llu\n", static_cast<unsigned long long>(clock.wokenWaits));
    return result == 56 ? 0 : 1;
}
