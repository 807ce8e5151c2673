// SPDX-License-Identifier: Apache-2.0
#include "protocol/download_session.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "protocol/frames.h"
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
// A pause lasts whole steps of this length, as the printers have always been given.
constexpr int64_t kPauseRoundMs = 100;
constexpr int32_t kReconnectPauseMs = 5000;
constexpr int32_t kReopenPauseMs = 500;
constexpr int kNetworkReopenTries = 20;
constexpr int kUsbReopenTries = 60;
constexpr uint32_t kUsbSettleBeforeCloseMs = 2000;
constexpr uint32_t kAfterQueryMs = 1000;
constexpr int kQueryRounds = 2;
constexpr uint32_t kQueryRoundMs = 3000;
// The longest Finish and Reconnect sleep between looks whether the status watcher has left its
// loop; its end wakes them sooner.
constexpr uint32_t kWatcherStopPollMs = 20;
// How often a block start looks whether a status read already under way has ended.
constexpr uint32_t kWatcherReadPollMs = 1;

// Failures a printer reports as themselves (6, 7, 50, 51, 57).
bool IsReportedFailure(int32_t status) {
    return status == kStatusCommandError || status == kStatusCommunicationError ||
           status == kStatusFlashWriteError || status == kStatusFormatError ||
           status == kStatusChecksumError;
}

}  // namespace

// Tells the session's strands on a loop of every wake of its cancel signal: a cancel from the
// owner's thread, or news from the other strand. Holds only the loop and the strands' ids, so a
// wake still under way when the session has gone finds nothing of it.
class DownloadSession::LoopWake final : public Wakeup::Listener {
  public:
    explicit LoopWake(EventLoop& loop) : loop_(loop) {}
    void Woken() override {
        if (const uint64_t id = worker.load(); id != 0) {
            loop_.Post(id);
        }
        if (const uint64_t id = watcher.load(); id != 0) {
            loop_.Post(id);
        }
    }
    std::atomic<uint64_t> worker{0};
    std::atomic<uint64_t> watcher{0};

  private:
    EventLoop& loop_;
};

DownloadSession::DownloadSession(const FrameCodes& codes, SessionEnvironment environment)
    : frameCodes(codes),
      statusRequest(BuildStatusRequest(codes)),
      env_(environment),
      clockWaits_(*environment.clock) {}

DownloadSession::~DownloadSession() {
    if (OnLoop()) {
        // The worker's strand ends by storing the result; the watcher's ended before that.
        if (reportedResult.load() == 0) {
            cancelRequested = 1;
        }
        while (reportedResult.load() == 0) {
            SystemClock().Sleep(1);
        }
        cancelRequested.wakeup().RemoveListener(loopWake_.get());
        return;
    }
    if (worker_.joinable()) {
        // An owner that destroys a session still running has no use for the rest of it.
        if (reportedResult.load() == 0) {
            cancelRequested = 1;
        }
        worker_.join();
    }
    if (watcher_.joinable()) {
        stopWatcher = 1;
        WakeWaits();
        watcher_.join();
    }
}

bool DownloadSession::Fail(int32_t code) {
    prepared.reset();
    dataFrameLength = 0;
    result = code;
    reportedResult = code;
    return false;
}

bool DownloadSession::Start(const std::string& path, const SessionPlan& plan) {
    if (worker_.joinable() || OnLoop() || reportedResult.load() != 0) {
        return false;  // a session runs once
    }
    int32_t refusal = 0;
    auto download = ReadDownloadFile(frameCodes, path, plan, refusal);
    if (!download) {
        return Fail(refusal);
    }
    return Start(std::move(download), plan);
}

bool DownloadSession::Start(std::shared_ptr<const PreparedDownload> download,
                            const SessionPlan& plan) {
    if (worker_.joinable() || OnLoop() || reportedResult.load() != 0) {
        return false;  // a session runs once
    }
    prepared.reset();
    dataFrameLength = 0;
    result = 0;
    // A frame built with other codes would not be understood by this session's printer.
    if (!download || download->frameCodes.start != frameCodes.start ||
        download->frameCodes.endCommand != frameCodes.endCommand ||
        download->frameCodes.endFrame != frameCodes.endFrame) {
        return Fail(kResultSystemFailure);
    }
    if (const int32_t code = CheckDownloadPlan(download->fileBytes, plan); code != 0) {
        return Fail(code);
    }
    prepared = std::move(download);
    dataFrameLength = static_cast<int32_t>(prepared->dataFrame.size());
    ldtFrame = BuildLdtFrame(frameCodes, plan.head, plan.sizeKB);

    deviceName = plan.deviceName;
    kind_ = plan.kind;
    settingsText = plan.settingsText;
    settingsPath = plan.settingsPath;
    timeoutMs = plan.timeoutMs;
    if (env_.loop != nullptr && env_.loop->Started() && kind_ == PortKind::Network) {
        // Every wake of the cancel signal reaches whichever strand waits on it.
        loopWake_ = std::make_shared<LoopWake>(*env_.loop);
        cancelRequested.wakeup().AddListener(loopWake_);
        env_.loop->Spawn([this](Waits& waits) { return Work(waits); }, &loopWake_->worker);
        return true;
    }
    if (!env_.threads->Start(worker_, [this] { RunSync(Work(clockWaits_)); })) {
        return Fail(kResultSystemFailure);
    }
    return true;
}

Task<void> DownloadSession::Work(Waits& waits) {
    work_ = &waits;
    bool thrown = false;
    try {
        co_await Run();
    } catch (...) {
        thrown = true;
    }
    if (thrown) {
        // Only an allocation can throw here; end like any other port or memory failure.
        result = kResultSystemFailure;
        if (port) {
            co_await Finish(false);
        }
    }
    int32_t final = cancelRequested.load() == 1 ? kResultCompleted : result.load();
    if (final == kResultRunning) {
        final = kResultSystemFailure;  // the owner waits for a non-zero value
    }
    reportedResult = final;  // the session's last access to itself
}

Task<void> DownloadSession::Run() {
    port = std::make_unique<PortSession>(*env_.drivers, *env_.clock);
    port->settingsPath = settingsPath;
    // Every open of the session, the reconnect's among them, ends at once on a cancel.
    port->cancelFlag = &cancelRequested;
    port->openLimitMs = env_.portOpenLimitMs;
    result = 0;
    const bool opened = co_await port->OpenOn(*work_, deviceName, settingsText);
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
    const bool watching = co_await StartStatusWatcher();
    if (!watching) {
        co_await Finish(false);
        co_return;
    }
    co_await Finish(co_await SendData());
}

Task<bool> DownloadSession::CheckPrinterReady() {
    if (IsDevice(PortKind::Parallel)) {
        co_return true;  // a parallel port delivers no status
    }
    bool asked = false;
    if (port->isOpen.load() != 0) {
        asked =
            co_await port->WriteOn(*work_, statusRequest.data(),
                                   static_cast<int32_t>(statusRequest.size()), kCommandTimeoutMs);
    }
    if (!asked) {
        result = kResultSystemFailure;
        co_return false;
    }
    uint8_t reply[kCheckReplyCapacity];
    int32_t received = 0;
    const bool answered =
        co_await port->ReadOn(*work_, reply, kCheckReplyCapacity, received, kCommandTimeoutMs);
    if (!answered) {
        result = kResultSystemFailure;
        co_return false;
    }
    const int32_t status = ParseStatusReply(reply, std::clamp(received, 0, kCheckReplyCapacity));
    if (IsReadyStatus(status)) {
        co_return true;
    }
    result = kResultPrinterError;
    co_return false;
}

Task<bool> DownloadSession::StartStatusWatcher() {
    if (IsDevice(PortKind::Parallel)) {
        co_return true;
    }
    if (watcher_.joinable()) {
        co_await StopAndJoinWatcher();
        stopWatcher = 0;
    }
    // Set before the watcher runs, so that no wait for the watcher overlooks it.
    watcherRunning = 1;
    if (OnLoop()) {
        env_.loop->Spawn([this](Waits& waits) { return WatchStatus(waits); }, &loopWake_->watcher);
        co_return true;
    }
    if (!env_.threads->Start(watcher_, [this] { RunSync(WatchStatus(clockWaits_)); })) {
        watcherRunning = 0;
        result = kResultSystemFailure;
        co_return false;
    }
    co_return true;
}

Task<void> DownloadSession::WatchStatus(Waits& waits) {
    uint8_t reply[kWatchReplyCapacity];
    while (stopWatcher.load() == 0) {
        // Announce the read before looking at `sending`, so that a block start can wait for
        // a read already under way instead of running beside it.
        watcherReading_ = 1;
        if (sending.load() == 0 && port->isOpen.load() != 0) {
            int32_t received = 0;
            const bool read = co_await port->ReadOn(waits, reply, kWatchReplyCapacity, received,
                                                    kWatchReadTimeoutMs);
            if (read && received >= kStatusReplyLength) {
                lastStatus = ParseStatusReply(reply, std::min(received, kWatchReplyCapacity));
                WakeWaits();  // a status wait reacts now, not at its next look
            }
        }
        watcherReading_ = 0;
        const uint64_t seen = cancelRequested.wakeup().Count();
        if (stopWatcher.load() != 0) {
            break;
        }
        // A stop ends the cycle's sleep at once.
        co_await waits.SleepUnlessWoken(cancelRequested.wakeup(), seen, kWatchCycleMs);
    }
    watcherRunning = 0;
    WakeWaits();  // whoever waits for the watcher's end
}

Task<void> DownloadSession::WaitForWatcherReadToEnd() {
    while (watcherReading_.load() != 0) {
        co_await work_->Sleep(kWatcherReadPollMs);
    }
}

Task<bool> DownloadSession::SendData() {
    lastStatus = kStatusNone;
    result = 0;
    const int32_t total = dataFrameLength - kLpHeadLength;

    bool announced = false;
    if (port->isOpen.load() != 0) {
        announced = co_await port->WriteOn(
            *work_, ldtFrame.data(), static_cast<int32_t>(ldtFrame.size()), kCommandTimeoutMs);
    }
    if (!announced) {
        result = kResultSystemFailure;
        co_return false;
    }
    percent = 2;
    const bool accepted = co_await WaitForStatus(kStatusDownloadAccepted, kAcceptLimitMs);
    if (!accepted) {
        co_return false;
    }
    percent = 5;
    // From the first byte of the data frame on, the printer may have part of it.
    stage = DownloadStage::DataUnderway;
    const bool headed = co_await port->WriteOn(*work_, prepared->dataFrame.data(), kLpHeadLength,
                                               kCommandTimeoutMs);
    if (!headed) {
        result = kResultSystemFailure;
        co_return false;
    }
    const bool serial = IsDevice(PortKind::Serial);
    const int32_t blockTimeoutMs = serial ? kSerialBlockTimeoutMs : kBlockTimeoutMs;

    int32_t sent = 0;
    while (sent < total) {
        if (cancelRequested.load() == 1) {
            result = kResultCompleted;
            co_return false;
        }
        const int32_t length = std::min(total - sent, kBlockBytes);
        sending = 1;
        // From here on the watcher starts no read; one already under way ends first, so that
        // no status read runs beside the block and no reply from before it lands after the
        // reset below.
        co_await WaitForWatcherReadToEnd();
        lastStatus = kStatusNone;
        bool written = false;
        if (port->isOpen.load() != 0) {
            written = co_await port->WriteOn(
                *work_, prepared->dataFrame.data() + kLpHeadLength + sent, length, blockTimeoutMs);
        }
        if (!written) {
            sending = 0;
            result = kResultSystemFailure;
            co_return false;
        }
        sent += length;
        sending = 0;
        if (sent >= total) {
            // The printer has every byte it needs to store the file, whatever comes next.
            stage = DownloadStage::AllDataSent;
            break;
        }
        percent =
            5 + static_cast<int32_t>(90.0 * static_cast<double>(sent) / static_cast<double>(total));
        if (serial) {
            const bool taken = co_await WaitForStatus(kStatusBlockTaken, kBlockTakenLimitMs);
            if (!taken) {
                co_return false;
            }
        }
        co_await SleepUnlessCancelled(*work_, cancelRequested, kBlockGapMs);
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
    result = kResultCompleted;
    co_return true;
}

Task<bool> DownloadSession::WaitForStatus(int32_t expected, int32_t limitMs) {
    if (IsDevice(PortKind::Parallel)) {
        co_return co_await Pause(1);  // no status comes back: one pause step instead
    }
    co_return co_await AwaitStatus(expected, limitMs);
}

Task<bool> DownloadSession::AwaitStatus(int32_t expected, int32_t limitMs) {
    // Any status ends the wait: the one awaited, or another that tells what went wrong.
    co_await WaitUntil(static_cast<uint32_t>(std::max(limitMs, 0)),
                       [this] { return lastStatus.load() != kStatusNone; });
    const int32_t status = lastStatus.load();
    if (status == expected && cancelRequested.load() == 0) {
        co_return true;
    }
    result = FailureFromStatus(status);
    co_return false;
}

Task<bool> DownloadSession::WaitForCompletion(int32_t limitMs) {
    if (IsDevice(PortKind::Parallel)) {
        co_return co_await Pause(limitMs);
    }
    sending = 0;
    if (IsDevice(PortKind::Usb)) {
        co_return co_await Pause(limitMs);
    }
    if (!IsDevice(PortKind::Serial)) {
        co_return co_await AwaitStatus(kStatusCompleted, limitMs);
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

Task<bool> DownloadSession::CloseAfter(int32_t pauseMs) {
    stopWatcher = 1;  // the watcher starts no new read meanwhile
    const bool paused = co_await Pause(pauseMs);
    if (!paused) {
        co_return false;
    }
    co_await StopAndJoinWatcher();
    co_await port->CloseOn(*work_);
    co_return true;
}

Task<bool> DownloadSession::Reconnect() {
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
        co_return co_await Pause(kAfterQueryMs);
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

Task<bool> DownloadSession::Reopen(int tries) {
    // Each open is bounded by the port's open limit and ends at once on a cancel, which the
    // pause after it then reports.
    for (int attempt = 0; attempt < tries; ++attempt) {
        const bool opened = co_await port->OpenOn(*work_, deviceName, settingsText);
        if (opened) {
            stopWatcher = 0;
            co_return co_await StartStatusWatcher();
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

Task<bool> DownloadSession::QueryStatus() {
    lastStatus = kStatusNone;
    for (int round = 0; round < kQueryRounds; ++round) {
        if (port->isOpen.load() != 0) {
            // Any reply will do, and it comes through the watcher; the write's own outcome
            // does not matter.
            co_await port->WriteOn(*work_, statusRequest.data(),
                                   static_cast<int32_t>(statusRequest.size()), kCommandTimeoutMs);
        }
        const WaitEnd end =
            co_await WaitUntil(kQueryRoundMs, [this] { return lastStatus.load() != kStatusNone; });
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
    co_return false;
}

Task<bool> DownloadSession::Pause(int32_t ms) {
    return PauseWatching(ms, /*watchPrinter=*/false);
}

Task<bool> DownloadSession::PauseUnlessPrinterFails(int32_t ms) {
    return PauseWatching(ms, /*watchPrinter=*/true);
}

Task<bool> DownloadSession::PauseWatching(int32_t ms, bool watchPrinter) {
    const auto length = ms <= 0
                            ? 0u
                            : static_cast<uint32_t>((static_cast<int64_t>(ms) + kPauseRoundMs - 1) /
                                                    kPauseRoundMs * kPauseRoundMs);
    int32_t failure = kStatusNone;
    const WaitEnd end = co_await WaitUntil(length, [&] {
        const int32_t status = lastStatus.load();
        if (watchPrinter && IsReportedFailure(status)) {
            failure = status;
            return true;
        }
        return false;
    });
    if (end == WaitEnd::Cancelled) {
        result = kResultCompleted;
        co_return false;
    }
    if (end == WaitEnd::Done) {
        result = failure;
        co_return false;
    }
    co_return true;
}

Task<DownloadSession::WaitEnd> DownloadSession::WaitUntil(uint32_t ms,
                                                          const std::function<bool()>& done) {
    const uint32_t start = work_->TickCount();
    for (;;) {
        // Noted before the looks below, so that a wake between them and the sleep is kept.
        const uint64_t seen = cancelRequested.wakeup().Count();
        if (cancelRequested.load() != 0) {
            co_return WaitEnd::Cancelled;
        }
        if (done()) {
            co_return WaitEnd::Done;
        }
        const uint32_t elapsed = ElapsedMs(start, work_->TickCount());
        if (elapsed >= ms) {
            co_return WaitEnd::TimeUp;
        }
        co_await work_->SleepUnlessWoken(cancelRequested.wakeup(), seen, ms - elapsed);
    }
}

int32_t DownloadSession::FailureFromStatus(int32_t status) const {
    if (cancelRequested.load() == 1) {
        return kResultCompleted;
    }
    switch (status) {
        case kStatusNone:
            return kResultNoStatus;
        case kStatusCommandError:
        case kStatusCommunicationError:
        case kStatusFlashWriteError:
        case kStatusFormatError:
        case kStatusChecksumError:
            return status;
        default:
            return kResultPrinterError;
    }
}

Task<void> DownloadSession::StopAndJoinWatcher() {
    stopWatcher = 1;
    WakeWaits();  // ends the watcher's sleep
    // Waiting through the clock rather than in join() alone keeps a fake clock moving while
    // the watcher finishes its last read; its end wakes this wait.
    for (;;) {
        const uint64_t seen = cancelRequested.wakeup().Count();
        if (watcherRunning.load() == 0) {
            break;
        }
        co_await work_->SleepUnlessWoken(cancelRequested.wakeup(), seen, kWatcherStopPollMs);
    }
    if (watcher_.joinable()) {
        watcher_.join();
    }
}

Task<void> DownloadSession::Finish(bool ok) {
    // The watcher is joined, not merely waited for, so it never touches the port closed below.
    co_await StopAndJoinWatcher();
    co_await port->CloseOn(*work_);
    if (ok) {
        result = kResultCompleted;
    }
    percent = 100;
    port.reset();
}

}  // namespace glyphon
