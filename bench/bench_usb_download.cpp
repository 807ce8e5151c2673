// SPDX-License-Identifier: Apache-2.0
// One download over "USB" to a slow scripted USB printer, in real time, with the client's CPU
// time beside the wall time: the USB kind waits on each transfer and never spins, so the CPU
// share stays small however slowly the printer takes the data.
//
//   bench_usb_download [KB] [MS_PER_PIECE]
//   bench_usb_download --libusb [KB]
//   bench_usb_download --libusb-events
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
//
// With --libusb-events it measures the libusb backend's own steps on the emulated bus, without
// a session: the threads an open printer adds, the process's CPU while the printer is open and
// idle and while a read waits, and how long after a cancel, after the printer's bytes, and
// after a bulk OUT's start the awaiting coroutine resumes (30 rounds each).
#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/io_thread.h"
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

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "port/usb_backend.h"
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
    plan.target = ResolvePortTarget("USB", "ZEF", settingsPath);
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

// Starts this program again under umockdev's preload, when it is not yet; returns only when
// that fails.
int RestartOnEmulatedBus(int argc, char** argv) {
    std::vector<char*> again{const_cast<char*>("umockdev-wrapper")};
    again.insert(again.end(), argv, argv + argc);
    again.push_back(nullptr);
    execvp(again[0], again.data());
    std::fprintf(stderr, "%s needs umockdev-wrapper (Debian: umockdev)\n", argv[1]);
    return 2;
}

int ThreadCount() {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (const dirent* entry = tasks != nullptr ? readdir(tasks) : nullptr) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    if (tasks != nullptr) {
        closedir(tasks);
    }
    return count;
}

void PrintMicroseconds(const char* name, std::vector<double> us) {
    std::sort(us.begin(), us.end());
    std::printf("%s_median_us %.1f\n%s_p90_us %.1f\n%s_max_us %.1f\n", name, us[us.size() / 2],
                name, us[us.size() * 9 / 10], name, us.back());
}

using Steady = std::chrono::steady_clock;

// Runs `context` until `done` holds; `context` keeps work while a transfer is under way.
void RunUntil(asio::io_context& context, const bool& done) {
    while (!done) {
        context.run_one();
    }
}

// One bulk transfer on `device`, started at once; `start` is when `trigger` runs on the loop
// `afterMs` later (never: the start of the transfer), and the result is how long after that
// the awaiting coroutine resumed, in microseconds.
double TimeOneTransfer(asio::io_context& context, UsbPrinterDevice& device, bool in, int afterMs,
                       const std::function<void()>& trigger, asio::cancellation_slot slot = {}) {
    static uint8_t buffer[64] = {'x'};
    Steady::time_point start = Steady::now();
    Steady::time_point resumed;
    bool done = false;
    auto transfer = [&]() -> asio::awaitable<void> {
        if (in) {
            co_await device.BulkIn(buffer, sizeof buffer, 5000);
        } else {
            co_await device.BulkOut(buffer, 8, 5000);
        }
        resumed = Steady::now();
        done = true;
    };
    asio::co_spawn(context, transfer(), asio::bind_cancellation_slot(slot, asio::detached));
    asio::steady_timer later(context, std::chrono::milliseconds(afterMs));
    if (trigger) {
        later.async_wait([&](const asio::error_code&) {
            start = Steady::now();
            trigger();
        });
    }
    RunUntil(context, done);
    return std::chrono::duration<double, std::micro>(resumed - start).count();
}

double CpuMsPerSecond(double cpuBefore, Steady::time_point wallBefore) {
    const double wall = std::chrono::duration<double>(Steady::now() - wallBefore).count();
    return (CpuSeconds(RUSAGE_SELF) - cpuBefore) * 1000.0 / wall;
}

// The three timed steps, 30 rounds each, and the CPU while a read waits.
void TimeTransfers(asio::io_context& context, UsbPrinterDevice& device,
                   test::EmulatedPrinter& printer) {
    constexpr int kRounds = 30;
    std::vector<double> cancelled;
    std::vector<double> answered;
    std::vector<double> out;
    printer.NeverAnswerIn(true);
    const double cpu = CpuSeconds(RUSAGE_SELF);
    const Steady::time_point wall = Steady::now();
    for (int i = 0; i < kRounds; ++i) {
        asio::cancellation_signal cancel;
        cancelled.push_back(TimeOneTransfer(
            context, device, true, 20, [&] { cancel.emit(asio::cancellation_type::terminal); },
            cancel.slot()));
    }
    std::printf("cpu_while_a_read_waits_ms_per_s %.1f\n", CpuMsPerSecond(cpu, wall));
    printer.NeverAnswerIn(false);
    for (int i = 0; i < kRounds; ++i) {
        answered.push_back(TimeOneTransfer(context, device, true, 20, [&] {
            printer.Send({'4', '2'});
        }));
    }
    for (int i = 0; i < kRounds; ++i) {
        out.push_back(TimeOneTransfer(context, device, false, 0, nullptr));
    }
    PrintMicroseconds("cancel_to_resumed", cancelled);
    PrintMicroseconds("printer_bytes_to_resumed", answered);
    PrintMicroseconds("bulk_out_round_trip", out);
}

int MeasureEvents(int argc, char** argv) {
    if (!test::EmulatedUsbBus::InMockEnvironment()) {
        return RestartOnEmulatedBus(argc, argv);
    }
    test::EmulatedUsbBus bus;
    test::EmulatedPrinter& printer = bus.Add(test::EmulatedPrinterSpec{});
    asio::io_context context;
    const std::vector<UsbPrinterInfo> listed = SystemUsbBackend().ListPrinters();
    const int threadsBefore = ThreadCount();
    int32_t error = 0;
    std::unique_ptr<UsbPrinterDevice> device =
        listed.size() == 1 ? SystemUsbBackend().Open(listed[0], context.get_executor(), error)
                           : nullptr;
    if (!device) {
        std::fprintf(stderr, "the emulated printer did not open (%d)\n", error);
        return 1;
    }
    std::printf("threads_added_by_an_open_printer %d\n", ThreadCount() - threadsBefore);
    const double cpu = CpuSeconds(RUSAGE_SELF);
    const Steady::time_point wall = Steady::now();
    bool idleOver = false;
    asio::steady_timer idle(context, std::chrono::seconds(2));
    idle.async_wait([&](const asio::error_code&) { idleOver = true; });
    RunUntil(context, idleOver);
    std::printf("cpu_open_and_idle_ms_per_s %.1f\n", CpuMsPerSecond(cpu, wall));
    TimeTransfers(context, *device, printer);
    return 0;
}

int RunOnEmulatedBus(int argc, char** argv, long kb) {
    if (!test::EmulatedUsbBus::InMockEnvironment()) {
        return RestartOnEmulatedBus(argc, argv);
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

namespace {

// The scripted printer answers through the simulator's printer model; `accepted` counts the
// downloads of `size` bytes it saved.
void AnswerLikeTheSimulator(test::FakeUsbPrinter& printer, sim::SimPrinter& model, std::size_t size,
                            int& accepted) {
    model.ConnectionOpened();
    printer.OnReceived([&printer, &model, size, &accepted](const uint8_t* bytes, int32_t count) {
        sim::SimActions actions;
        model.Feed(bytes, static_cast<std::size_t>(count), actions);
        for (const sim::SimAction& action : actions) {
            if (action.kind == sim::SimAction::Kind::Reply) {
                printer.Deliver(BuildStatusReply(action.status, action.type), 2);
            } else if (action.kind == sim::SimAction::Kind::SavePayload) {
                accepted += action.payload.size() == size ? 1 : 0;
            }
        }
    });
}

int RunOnScriptedPrinter(long kb, long msPerPiece) {
    test::TempDir dir;
    const std::string settingsPath = dir.Write("Glyphon.ini", "[USB]\n");
    const std::string content = Content(kb);
    const std::string file = dir.Write("fonts.zef", content);
    test::FakeUsbBackend usb;
    test::FakeUsbPrinter& printer = usb.Attach(0x1A2B, 0x00FF, "BENCH", "1-1");
    const std::size_t pieces = content.size() / 2048 + 64;
    printer.ScriptOut(std::vector<test::FakeUsbStep>(
        pieces, test::FakeUsbStep{static_cast<uint32_t>(msPerPiece)}));
    sim::PrinterBehaviour behaviour;
    behaviour.unitKB = 64;
    sim::SimPrinter model(behaviour);
    int accepted = 0;
    AnswerLikeTheSimulator(printer, model, content.size(), accepted);

    SystemDriverFactory drivers(usb);
    IoThread io;  // the session's waits and the scripted printer's transfers, in real time
    SessionEnvironment environment;
    environment.context = &io.Context();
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
    // The session's thread and the printer's side, without this thread's fine polling.
    const double ownerPolling = CpuSeconds(RUSAGE_THREAD) - ownerBefore;
    const double cpu = CpuSeconds(RUSAGE_SELF) - processBefore - ownerPolling;
    std::printf("result %d\naccepted %d\nfile_bytes %zu\nms_per_piece %ld\n", result, accepted,
                content.size(), msPerPiece);
    std::printf("wall_s %.3f\ncpu_s %.3f\ncpu_share %.2f%%\n", wall, cpu, 100.0 * cpu / wall);
    return result == 56 && accepted == 1 ? 0 : 1;
}

bool WholeBlocks(long kb) {
    return kb >= 64 && kb % 64 == 0 && kb <= 24 * 64;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--libusb-events" || mode == "--libusb") {
        const long kb = argc > 2 ? std::atol(argv[2]) : 512;
        if (mode == "--libusb" && !WholeBlocks(kb)) {
            std::fprintf(stderr, "usage: %s --libusb [KB: 64 to 1536, whole 64 KB blocks]\n",
                         argv[0]);
            return 2;
        }
#ifdef GLYPHON_BENCH_EMULATED_USB
        return mode == "--libusb" ? RunOnEmulatedBus(argc, argv, kb) : MeasureEvents(argc, argv);
#else
        std::fprintf(stderr, "built without umockdev (libumockdev-dev): no emulated bus\n");
        return 2;
#endif
    }
    const long kb = argc > 1 ? std::atol(argv[1]) : 512;
    const long msPerPiece = argc > 2 ? std::atol(argv[2]) : 4;
    if (!WholeBlocks(kb) || msPerPiece < 0) {
        std::fprintf(stderr, "usage: %s [KB: 64 to 1536, whole 64 KB blocks] [MS_PER_PIECE]\n",
                     argv[0]);
        return 2;
    }
    return RunOnScriptedPrinter(kb, msPerPiece);
}
