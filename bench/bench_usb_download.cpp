// SPDX-License-Identifier: Apache-2.0
// One download over "USB" to a slow scripted USB printer, in real time, with the client's CPU
// time beside the wall time: the USB kind waits on each transfer and never spins, so the CPU
// share stays small however slowly the printer takes the data.
//
//   bench_usb_download [KB] [MS_PER_PIECE]
//   bench_usb_download --libusb [KB]
//
// The printer (the test suite's scripted USB backend, answering through the simulator's printer
// model) takes each piece of at most 2048 bytes in MS_PER_PIECE ms (default 4); the file has KB
// kilobytes (default 512, a whole number of 64 KB blocks). The protocol's own waits for USB
// (a completion pause of the printer's "Timeout", here 1 s, then 2 s and 5 s before the
// reconnect) add 8 s to every run.
//
// Prints one "name value" line per figure. Goal: cpu_share under 2 % of the wall time.
//
// With --libusb the same download runs through the real libusb backend to a printer on an
// emulated USB bus (umockdev; the program starts itself again under umockdev-wrapper when it
// is not yet preloaded), and prints its wall time against the protocol's floor: the 10 ms pause
// after each piece of 2048 bytes, the 5 ms gap between blocks, the completion pause of the
// printer's "Timeout" (1 s) and the 2 s and 5 s before the reconnect. Its CPU figure measures
// umockdev's own request loop more than this program and has no goal.
#include <sys/resource.h>

#include <algorithm>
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
#ifdef GLYPHON_BENCH_EMULATED_USB
#include <unistd.h>

#include "support/usb_testbed.h"
#endif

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

std::string Content(long kb) {
    std::string content(static_cast<std::size_t>(kb) * 1024, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 31 + i / 997);
    }
    return content;
}

SessionPlan UsbPlan(const std::string& settingsPath, std::size_t bytes, long kb) {
    SessionPlan plan;
    plan.deviceName = "USB";
    plan.kind = PortKind::Usb;
    plan.settingsText = "ZEF";
    plan.settingsPath = settingsPath;
    plan.fileBytes = static_cast<int64_t>(bytes);
    plan.sizeKB = static_cast<int32_t>((kb + 127) / 128 * 128);
    plan.head = 65536;
    plan.timeoutMs = 1000;
    plan.unitKB = 64;
    return plan;
}

#ifdef GLYPHON_BENCH_EMULATED_USB
// The protocol's own time for a download of `frameBytes` of data frame, in seconds.
double ProtocolFloorSeconds(std::size_t frameBytes, uint32_t timeoutMs) {
    constexpr std::size_t kBlock = 65536;
    constexpr std::size_t kPiece = 2048;
    std::size_t pieces = 0;
    std::size_t blocks = 0;
    for (std::size_t left = frameBytes; left > 0; left -= std::min(left, kBlock)) {
        pieces += (std::min(left, kBlock) + kPiece - 1) / kPiece;
        ++blocks;
    }
    const double ms = static_cast<double>(pieces) * 10.0 +
                      static_cast<double>(blocks > 0 ? blocks - 1 : 0) * 5.0 + timeoutMs + 2000.0 +
                      5000.0;
    return ms / 1000.0;
}

int RunOnEmulatedBus(int argc, char** argv, long kb) {
    if (!test::EmulatedUsbBus::InMockEnvironment()) {
        std::vector<char*> again{const_cast<char*>("umockdev-wrapper")};
        again.insert(again.end(), argv, argv + argc);
        again.push_back(nullptr);
        execvp(again[0], again.data());
        std::fprintf(stderr, "--libusb needs umockdev-wrapper (Debian: umockdev)\n");
        return 2;
    }
    test::TempDir dir;
    const std::string settingsPath = dir.Write("Glyphon.ini", "[USB]\nVendor=1a2b\n");
    const std::string content = Content(kb);
    const std::string file = dir.Write("fonts.zef", content);
    test::EmulatedUsbBus bus;
    test::EmulatedPrinterSpec spec;
    spec.behaviour.unitKB = 64;
    test::EmulatedPrinter& printer = bus.Add(spec);

    const double processBefore = CpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    int32_t result = 0;
    {
        DownloadSession session(FrameCodes{});
        session.Start(file, UsbPlan(settingsPath, content.size(), kb));
        while ((result = session.reportedResult.load()) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds(RUSAGE_SELF) - processBefore;
    const auto payloads = printer.Payloads();
    const int accepted =
        payloads.size() == 1 && std::string(payloads[0].begin(), payloads[0].end()) == content;
    const std::size_t frameBytes =
        BuildLpFrame(FrameCodes{}, reinterpret_cast<const uint8_t*>(content.data()),
                     static_cast<int64_t>(content.size()))
            .size();
    const double floor = ProtocolFloorSeconds(frameBytes, 1000);

    std::printf("backend libusb_on_umockdev\n");
    std::printf("result %d\n", result);
    std::printf("accepted %d\n", accepted);
    std::printf("file_bytes %zu\n", content.size());
    std::printf("wall_s %.3f\n", wall);
    std::printf("protocol_floor_s %.3f\n", floor);
    std::printf("over_floor_s %.3f\n", wall - floor);
    std::printf("cpu_s %.3f (umockdev's request loop included; no goal)\n", cpu);
    return result == 56 && accepted == 1 ? 0 : 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--libusb") {
        const long kb = argc > 2 ? std::atol(argv[2]) : 512;
        if (kb < 64 || kb % 64 != 0 || kb > 24 * 64) {
            std::fprintf(stderr, "usage: %s --libusb [KB: 64 to 1536, whole 64 KB blocks]\n",
                         argv[0]);
            return 2;
        }
#ifdef GLYPHON_BENCH_EMULATED_USB
        return RunOnEmulatedBus(argc, argv, kb);
#else
        std::fprintf(stderr, "built without umockdev (libumockdev-dev): no emulated bus\n");
        return 2;
#endif
    }
    const long kb = argc > 1 ? std::atol(argv[1]) : 512;
    const long msPerPiece = argc > 2 ? std::atol(argv[2]) : 4;
    if (kb < 64 || kb % 64 != 0 || kb > 24 * 64 || msPerPiece < 0) {
        std::fprintf(stderr, "usage: %s [KB: 64 to 1536, whole 64 KB blocks] [MS_PER_PIECE]\n",
                     argv[0]);
        return 2;
    }
    test::TempDir dir;
    const std::string settingsPath = dir.Write("Glyphon.ini", "[USB]\n");
    const std::string content = Content(kb);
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
        DownloadSession session(FrameCodes{}, environment);
        session.Start(file, UsbPlan(settingsPath, content.size(), kb));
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
