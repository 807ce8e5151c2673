// SPDX-License-Identifier: Apache-2.0
#include "protocol/download_session.h"

#include <algorithm>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <climits>
#include <exception>

#include "platform/io_thread.h"
#include "platform/session_clock.h"
#include "port/timed_step.h"
#include "protocol/failure_cause.h"
#include "protocol/frames.h"
#include "protocol/unfinished_downloads.h"
#include "types/result_code.h"

namespace glyphon {
namespace {

constexpr int32_t kCommandTimeoutMs = 1000;
constexpr int32_t kCheckReplyCapacity = 100;
constexpr int32_t kWatchReplyCapacity = 39;
constexpr int32_t kWatchReadTimeoutMs = 20;
constexpr uint32_t kWatchCycleMs = 500;
constexpr int32_t kBlockBytes = 65536;
constexpr int32_t kBlockTimeoutMs = 30000;
constexpr int32_t kSerialBlockTimeoutMs = 120000;
constexpr uint32_t kBlockGapMs = 5;
constexpr int32_t kAcceptLimitMs = 10000;
constexpr int32_t kBlockTakenLimitMs = 30000;
// A pause lasts whole steps of this length: the printers are given their pauses in 100 ms steps.
constexpr int64_t kPauseRoundMs = 100;
constexpr int32_t kReconnectPauseMs = 5000;
constexpr int32_t kReopenPauseMs = 500;
constexpr int kNetworkReopenTries = 20;
constexpr int kUsbReopenTries = 60;
constexpr uint32_t kUsbSettleBeforeCloseMs = 2000;
constexpr uint32_t kAfterQueryMs = 1000;
constexpr int kQueryRounds = 2;
constexpr uint32_t kQueryRoundMs = 3000;
// The longest the worker waits for the status watcher's news (the end of a read, or of the
// watcher) before it looks again; the news itself wakes it at once.
constexpr int64_t kWatcherNewsLimitMs = 1000;

// Failures a printer reports as themselves (6, 7, 50, 51, 57).
bool IsReportedFailure(int32_t status) {
    return status == kStatusCommandError || status == kStatusCommunicationError ||
           status == kStatusFlashWriteError || status == kStatusFormatError ||
           status == kStatusChecksumError;
}

}  // namespace

struct DownloadSession::Control {
    asio::cancellation_signal worker;
    asio::cancellation_signal watcher;
    bool ended = false;            // on the context only
    std::atomic<int32_t> done{0};  // set once the worker will touch the session no more

    // On the context: ends the wait each coroutine is in.
    void Cancel() {
        if (!ended) {
            worker.emit(asio::cancellation_type::terminal);
            watcher.emit(asio::cancellation_type::terminal);
        }
    }
};

struct DownloadSession::Timers {
    std::optional<SessionTimer> workerWait;
    std::optional<SessionTimer> watcherSleep;
    // On the context only: whether the worker's sleep ends on the watcher's news. Only a wait
    // that looks at what the watcher reports listens; a plain pause sleeps to its end.
    bool workerHearsNews = false;

    // The worker's sleep until `until`, to be awaited; a cancel ends it too.
    auto WorkerSleep(SessionClock::time_point until, bool hearsNews) {
        workerHearsNews = hearsNews;
        workerWait->expires_at(until);
        return workerWait->async_wait(kUseTuple);
    }
};

DownloadSession::DownloadSession(const FrameCodes& codes, SessionEnvironment environment)
    : frameCodes(codes),
      statusRequest(BuildStatusRequest(codes)),
      env_(std::move(environment)),
      timers_(std::make_unique<Timers>()) {}

DownloadSession::~DownloadSession() {
    if (!control_) {
        return;  // never started
    }
    // An owner that destroys a session still running has no use for the rest of it.
    if (reportedResult.load() == 0) {
        cancelRequested = 1;
    }
    AwaitWorkEnd(control_->done, env_.waitStep);
    cancelRequested.SetHook(nullptr);
}

bool DownloadSession::Fail(int32_t code, std::string cause) {
    prepared.reset();
    dataFrameLength = 0;
    result = code;
    failureCause = std::move(cause);
    reportedResult = code;
    return false;
}

void DownloadSession::NoteCause(std::string cause) {
    if (failureCause.empty()) {
        failureCause = std::move(cause);
    }
}

bool DownloadSession::Start(const std::string& path, const SessionPlan& plan) {
    if (control_ || reportedResult.load() != 0) {
        return false;  // a session runs once
    }
    int32_t refusal = 0;
    std::string why;
    auto download = ReadDownloadFile(frameCodes, path, plan, refusal, &why);
    if (!download) {
        return Fail(refusal, std::move(why));
    }
    return Start(std::move(download), plan);
}

bool DownloadSession::Refuse(int32_t refusal, std::string cause) {
    if (control_ || reportedResult.load() != 0) {
        return false;
    }
    return Fail(refusal != 0 ? refusal : kResultSystemFailure, std::move(cause));
}

bool DownloadSession::Start(std::shared_ptr<const PreparedDownload> download,
                            const SessionPlan& plan) {
    if (control_ || reportedResult.load() != 0) {
        return false;  // a session runs once
    }
    prepared.reset();
    dataFrameLength = 0;
    result = 0;
    // A frame built with other codes would not be understood by this session's printer.
    if (!download || download->frameCodes.start != frameCodes.start ||
        download->frameCodes.endCommand != frameCodes.endCommand ||
        download->frameCodes.endFrame != frameCodes.endFrame) {
        return Fail(kResultSystemFailure,
                    download ? "the download was prepared for other frame codes" : "no download");
    }
    if (const int32_t code = CheckDownloadPlan(download->fileBytes, plan); code != 0) {
        return Fail(code, DownloadPlanCause(download->fileBytes, plan));
    }
    asio::io_context* context = env_.context != nullptr ? env_.context : ProgramContext();
    if (context == nullptr) {
        // No thread could be started for the event loop.
        return Fail(kResultSystemFailure, "the program could not start its event loop");
    }
    prepared = std::move(download);
    dataFrameLength = static_cast<int32_t>(prepared->dataFrame.size());
    ldtFrame = BuildLdtFrame(frameCodes, plan.head, plan.sizeKB);

    target = plan.target;
    timeoutMs = plan.timeoutMs;

    control_ = std::make_shared<Control>();
    timers_->workerWait.emplace(*context);
    timers_->watcherSleep.emplace(*context);
    // The cancel travels to the context, where the coroutines' waits are.
    cancelRequested.SetHook(
        [control = control_, context] { asio::post(*context, [control] { control->Cancel(); }); });
    asio::co_spawn(
        *context, Work(control_),
        asio::bind_cancellation_slot(control_->worker.slot(), [](const std::exception_ptr&) {}));
    return true;
}

asio::awaitable<void> DownloadSession::Work(std::shared_ptr<Control> control) {
    // A cancel ends the wait it meets; the steps after it look at cancelRequested themselves,
    // and the clean-up after a cancel must still be able to wait.
    co_await asio::this_coro::throw_if_cancelled(false);
    bool thrown = false;
    std::string thrownWhat;
    try {
        co_await Run();
    } catch (const std::exception& error) {
        thrown = true;
        thrownWhat = error.what();
    } catch (...) {
        thrown = true;
    }
    if (thrown) {
        // A step that could not be set up (no memory, an operation the system refused to
        // start): end like any other port or memory failure.
        result = kResultSystemFailure;
        NoteCause("the system refused an operation" +
                  (thrownWhat.empty() ? std::string() : ": " + thrownWhat));
        if (port) {
            co_await Finish(false);
        }
    }
    const int32_t final = Conclude();
    timers_->workerWait.reset();
    timers_->watcherSleep.reset();
    control->ended = true;
    reportedResult = final;  // the session's last access to itself
    control->done = 1;
    control->done.notify_all();
}

asio::awaitable<void> DownloadSession::Run() {
    port = std::make_unique<PortSession>(*env_.drivers);
    port->openLimitMs = env_.portOpenLimitMs;
    result = 0;
    const bool opened = co_await port->Open(target);
    if (!opened) {
        openFailure = DescribeOpenFailure(*port);
        result = kResultOpenFailed;
        co_return;
    }
    const bool ready = co_await CheckPrinterReady();
    if (!ready) {
        co_await Finish(false);
        co_return;
    }
    StartStatusWatcher();
    const bool sent = co_await SendData();
    co_await Finish(sent);
}

asio::awaitable<bool> DownloadSession::CheckPrinterReady() {
    if (IsDevice(PortKind::Parallel)) {
        co_return true;  // a parallel port delivers no status
    }
    const bool asked = co_await port->Write(
        statusRequest.data(), static_cast<int32_t>(statusRequest.size()), kCommandTimeoutMs);
    if (!asked) {
        result = kResultSystemFailure;
        NoteCause("the status request could not be sent: " +
                  WriteStepCause(*port, kCommandTimeoutMs));
        co_return false;
    }
    uint8_t reply[kCheckReplyCapacity];
    int32_t received = 0;
    const bool answered =
        co_await port->Read(reply, kCheckReplyCapacity, received, kCommandTimeoutMs);
    if (!answered) {
        result = kResultSystemFailure;
        const bool silent = port->status.load() == PortStatus::kTimedOut;
        if (silent && IsDevice(PortKind::Serial) && HasUnfinishedDownload(target.deviceName)) {
            NoteCause(kPrinterMayStillWaitCause);
        } else if (silent) {
            NoteCause("no status reply within " + SecondsText(kCommandTimeoutMs));
        } else {
            NoteCause("no status reply: " + ReadStepCause(*port, kCommandTimeoutMs));
        }
        co_return false;
    }
    // Whatever it says, the printer answers: it waits for no earlier download's rest.
    ForgetUnfinishedDownload(target.deviceName);
    const int32_t status = ParseStatusReply(reply, std::clamp(received, 0, kCheckReplyCapacity));
    if (IsReadyStatus(status)) {
        co_return true;
    }
    result = kResultPrinterError;
    NoteCause(StatusCause(status));
    co_return false;
}

bool DownloadSession::StartStatusWatcher() {
    if (IsDevice(PortKind::Parallel)) {
        return true;
    }
    stopWatcher = 0;
    // Set before the watcher runs, so that no wait for the watcher overlooks it.
    watcherRunning = 1;
    asio::co_spawn(
        timers_->workerWait->get_executor(), WatchStatus(),
        asio::bind_cancellation_slot(control_->watcher.slot(), [](const std::exception_ptr&) {}));
    return true;
}

asio::awaitable<void> DownloadSession::WatchStatus() {
    co_await asio::this_coro::throw_if_cancelled(false);
    uint8_t reply[kWatchReplyCapacity];
    try {
        while (stopWatcher.load() == 0) {
            // Announced before looking at `sending`, so that a block start waits for a read
            // already under way instead of running beside it.
            watcherReading_ = 1;
            if (sending.load() == 0 && port && port->isOpen.load() != 0) {
                int32_t received = 0;
                const bool read =
                    co_await port->Read(reply, kWatchReplyCapacity, received, kWatchReadTimeoutMs);
                if (read && received >= kStatusReplyLength) {
                    lastStatus = ParseStatusReply(reply, std::min(received, kWatchReplyCapacity));
                }
            }
            watcherReading_ = 0;
            WakeWorker();  // a status wait reacts now; a block start waiting for the read goes on
            if (stopWatcher.load() != 0) {
                break;
            }
            // A stop ends the cycle's sleep at once.
            timers_->watcherSleep->expires_after(Ms(kWatchCycleMs));
            co_await timers_->watcherSleep->async_wait(kUseTuple);
        }
    } catch (...) {
        // A read that could not be set up: the watcher ends, and the worker's waits for a
        // status then run out as they would with a silent printer.
    }
    watcherReading_ = 0;
    watcherRunning = 0;
    WakeWorker();  // whoever waits for the watcher's end
}

asio::awaitable<bool> DownloadSession::SendData() {
    lastStatus = kStatusNone;
    result = 0;
    const bool announced = co_await port->Write(
        ldtFrame.data(), static_cast<int32_t>(ldtFrame.size()), kCommandTimeoutMs);
    if (!announced) {
        result = kResultSystemFailure;
        NoteCause("the announcement could not be sent: " +
                  WriteStepCause(*port, kCommandTimeoutMs));
        co_return false;
    }
    percent = 2;
    const bool accepted =
        co_await WaitForStatus(kStatusDownloadAccepted, kAcceptLimitMs, "the announcement");
    if (!accepted) {
        co_return false;
    }
    percent = 5;
    // From the first byte of the data frame on, the printer may have part of it.
    stage = DownloadStage::DataUnderway;
    const bool headed =
        co_await port->Write(prepared->dataFrame.data(), kLpHeadLength, kCommandTimeoutMs);
    if (!headed) {
        result = kResultSystemFailure;
        NoteCause(DataWriteCause(*port, kCommandTimeoutMs, 0));
        co_return false;
    }
    const bool blocksSent = co_await SendBlocks();
    if (!blocksSent) {
        co_return false;
    }
    percent = 95;
    const bool completed = co_await WaitForCompletion(timeoutMs);
    // lastStatus went back to none before the last block: whatever is there now answers the
    // complete data (56, or a failure the printer reports).
    if (lastStatus.load() != kStatusNone) {
        stage = DownloadStage::PrinterAnswered;
    }
    if (!completed) {
        co_return false;
    }
    sending = 0;
    const bool reconnected = co_await Reconnect();
    if (!reconnected) {
        co_return false;
    }
    finalCheckPassed_ = true;
    result = kResultCompleted;
    co_return true;
}

asio::awaitable<bool> DownloadSession::SendBlocks() {
    const int32_t total = dataFrameLength - kLpHeadLength;
    const bool serial = IsDevice(PortKind::Serial);
    const int32_t blockTimeoutMs = serial ? kSerialBlockTimeoutMs : kBlockTimeoutMs;
    int32_t sent = 0;
    while (sent < total) {
        const int32_t length = std::min(total - sent, kBlockBytes);
        sending = 1;
        // From here on the watcher starts no read; one already under way ends first, so that
        // no status read runs beside the block and no reply from before it lands after the
        // reset below.
        while (watcherReading_.load() != 0) {
            co_await timers_->WorkerSleep(SessionClock::now() + Ms(kWatcherNewsLimitMs), true);
        }
        if (cancelRequested.load() == 1) {
            sending = 0;
            result = kResultCompleted;
            co_return false;
        }
        lastStatus = kStatusNone;
        const bool written = co_await port->Write(prepared->dataFrame.data() + kLpHeadLength + sent,
                                                  length, blockTimeoutMs);
        sending = 0;
        if (!written && sent + length >= total && cancelRequested.load() == 1 &&
            std::max(port->bytesWritten.load(), port->bytesSentOut.load()) >= length) {
            // Cancelled while the printer was taking the last bytes, every one of them already
            // out of the machine: no close can call them back, so the printer may store the
            // file. The connection then ends as after all data.
            stage = DownloadStage::AllDataSent;
        }
        if (!written) {
            result = cancelRequested.load() == 1 ? kResultCompleted : kResultSystemFailure;
            NoteCause(DataWriteCause(*port, blockTimeoutMs, sent + port->bytesWritten.load()));
            co_return false;
        }
        sent += length;
        if (sent >= total) {
            // The printer has every byte it needs to store the file, whatever comes next.
            stage = DownloadStage::AllDataSent;
            break;
        }
        percent =
            5 + static_cast<int32_t>(90.0 * static_cast<double>(sent) / static_cast<double>(total));
        if (serial) {
            const bool taken =
                co_await WaitForStatus(kStatusBlockTaken, kBlockTakenLimitMs,
                                       "block " + std::to_string(sent / kBlockBytes));
            if (!taken) {
                co_return false;
            }
        }
        // A cancel ends the gap at once and is seen at the next block's start.
        if (cancelRequested.load() == 0) {
            co_await timers_->WorkerSleep(SessionClock::now() + Ms(kBlockGapMs), false);
        }
    }
    co_return true;
}

asio::awaitable<bool> DownloadSession::WaitForStatus(int32_t expected, int32_t limitMs,
                                                     std::string after) {
    if (IsDevice(PortKind::Parallel)) {
        co_return co_await Pause(1);  // no status comes back: one pause step instead
    }
    co_return co_await AwaitStatus(expected, limitMs, std::move(after));
}

asio::awaitable<bool> DownloadSession::AwaitStatus(int32_t expected, int32_t limitMs,
                                                   std::string after) {
    // Any status ends the wait: the one awaited, or another that tells what went wrong.
    co_await WaitUntil(
        static_cast<uint32_t>(std::max(limitMs, 0)),
        [this] { return lastStatus.load() != kStatusNone; }, /*hearsNews=*/true);
    const int32_t status = lastStatus.load();
    if (status == expected && cancelRequested.load() == 0) {
        co_return true;
    }
    result = FailureFromStatus(status);
    if (cancelRequested.load() == 0) {
        NoteCause(status == kStatusNone
                      ? "no status within " + SecondsText(std::max(limitMs, 0)) + " after " + after
                      : StatusCause(status) + " after " + after);
    }
    co_return false;
}

asio::awaitable<bool> DownloadSession::WaitForCompletion(int32_t limitMs) {
    if (IsDevice(PortKind::Parallel)) {
        co_return co_await Pause(limitMs);
    }
    sending = 0;
    if (IsDevice(PortKind::Usb)) {
        co_return co_await Pause(limitMs);
    }
    if (!IsDevice(PortKind::Serial)) {
        co_return co_await AwaitStatus(kStatusCompleted, limitMs, "the data");
    }
    if (cancelRequested.load() != 0) {
        result = FailureFromStatus(lastStatus.load());
        co_return false;
    }
    if (lastStatus.load() == kStatusCompleted) {
        co_return true;
    }
    // A serial printer may finish without saying so: wait its whole time-out, but let a failure
    // it does report end the wait rather than pass as completed.
    co_return co_await PauseUnlessPrinterFails(limitMs);
}

asio::awaitable<bool> DownloadSession::CloseAfter(int32_t pauseMs) {
    stopWatcher = 1;  // the watcher starts no new read meanwhile
    const bool paused = co_await Pause(pauseMs);
    if (!paused) {
        co_return false;
    }
    co_await StopWatcher();
    co_await port->Close();
    co_return true;
}

asio::awaitable<bool> DownloadSession::Reconnect() {
    if (IsDevice(PortKind::Network)) {
        const bool closed = co_await CloseAfter(kReconnectPauseMs);
        if (!closed) {
            co_return false;
        }
        const bool reopened = co_await Reopen(kNetworkReopenTries);
        if (!reopened) {
            co_return false;
        }
        const bool queried = co_await QueryStatus();
        if (!queried) {
            co_return false;
        }
        // The printer has the file and answers: a cancel from here on comes too late to
        // change anything, and only ends the last pause sooner.
        finalCheckPassed_ = true;
        co_await Pause(kAfterQueryMs);
        co_return true;
    }
    if (IsDevice(PortKind::Serial)) {
        co_return co_await QueryStatus();
    }
    if (IsDevice(PortKind::Usb)) {
        const bool closed = co_await CloseAfter(kUsbSettleBeforeCloseMs);
        if (!closed) {
            co_return false;
        }
        const bool paused = co_await Pause(kReconnectPauseMs);
        if (!paused) {
            co_return false;
        }
        co_return co_await Reopen(kUsbReopenTries);
    }
    co_return co_await Pause(kReconnectPauseMs);  // "LPT"
}

asio::awaitable<bool> DownloadSession::Reopen(int tries) {
    // Each open is bounded by the port's open limit and ends at once on a cancel, which the
    // pause after it then reports.
    for (int attempt = 0; attempt < tries; ++attempt) {
        const bool opened = co_await port->Open(target);
        if (opened) {
            co_return StartStatusWatcher();
        }
        const bool paused = co_await Pause(kReopenPauseMs);
        if (!paused) {
            co_return false;
        }
    }
    openFailure = DescribeOpenFailure(*port);
    result = kResultOpenFailed;
    co_return false;
}

asio::awaitable<bool> DownloadSession::QueryStatus() {
    lastStatus = kStatusNone;
    for (int round = 0; round < kQueryRounds; ++round) {
        if (port->isOpen.load() != 0) {
            // Any reply will do, and it comes through the watcher; the write's own outcome
            // does not matter.
            co_await port->Write(statusRequest.data(), static_cast<int32_t>(statusRequest.size()),
                                 kCommandTimeoutMs);
        }
        const WaitEnd end = co_await WaitUntil(
            kQueryRoundMs, [this] { return lastStatus.load() != kStatusNone; },
            /*hearsNews=*/true);
        switch (end) {
            case WaitEnd::Done:
                co_return true;
            case WaitEnd::Cancelled:
                result = kResultCompleted;
                co_return false;
            case WaitEnd::TimeUp:
                break;
        }
    }
    result = kResultNoStatus;
    NoteCause("no answer to " + std::to_string(kQueryRounds) + " status requests after the data");
    co_return false;
}

asio::awaitable<bool> DownloadSession::Pause(int32_t ms) {
    return PauseWatching(ms, /*watchPrinter=*/false);
}

asio::awaitable<bool> DownloadSession::PauseUnlessPrinterFails(int32_t ms) {
    return PauseWatching(ms, /*watchPrinter=*/true);
}

asio::awaitable<bool> DownloadSession::PauseWatching(int32_t ms, bool watchPrinter) {
    const auto length = ms <= 0
                            ? 0u
                            : static_cast<uint32_t>((static_cast<int64_t>(ms) + kPauseRoundMs - 1) /
                                                    kPauseRoundMs * kPauseRoundMs);
    int32_t failure = kStatusNone;
    const WaitEnd end = co_await WaitUntil(
        length,
        [&] {
            const int32_t status = lastStatus.load();
            if (watchPrinter && IsReportedFailure(status)) {
                failure = status;
                return true;
            }
            return false;
        },
        /*hearsNews=*/watchPrinter);
    if (end == WaitEnd::Cancelled) {
        result = kResultCompleted;
        co_return false;
    }
    if (end == WaitEnd::Done) {
        result = failure;
        NoteCause(StatusCause(failure));
        co_return false;
    }
    co_return true;
}

asio::awaitable<DownloadSession::WaitEnd> DownloadSession::WaitUntil(
    int64_t ms, const std::function<bool()>& done, bool hearsNews) {
    const SessionClock::time_point deadline = SessionClock::now() + Ms(std::max<int64_t>(ms, 0));
    for (;;) {
        if (cancelRequested.load() != 0) {
            co_return WaitEnd::Cancelled;
        }
        if (done()) {
            co_return WaitEnd::Done;
        }
        if (SessionClock::now() >= deadline) {
            co_return WaitEnd::TimeUp;
        }
        // Ends at the deadline, or earlier on a cancel or (when `done` looks at what the watcher
        // reports) on the watcher's news; either way the looks above decide.
        co_await timers_->WorkerSleep(deadline, hearsNews);
    }
}

void DownloadSession::WakeWorker() {
    if (timers_->workerWait && timers_->workerHearsNews) {
        timers_->workerWait->cancel();
    }
}

int32_t DownloadSession::Conclude() {
    // A cancel after the final check has nothing left to stop: the download is complete.
    const bool endedByCancel = cancelRequested.load() == 1 && !finalCheckPassed_;
    int32_t final = endedByCancel || finalCheckPassed_ ? kResultCompleted : result.load();
    if (final == kResultRunning) {
        final = kResultSystemFailure;  // the owner waits for a non-zero value
        NoteCause("the download ended without a result");
    }
    if (endedByCancel || final == kResultCompleted) {
        failureCause.clear();
    }
    if (IsDevice(PortKind::Serial) || IsDevice(PortKind::Parallel)) {
        // No connection ends with the session: a printer cut off in the data waits for the
        // rest, and takes whatever comes next as more of it.
        const bool cutOff = stage.load() == DownloadStage::DataUnderway &&
                            (endedByCancel || final == kResultSystemFailure);
        if (cutOff) {
            RememberUnfinishedDownload(target.deviceName);
            printerMayWait = 1;
            if (!endedByCancel) {
                failureCause += (failureCause.empty() ? "" : "; ");
                failureCause += kPrinterMayStillWaitForThisCause;
            }
        } else if (final == kResultCompleted && !endedByCancel) {
            ForgetUnfinishedDownload(target.deviceName);
        } else if (!endedByCancel && IsDevice(PortKind::Parallel) &&
                   HasUnfinishedDownload(target.deviceName)) {
            // A parallel printer gives no status to tell it by: every failure says it may.
            failureCause += (failureCause.empty() ? "" : "; ");
            failureCause += kPrinterMayStillWaitNoStatusCause;
        }
    }
    cancelled = endedByCancel ? 1 : 0;
    return final;
}

int32_t DownloadSession::FailureFromStatus(int32_t status) const {
    if (cancelRequested.load() == 1) {
        return kResultCompleted;
    }
    if (status == kStatusNone) {
        return kResultNoStatus;
    }
    return IsReportedFailure(status) ? status : kResultPrinterError;
}

asio::awaitable<void> DownloadSession::StopWatcher() {
    stopWatcher = 1;
    if (timers_->watcherSleep) {
        timers_->watcherSleep
            ->cancel();  // ends the watcher's sleep; a read under way ends by itself
    }
    // Waited for, not merely told, so that the watcher never touches a port closed after this.
    while (watcherRunning.load() != 0) {
        co_await timers_->WorkerSleep(SessionClock::now() + Ms(kWatcherNewsLimitMs), true);
    }
}

asio::awaitable<void> DownloadSession::Finish(bool ok) {
    co_await StopWatcher();
    // Cut off in the data: the rest of it must not reach the printer after the end.
    port->dropQueuedOnClose = stage.load() == DownloadStage::DataUnderway;
    co_await port->Close();
    if (ok) {
        result = kResultCompleted;
    }
    percent = 100;
    port.reset();
}

}  // namespace glyphon
