// One download over "USB" to a slow scripted USB printer, in real time, with the client's CPU
// time beside the wall time: the USB kind waits on each transfer and never spins, so the CPU
// share stays small however slowly the printer takes the data.
//
//   bench_usb_download [KB] [MS_PER_PIECE]
//
// The printer (the test suite's scripted USB backend, answering through the simulator's printer
// model) takes each piece of at most 2048 bytes in MS_PER_PIECE ms (default 4); the file has KB
// kilobytes (default 512, a whole number of 64 KB blocks). The protocol's own waits for USB
// (a completion pause of the printer's "Timeout", here 1 s, then 2 s and 5 s before the
// reconnect) add 8 s to every run.
//
// Prints one "name value" line per figure. Goal: cpu_share under 2 % of the wall time.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "port/system_drivers.h"
#include "protocol/download_session.h"
#include "protocol/frames.h"
#include "protocol/session_plan.h"
#include "sim/sim_printer.h"
#include "sim/status_reply.h"
#include "support/fake_usb.h"
#include "support/temp_dir.h"

namespace {

using namespace glyphon;

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    const long kb = argc > 1 ? std::atol(argv[1]) : 512;
    const long msPerPiece = argc > 2 ? std::atol(argv[2]) : 4;
    if (kb < 64 || kb % 64 != 0 || kb > 24 * 64 || msPerPiece < 0) {
        std::fprintf(stderr, "usage: %s [KB: 64 to 1536, whole 64 KB blocks] [MS_PER_PIECE]\n",
                     argv[0]);
        return 2;
    }
    test::TempDir dir;
    const std::string settingsPath = dir.Write("Glyphon.ini", "[USB]\n");
    std::string content(static_cast<std::size_t>(kb) * 1024, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 31 + i / 997);
    }
    const std::string file = dir.Write("fonts.zef", content);

    test::FakeUsbBackend usb(SystemClock());
    test::FakeUsbPrinter& printer = usb.Attach(0x1A2B, 0x00FF, "BENCH", "1-1");
    const std::size_t pieces = content.size() / 2048 + 64;
    printer.ScriptOut(std::vector<test::FakeUsbStep>(
        pieces, test::FakeUsbStep{static_cast<uint32_t>(msPerPiece)}));
    sim::PrinterBehaviour behaviour;
    behaviour.unitKB = 64;
    sim::SimPrinter model(behaviour);
    model.ConnectionOpened();
    int accepted = 0;
    printer.OnReceived([&](const uint8_t* bytes, int32_t count) {
        sim::SimActions actions;
        model.Feed(bytes, static_cast<std::size_t>(count), actions);
        for (const sim::SimAction& action : actions) {
            if (action.kind == sim::SimAction::Kind::Reply) {
                printer.Deliver(BuildStatusReply(action.status, action.type), 2);
            } else if (action.kind == sim::SimAction::Kind::SavePayload) {
                accepted += action.payload.size() == content.size() ? 1 : 0;
            }
        }
    });

    SystemDriverFactory drivers(usb);
    SessionEnvironment environment;
    environment.drivers = &drivers;

    const double ownerBefore = CpuSeconds(RUSAGE_THREAD);
    const double processBefore = CpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    int32_t result = 0;
    {
        SessionPlan plan;
        plan.deviceName = "USB";
        plan.kind = PortKind::Usb;
        plan.settingsText = "ZEF";
        plan.settingsPath = settingsPath;
        plan.fileBytes = static_cast<int64_t>(content.size());
        plan.sizeKB = static_cast<int32_t>((kb + 127) / 128 * 128);
        plan.head = 65536;
        plan.timeoutMs = 1000;
        plan.unitKB = 64;
        DownloadSession session(FrameCodes{}, environment);
        session.Start(file, plan);
        while ((result = session.reportedResult.load()) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The session's threads and the printer's side, without this thread's fine polling.
    const double ownerPolling = CpuSeconds(RUSAGE_THREAD) - ownerBefore;
    const double cpu = CpuSeconds(RUSAGE_SELF) - processBefore - ownerPolling;

    std::printf("result %d\n", result);
    std::printf("accepted %d\n", accepted);
    std::printf("file_bytes %zu\n", content.size());
    std::printf("ms_per_piece %ld\n", msPerPiece);
    std::printf("wall_s %.3f\n", wall);
    std::printf("cpu_s %.3f\n", cpu);
    std::printf("cpu_share %.2f%%\n", 100.0 * cpu / wall);
    return result == 56 && accepted == 1 ? 0 : 1;
}
