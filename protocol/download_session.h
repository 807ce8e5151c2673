// SPDX-License-Identifier: Apache-2.0
// One download of a download file into a printer's flash memory in two lines of work: the
// download worker, which drives the exchange, and the status watcher, which reads the
// printer's status replies every 500 ms. Each runs on a thread of its own, or, for a network
// printer given an event loop, as a strand of that loop, so that one thread serves the
// downloads of many printers. The steps are the same either way.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/task.h"
#include "platform/thread_starter.h"
#include "platform/waits.h"
#include "port/port_session.h"
#include "protocol/prepared_download.h"
#include "protocol/session_plan.h"
#include "types/frame_codes.h"

namespace glyphon {

// What a session uses of the system; tests put a fake clock, fake ports or a failing thread
// start in their place.
struct SessionEnvironment {
    Clock* clock = &SystemClock();
    PortDriverFactory* drivers = &SystemPortDrivers();
    ThreadStarter* threads = &SystemThreads();
    // How long one port open may wait for the printer; a cancel ends it sooner.
    int32_t portOpenLimitMs = kPortOpenLimitMs;
    // Where a network download runs its two lines of work instead of two threads of its own
    // (its waits are then in real time, whatever `clock` says); none: threads. The loop must
    // outlive the session.
    EventLoop* loop = nullptr;
};

// How far a download got. Every outcome reads with it, so that a cancel or a failure after the
// data never passes for "nothing reached the printer".
enum class DownloadStage : int32_t {
    BeforeData = 0,       // nothing of the data frame has gone out
    DataUnderway = 1,     // the data frame is going out, and not all of it has
    AllDataSent = 2,      // the last byte of the data frame went out
    PrinterAnswered = 3,  // the printer answered the complete data with a status
};

class DownloadSession {
  public:
    explicit DownloadSession(const FrameCodes& codes, SessionEnvironment environment = {});
    // Joins the session's threads, so none outlives it. The owner destroys a started session
    // once reportedResult is non-zero; one destroyed earlier is cancelled and waited for.
    ~DownloadSession();
    DownloadSession(const DownloadSession&) = delete;
    DownloadSession& operator=(const DownloadSession&) = delete;

    // Prepares the frames on the caller's thread and starts the download worker. False when
    // the session has already ended (reportedResult 102 or 104 then), or was started before.
    // The file must still have the size the plan was made for.
    bool Start(const std::string& filePath, const SessionPlan& plan);
    // The same with a download prepared once for several sessions (ReadDownloadFile with this
    // session's frame codes and a plan alike but for the port settings); the session only
    // reads it and keeps its own reference until it is destroyed.
    bool Start(std::shared_ptr<const PreparedDownload> download, const SessionPlan& plan);

    // Shared with the owner.
    std::atomic<int32_t> percent{0};
    std::atomic<int32_t> reportedResult{0};
    // Setting it wakes every wait of the session at once.
    CancelSignal cancelRequested{0};
    // How far the download got; final once reportedResult is non-zero, and read after it.
    std::atomic<DownloadStage> stage{DownloadStage::BeforeData};
    // Why the printer's port did not open (at the start or at the reconnect after the data), in
    // words, when the port layer knows ("connection refused by 127.0.0.1,9100"); else empty.
    // Written before reportedResult, read after it.
    std::string openFailure;

  private:
    // The tests' window on the session's own state (tests/support/session_probe.h).
    friend struct SessionProbe;
    class LoopWake;

    std::shared_ptr<const PreparedDownload> prepared;  // read by the worker only
    int32_t dataFrameLength = 0;
    std::vector<uint8_t> ldtFrame;
    FrameCodes frameCodes;
    std::atomic<int32_t> watcherRunning{0};
    std::string deviceName;
    std::string settingsText;
    std::string settingsPath;  // for the port: where COM<n> and LPT<n> lead
    std::unique_ptr<PortSession> port;
    std::atomic<int32_t> sending{0};
    std::atomic<int32_t> lastStatus{-1};
    std::vector<uint8_t> statusRequest;
    int32_t timeoutMs = 0;
    std::atomic<int32_t> stopWatcher{0};
    std::atomic<int32_t> result{0};

    bool OnLoop() const { return loopWake_ != nullptr; }
    // The worker's whole life: the exchange, then the result for the owner.
    Task<void> Work(Waits& waits);
    Task<void> Run();
    Task<bool> CheckPrinterReady();
    Task<bool> StartStatusWatcher();
    Task<void> WatchStatus(Waits& waits);
    Task<bool> SendData();
    Task<bool> WaitForStatus(int32_t expected, int32_t limitMs);
    // Waits until `expected`, another status, the limit or a cancel; a status the watcher
    // stores wakes it at once.
    Task<bool> AwaitStatus(int32_t expected, int32_t limitMs);
    Task<bool> WaitForCompletion(int32_t limitMs);
    Task<bool> Reconnect();
    // Pauses `pauseMs` (the watcher reading nothing new meanwhile), then stops the watcher and
    // closes the port. False on a cancel during the pause.
    Task<bool> CloseAfter(int32_t pauseMs);
    // Opens the closed port again, up to `tries` times with a pause between, and starts the
    // status watcher. False on a cancel or when no try opened it (kResultOpenFailed).
    Task<bool> Reopen(int tries);
    Task<bool> QueryStatus();
    Task<bool> Pause(int32_t ms);
    Task<bool> PauseUnlessPrinterFails(int32_t ms);
    // Pauses `ms` rounded up to whole 100 ms, ended at once by a cancel and, with
    // `watchPrinter`, by a failure the printer reports; false then.
    Task<bool> PauseWatching(int32_t ms, bool watchPrinter);
    enum class WaitEnd { Done, Cancelled, TimeUp };
    // Sleeps until `done()` holds, a cancel, or `ms` have passed on the clock since the call.
    // It sleeps on the cancel's wakeup, which a cancel, a stored status and the watcher's end
    // all wake, so it sees each at once rather than at the next step of a poll.
    Task<WaitEnd> WaitUntil(uint32_t ms, const std::function<bool()>& done);
    // Wakes the session's waits for news other than a cancel.
    void WakeWaits() { cancelRequested.wakeup().Wake(); }
    int32_t FailureFromStatus(int32_t status) const;
    Task<void> Finish(bool ok);
    Task<void> StopAndJoinWatcher();
    Task<void> WaitForWatcherReadToEnd();
    bool Fail(int32_t code);
    bool IsDevice(PortKind which) const { return kind_ == which; }

    PortKind kind_ = PortKind::None;
    SessionEnvironment env_;
    ClockWaits clockWaits_;  // the threads' waits, on the environment's clock
    Waits* work_ = nullptr;  // the worker's waits while it runs
    std::thread worker_;
    std::thread watcher_;
    // On a loop: tells the session's strands of every wake of `cancelRequested`.
    std::shared_ptr<LoopWake> loopWake_;
    // 1 while the status watcher is between its look at `sending` and the end of its read.
    std::atomic<int32_t> watcherReading_{0};
};

}  // namespace glyphon
