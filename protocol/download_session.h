// SPDX-License-Identifier: Apache-2.0
// One download of a download file into a printer's flash memory, as two coroutines on an
// io_context: the download worker, which drives the exchange, and the status watcher, which
// reads the printer's status replies every 500 ms. One context serves any number of sessions.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cancel_request.h"
#include "port/port_session.h"
#include "protocol/prepared_download.h"
#include "protocol/session_plan.h"
#include "types/frame_codes.h"

namespace asio {
class io_context;
}

namespace glyphon {

// What a session uses of the system; tests put their own context on virtual time, or fake
// ports, in its place.
struct SessionEnvironment {
    // Where every wait of the session runs; the program's own (ProgramContext) when none. It
    // must outlive the session.
    asio::io_context* context = nullptr;
    PortDriverFactory* drivers = &SystemPortDrivers();
    // How long one port open may wait for the printer; a cancel ends it sooner.
    int32_t portOpenLimitMs = kPortOpenLimitMs;
    // Called over and over by a destructor that waits for a session still running, for an owner
    // that runs the context on its own thread (a test on virtual time moves time on in it).
    std::function<void()> waitStep;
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
    // The owner destroys a started session once reportedResult is non-zero; one destroyed
    // earlier is cancelled and waited for, so nothing of it runs on afterwards.
    ~DownloadSession();
    DownloadSession(const DownloadSession&) = delete;
    DownloadSession& operator=(const DownloadSession&) = delete;

    // Prepares the frames on the caller's thread and starts the download worker on the
    // context. False when the session has already ended (reportedResult 102 or 104 then), or
    // was started before. The file must still have the size the plan was made for.
    bool Start(const std::string& filePath, const SessionPlan& plan);
    // The same with a download prepared once for several sessions (ReadDownloadFile with this
    // session's frame codes and a plan alike but for the port settings); the session only
    // reads it and keeps its own reference until it is destroyed.
    bool Start(std::shared_ptr<const PreparedDownload> download, const SessionPlan& plan);
    // Ends a session that was never started with the refusal of its file (ReadDownloadFile's)
    // and its cause in words, reported as Start reports it. False (and nothing done) for a
    // session started before.
    bool Refuse(int32_t refusal, std::string cause = {});

    // Shared with the owner.
    std::atomic<int32_t> percent{0};
    std::atomic<int32_t> reportedResult{0};
    // Setting it ends every wait of the session at once, on the context.
    CancelRequest cancelRequested{0};
    // How far the download got; final once reportedResult is non-zero, and read after it.
    std::atomic<DownloadStage> stage{DownloadStage::BeforeData};
    // Why the printer's port did not open (at the start or at the reconnect after the data), in
    // words, when the port layer knows ("connection refused by 127.0.0.1,9100"); else empty.
    // Written before reportedResult, read after it.
    std::string openFailure;
    // Why the session failed otherwise, in words ("no status reply within 1 s", "the connection
    // was reset after 131072 bytes", "the printer answered status 3 (not ready)"); empty for a
    // completed or cancelled session and where nothing more is known. Written before
    // reportedResult, read after it.
    std::string failureCause;
    // 1 when the session ended because of the cancel; 0 when it completed or failed first. A
    // cancel that comes once the printer has stored the file and answered the final check
    // changes nothing: the download is complete. Final once reportedResult is non-zero.
    std::atomic<int32_t> cancelled{0};
    // 1 when the session was cut off in its data on a serial or parallel port: the printer may
    // still wait for the rest of the file. Final once reportedResult is non-zero.
    std::atomic<int32_t> printerMayWait{0};

  private:
    // The tests' window on the session's own state (tests/support/session_probe.h).
    friend struct SessionProbe;
    // What the cancel shares with the context after the session is gone: the coroutines'
    // cancellation signals, used on the context only.
    struct Control;

    std::shared_ptr<const PreparedDownload> prepared;  // read by the worker only
    int32_t dataFrameLength = 0;
    std::vector<uint8_t> ldtFrame;
    FrameCodes frameCodes;
    std::atomic<int32_t> watcherRunning{0};
    PortTarget target;  // where the port leads, at the open and at every reopen
    std::unique_ptr<PortSession> port;
    std::atomic<int32_t> sending{0};
    std::atomic<int32_t> lastStatus{-1};
    std::vector<uint8_t> statusRequest;
    int32_t timeoutMs = 0;
    std::atomic<int32_t> stopWatcher{0};
    std::atomic<int32_t> result{0};

    // The worker's whole life: the exchange, then the result for the owner.
    asio::awaitable<void> Work(std::shared_ptr<Control> control);
    asio::awaitable<void> Run();
    asio::awaitable<bool> CheckPrinterReady();
    bool StartStatusWatcher();
    asio::awaitable<void> WatchStatus();
    asio::awaitable<bool> SendData();
    asio::awaitable<bool> SendBlocks();
    // `after` names what the status answers, for the cause of a failure ("the announcement").
    asio::awaitable<bool> WaitForStatus(int32_t expected, int32_t limitMs, std::string after);
    // Waits until `expected`, another status, the limit or a cancel; a status the watcher
    // stores wakes it at once.
    asio::awaitable<bool> AwaitStatus(int32_t expected, int32_t limitMs, std::string after);
    asio::awaitable<bool> WaitForCompletion(int32_t limitMs);
    asio::awaitable<bool> Reconnect();
    // Pauses `pauseMs` (the watcher reading nothing new meanwhile), then stops the watcher and
    // closes the port. False on a cancel during the pause.
    asio::awaitable<bool> CloseAfter(int32_t pauseMs);
    // Opens the closed port again, up to `tries` times with a pause between, and starts the
    // status watcher. False on a cancel or when no try opened it (kResultOpenFailed).
    asio::awaitable<bool> Reopen(int tries);
    asio::awaitable<bool> QueryStatus();
    asio::awaitable<bool> Pause(int32_t ms);
    asio::awaitable<bool> PauseUnlessPrinterFails(int32_t ms);
    // Pauses `ms` rounded up to whole 100 ms, ended at once by a cancel and, with
    // `watchPrinter`, by a failure the printer reports; false then.
    asio::awaitable<bool> PauseWatching(int32_t ms, bool watchPrinter);
    enum class WaitEnd { Done, Cancelled, TimeUp };
    // Waits until `done()` holds, a cancel, or `ms` have passed on the session clock since the
    // call. A cancel ends its wait at once; so does the watcher's news with `hearsNews` (for a
    // `done` that looks at what the watcher reports; without, the wait sleeps to its end).
    asio::awaitable<WaitEnd> WaitUntil(int64_t ms, const std::function<bool()>& done,
                                       bool hearsNews);
    // Tells the worker's wait of news from the watcher (both run on the context).
    void WakeWorker();
    int32_t FailureFromStatus(int32_t status) const;
    asio::awaitable<void> Finish(bool ok);
    asio::awaitable<void> StopWatcher();
    bool Fail(int32_t code, std::string cause);
    // Keeps the first cause of a failure; later steps of the same end do not replace it.
    void NoteCause(std::string cause);
    // The session's end: the verdict on a cancel, and what the port's next session should know.
    // Returns the result to report.
    int32_t Conclude();
    bool IsDevice(PortKind which) const { return target.kind == which; }

    SessionEnvironment env_;
    std::shared_ptr<Control> control_;
    // The worker's wait and the watcher's sleep between reads (timers of the session clock,
    // kept out of this header); they live while the worker runs.
    struct Timers;
    std::unique_ptr<Timers> timers_;
    // 1 while the status watcher is between its look at `sending` and the end of its read.
    std::atomic<int32_t> watcherReading_{0};
    // Set once the printer has stored the file and answered the final check: from then on a
    // cancel no longer changes the outcome. On the context only.
    bool finalCheckPassed_ = false;
};

}  // namespace glyphon
