// SPDX-License-Identifier: Apache-2.0
// How soon a download ends after its owner cancels, at each kind of wait: a pause (the parallel
// port's wait for completion), a status wait (the wait for the printer to accept the download),
// the reconnect's pause, and the open (a network printer that never answers the connect, on
// 127.0.0.1). The session runs on an event loop of its own thread in real time, cancelled from
// this thread as a command or the window cancels it; the printer is scripted here, except for
// the open, which goes through the system's network driver.
//
//   bench_cancel [runs]
//
// Prints one "cancel_ms STAGE median max" line per stage: real milliseconds from the cancel to
// the session's reported end, its port closed and its coroutines done. Goal: under 20 ms.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/this_coro.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/io_thread.h"
#include "platform/session_clock.h"
#include "port/port_session.h"
#include "port/port_steps.h"
#include "port/timed_step.h"
#include "protocol/download_session.h"
#include "protocol/frames.h"
#include "sim/status_reply.h"

namespace {

using namespace glyphon;
using Steady = std::chrono::steady_clock;

enum class Stage { Pause, StatusWait, ReconnectWait, Open };

// A printer that answers as a healthy one does, except that it stays silent after the
// announcement in the status-wait stage. `trigger` is set when the write that opens the
// stage's wait has gone out. Its steps run on the session's event loop, so its state needs no
// lock; `trigger` is read from the bench's thread.
class ScriptedPrinter final : public PortDriverFactory {
  public:
    ScriptedPrinter(Stage stage, int64_t dataBytes) : stage_(stage), dataBytes_(dataBytes) {}

    class Driver final : public PortDriver {
      public:
        explicit Driver(ScriptedPrinter& printer) : printer_(printer) {}
        asio::awaitable<bool> Open(PortSession&) override { co_return true; }
        asio::awaitable<bool> Write(PortSession& port, const uint8_t* data, int32_t length,
                                    int32_t) override {
            printer_.Took(data, length);
            port.bytesWritten = length;
            port.status = PortStatus::kOk;
            co_return true;
        }
        asio::awaitable<bool> Read(PortSession& port, uint8_t* buffer, int32_t capacity,
                                   int32_t& received, int32_t timeoutMs) override {
            return printer_.TakeReply(port, buffer, capacity, received, timeoutMs);
        }
        asio::awaitable<void> Close(PortSession&) override { co_return; }

      private:
        ScriptedPrinter& printer_;
    };

    std::unique_ptr<PortDriver> Create(PortKind) override {
        return std::make_unique<Driver>(*this);
    }

    std::atomic<bool> trigger{false};

  private:
    // Waits up to `timeoutMs` for a reply; a reply ends the wait at once, and so does a cancel
    // of the reading coroutine.
    asio::awaitable<bool> TakeReply(PortSession& port, uint8_t* buffer, int32_t capacity,
                                    int32_t& received, int32_t timeoutMs) {
        const SessionClock::time_point deadline = SessionClock::now() + Ms(timeoutMs);
        SessionTimer timer(co_await asio::this_coro::executor);
        const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        while (replies_.empty()) {
            if (StepCancelled(state)) {
                port.lastSystemError = ECANCELED;
                port.status = PortStatus::kReadFailed;
                co_return false;
            }
            if (SessionClock::now() >= deadline) {
                port.status = PortStatus::kTimedOut;
                co_return false;
            }
            timer.expires_at(deadline);
            waiting_ = &timer;
            co_await timer.async_wait(kUseTuple);
            waiting_ = nullptr;
        }
        const Bytes reply = replies_.front();
        replies_.pop_front();
        received = std::min(capacity, static_cast<int32_t>(reply.size()));
        std::copy_n(reply.begin(), received, buffer);
        port.status = PortStatus::kOk;
        co_return true;
    }

    void Took(const uint8_t* data, int32_t length) {
        if (inData_) {
            left_ -= length;
            if (left_ <= 0) {
                inData_ = false;
                if (stage_ == Stage::Pause || stage_ == Stage::ReconnectWait) {
                    trigger = true;
                }
                Reply(kStatusCompleted);
            }
            return;
        }
        if (length == 5 && data[1] == 'W' && data[2] == 'S') {
            Reply(kStatusReady);
        } else if (length == kLdtFrameLength && data[1] == 'L' && data[2] == 'D') {
            if (stage_ == Stage::StatusWait) {
                trigger = true;  // and no answer
            } else {
                Reply(kStatusDownloadAccepted);
            }
        } else if (length == kLpHeadLength && data[1] == 'L' && data[2] == 'P') {
            inData_ = true;
            left_ = dataBytes_ + 3;
        }
    }
    void Reply(int32_t status) {
        replies_.push_back(BuildStatusReply(status));
        if (waiting_ != nullptr) {
            waiting_->cancel();  // the read waiting for it looks again
        }
    }

    const Stage stage_;
    const int64_t dataBytes_;
    std::deque<Bytes> replies_;
    SessionTimer* waiting_ = nullptr;  // the wait of a read under way
    bool inData_ = false;
    int64_t left_ = 0;
};

// A listener on 127.0.0.1 that never accepts, its one-place queue already full: a connect to
// it is never answered, as toward a printer that is switched off.
struct UnansweredListener {
    UnansweredListener() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(listener, reinterpret_cast<sockaddr*>(&address), length);
        listen(listener, 0);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        connect(filler, reinterpret_cast<sockaddr*>(&address), length);
        endpoint = "127.0.0.1," + std::to_string(ntohs(address.sin_port));
    }
    ~UnansweredListener() {
        close(filler);
        close(listener);
    }
    int listener = -1;
    int filler = -1;
    std::string endpoint;
};

// One download that is cancelled `delay` after its stage's wait has begun; the real
// milliseconds from the cancel to the reported end.
double CancelLatencyMs(asio::io_context& context, Stage stage, const std::string& file,
                       int64_t fileBytes) {
    constexpr auto kIntoTheWait = std::chrono::milliseconds(300);
    ScriptedPrinter printer(stage, fileBytes);
    UnansweredListener nobody;
    SessionEnvironment environment;
    environment.context = &context;
    SessionPlan plan;
    plan.target = ResolvePortTarget(stage == Stage::Pause ? "LPT1" : "LAN",
                                    stage == Stage::Open ? nobody.endpoint : "127.0.0.1,9", {});
    plan.fileBytes = fileBytes;
    plan.sizeKB = 128;
    plan.head = 65536;
    plan.timeoutMs = 30000;
    plan.unitKB = 64;
    environment.drivers = stage == Stage::Open ? &SystemPortDrivers() : &printer;

    DownloadSession session(FrameCodes{}, environment);
    if (!session.Start(file, plan)) {
        std::fprintf(stderr, "the session did not start\n");
        std::exit(1);
    }
    if (stage == Stage::Open) {
        printer.trigger = true;  // the open begins at once
    }
    while (!printer.trigger.load()) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // The reconnect's pause follows the completion, which the status watcher reads within
    // one of its half-second cycles.
    std::this_thread::sleep_for(stage == Stage::ReconnectWait ? std::chrono::milliseconds(1500)
                                                              : kIntoTheWait);
    const auto cancelled = Steady::now();
    session.cancelRequested = 1;
    while (session.reportedResult.load() == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return std::chrono::duration<double, std::milli>(Steady::now() - cancelled).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // Every session of the run waits on this one loop, as every session of a program does.
    IoThread loop;
    if (!loop.Running()) {
        std::fprintf(stderr, "no thread for the event loop\n");
        return 1;
    }
    char folder[] = "/tmp/glyphon-bench-cancel-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 1;
    }
    const std::string file = std::string(folder) + "/fonts.zef";
    const int64_t fileBytes = 65536;
    std::ofstream(file, std::ios::binary) << std::string(fileBytes, 'x');

    const std::pair<Stage, const char*> stages[] = {{Stage::Pause, "pause"},
                                                    {Stage::StatusWait, "status_wait"},
                                                    {Stage::ReconnectWait, "reconnect_wait"},
                                                    {Stage::Open, "open"}};
    for (const auto& [stage, name] : stages) {
        std::vector<double> ms;
        for (int i = 0; i < runs; ++i) {
            ms.push_back(CancelLatencyMs(loop.Context(), stage, file, fileBytes));
        }
        std::sort(ms.begin(), ms.end());
        std::printf("cancel_ms %s %.2f %.2f\n", name, ms[ms.size() / 2], ms.back());
    }
    unlink(file.c_str());
    rmdir(folder);
    return 0;
}
