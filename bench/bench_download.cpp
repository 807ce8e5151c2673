// SPDX-License-Identifier: Apache-2.0
// One download over "LAN" (or "COM1") with the system's ports, timed beside the waits the
// protocol itself asks for.
//
//   bench_download SETTINGS PRINTER ENDPOINT FILE
//   bench_download SETTINGS PRINTER COM1 FILE
//
// COM1 leads where GLYPHON_DEVICE_COM1 or the settings file's [Devices] says (the simulator's
// pseudo-terminal) and is set from the printer's "Com" key. On COM1 the open's 300 ms settle and
// the serial write's 10 ms pause after each 2048-byte piece are waits of the session too, and so
// part of the floor.
//
// The session's event loop runs on this program's own thread, which measures every wait of the
// loop: the time it spent blocked until a timer ran out or the printer's bytes arrived. Those
// waits are the reconnect pause, the settle after the query, the gaps between blocks, the
// network write's pause after each send, the status waits (which the printer's replies and the
// status watcher's 500 ms cadence end) and the wait for the watcher's last cycle. Their sum is
// this run's floor: no implementation of the protocol can end sooner with the same phases and
// the same printer. Everything above it is the cost of the implementation and the system: the
// loop's work, system calls, copying. The lateness of the system's timers lies inside the waits,
// and so inside the floor.
//
// Prints one "name value" line per figure, for bench_download.sh.
#include <sys/resource.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "app/app_settings.h"
#include "app/download_request.h"
#include "platform/paths.h"
#include "protocol/download_session.h"

namespace {

using namespace glyphon;
using Steady = std::chrono::steady_clock;

// The session's loop, run on the calling thread until the session reports, with its waits
// measured.
struct MeasuredLoop {
    // Runs what is ready; once nothing is, waits for the next event and runs it, timing the
    // wait (the one handler it runs after the wait takes microseconds).
    void RunUntilReported(asio::io_context& context, const DownloadSession& session) {
        while (session.reportedResult.load() == 0) {
            if (context.poll_one() > 0) {
                continue;
            }
            if (context.stopped()) {
                return;  // nothing left to wait for (cannot happen while the session runs)
            }
            const auto before = Steady::now();
            context.run_one();
            const auto waited = Steady::now() - before;
            waitedUs += static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(waited).count());
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
            if (ms > 0) {
                ++waitsByLength[ms];
            } else {
                ++shortWaits;
            }
        }
    }

    uint64_t waitedUs = 0;
    uint64_t shortWaits = 0;  // under a millisecond: a reply or a readiness nearly at once
    std::map<int64_t, int> waitsByLength;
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

    asio::io_context context(1);
    SessionEnvironment environment;
    environment.context = &context;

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

    const auto start = Steady::now();
    MeasuredLoop loop;
    int32_t result = 0;
    {
        DownloadSession session(app.frameCodes, environment);
        session.Start(file, plan);
        loop.RunUntilReported(context, session);
        result = session.reportedResult.load();
    }
    const double wall = std::chrono::duration<double>(Steady::now() - start).count();

    // The session's loop and the file read in Start: this program does nothing else.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);

    std::printf("result %d\n", result);
    std::printf("file_bytes %lld\n", static_cast<long long>(info->size));
    std::printf("wall_s %.3f\n", wall);
    std::printf("floor_s %.3f\n", static_cast<double>(loop.waitedUs) / 1e6);
    std::printf("cpu_s %.3f\n", cpu);
    std::printf("max_rss_kb %ld\n", usage.ru_maxrss);
    std::string waits;
    for (const auto& [length, count] : loop.waitsByLength) {
        waits += std::to_string(count) + "x" + std::to_string(length) + "ms ";
    }
    std::printf("loop_waits %s\n", waits.c_str());
    std::printf("loop_short_waits %llu\n", static_cast<unsigned long long>(loop.shortWaits));
    return result == 56 ? 0 : 1;
}
