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

DownloadSession::DownloadSession(const FrameCodes& codes, SessionEnvironment environment)
    : frameCodes(codes), statusRequest(BuildStatusRequest(codes)), env_(environment) {}

DownloadSession::~DownloadSession() {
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
    if (worker_.joinable() || reportedResult.load() != 0) {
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
    if (worker_.joinable() || reportedResult.load() != 0) {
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
    if (!env_.threads->Start(worker_, [this] { Work(); })) {
        return Fail(kResultSystemFailure);
    }
    return true;
}

void DownloadSession::Work() {
    try {
        Run();
    } catch (...) {
        // Only an allocation can throw here; end like any other port or memory failure.
        result = kResultSystemFailure;
        if (port) {
            Finish(false);
        }
    }
    int32_t final = cancelRequested.load() == 1 ? kResultCompleted : result.load();
    if (final == kResultRunning) {
        final = kResultSystemFailure;  // the owner waits for a non-zero value
    }
    reportedResult = final;  // the session's last access to itself
}

void DownloadSession::Run() {
    port = std::make_unique<PortSession>(*env_.drivers, *env_.clock);
    port->settingsPath = settingsPath;
    // Every open of the session, the reconnect's among them, ends at once on a cancel.
    port->cancelFlag = &cancelRequested;
    port->openLimitMs = env_.portOpenLimitMs;
    result = 0;
    if (!port->Open(deviceName, settingsText)) {
        openFailure = DescribeOpenFailure(*port);
        result = kResultOpenFailed;
        return;
    }
    if (!CheckPrinterReady()) {
        Finish(false);
        return;
    }
    if (!StartStatusWatcher()) {
        Finish(false);
        return;
    }
    Finish(SendData());
}

bool DownloadSession::CheckPrinterReady() {
    if (IsDevice(PortKind::Parallel)) {
        return true;  // a parallel port delivers no status
    }
    if (port->isOpen.load() == 0 ||
        !port->Write(statusRequest.data(), static_cast<int32_t>(statusRequest.size()),
                     kCommandTimeoutMs)) {
        result = kResultSystemFailure;
        return false;
    }
    uint8_t reply[kCheckReplyCapacity];
    int32_t received = 0;
    if (!port->Read(reply, kCheckReplyCapacity, received, kCommandTimeoutMs)) {
        result = kResultSystemFailure;
        return false;
    }
    const int32_t status = ParseStatusReply(reply, std::clamp(received, 0, kCheckReplyCapacity));
    if (IsReadyStatus(status)) {
        return true;
    }
    result = kResultPrinterError;
    return false;
}

bool DownloadSession::StartStatusWatcher() {
    if (IsDevice(PortKind::Parallel)) {
        return true;
    }
    if (watcher_.joinable()) {
        StopAndJoinWatcher();
        stopWatcher = 0;
    }
    // Set before the thread exists, so that no wait for the watcher overlooks it.
    watcherRunning = 1;
    if (!env_.threads->Start(watcher_, [this] { WatchStatus(); })) {
        watcherRunning = 0;
        result = kResultSystemFailure;
        return false;
    }
    return true;
}

void DownloadSession::WatchStatus() {
    uint8_t reply[kWatchReplyCapacity];
    while (stopWatcher.load() == 0) {
        // Announce the read before looking at `sending`, so that a block start can wait for
        // a read already under way instead of running beside it.
        watcherReading_ = 1;
        if (sending.load() == 0 && port->isOpen.load() != 0) {
            int32_t received = 0;
            if (port->Read(reply, kWatchReplyCapacity, received, kWatchReadTimeoutMs) &&
                received >= kStatusReplyLength) {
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
        env_.clock->SleepUnlessWoken(cancelRequested.wakeup(), seen, kWatchCycleMs);
    }
    watcherRunning = 0;
    WakeWaits();  // whoever waits for the watcher's end
}

void DownloadSession::WaitForWatcherReadToEnd() {
    while (watcherReading_.load() != 0) {
        env_.clock->Sleep(kWatcherReadPollMs);
    }
}

bool DownloadSession::SendData() {
    lastStatus = kStatusNone;
    result = 0;
    const int32_t total = dataFrameLength - kLpHeadLength;

    if (port->isOpen.load() == 0 ||
        !port->Write(ldtFrame.data(), static_cast<int32_t>(ldtFrame.size()), kCommandTimeoutMs)) {
        result = kResultSystemFailure;
        return false;
    }
    percent = 2;
    if (!WaitForStatus(kStatusDownloadAccepted, kAcceptLimitMs)) {
        return false;
    }
    percent = 5;
    // From the first byte of the data frame on, the printer may have part of it.
    stage = DownloadStage::DataUnderway;
    if (!port->Write(prepared->dataFrame.data(), kLpHeadLength, kCommandTimeoutMs)) {
        result = kResultSystemFailure;
        return false;
    }
    const bool serial = IsDevice(PortKind::Serial);
    const int32_t blockTimeoutMs = serial ? kSerialBlockTimeoutMs : kBlockTimeoutMs;

    int32_t sent = 0;
    while (sent < total) {
        if (cancelRequested.load() == 1) {
            result = kResultCompleted;
            return false;
        }
        const int32_t length = std::min(total - sent, kBlockBytes);
        sending = 1;
        // From here on the watcher starts no read; one already under way ends first, so that
        // no status read runs beside the block and no reply from before it lands after the
        // reset below.
        WaitForWatcherReadToEnd();
        lastStatus = kStatusNone;
        if (port->isOpen.load() == 0 ||
            !port->Write(prepared->dataFrame.data() + kLpHeadLength + sent, length,
                         blockTimeoutMs)) {
            sending = 0;
            result = kResultSystemFailure;
            return false;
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
        if (serial && !WaitForStatus(kStatusBlockTaken, kBlockTakenLimitMs)) {
            return false;
        }
        SleepUnlessCancelled(*env_.clock, cancelRequested, kBlockGapMs);
    }
    percent = 95;
    const bool completed = WaitForCompletion(timeoutMs);
    // lastStatus went back to none before the last block: whatever is there now answers the
    // complete data (56, or a failure the printer reports).
    if (lastStatus.load() != kStatusNone) {
        stage = DownloadStage::PrinterAnswered;
    }
    if (!completed) {
        return false;
    }
    sending = 0;
    if (!Reconnect()) {
        return false;
    }
    result = kResultCompleted;
    return true;
}

bool DownloadSession::WaitForStatus(int32_t expected, int32_t limitMs) {
    if (IsDevice(PortKind::Parallel)) {
        return Pause(1);  // no status comes back: one pause step instead
    }
    return AwaitStatus(expected, limitMs);
}

bool DownloadSession::AwaitStatus(int32_t expected, int32_t limitMs) {
    // Any status ends the wait: the one awaited, or another that tells what went wrong.
    WaitUntil(static_cast<uint32_t>(std::max(limitMs, 0)),
              [this] { return lastStatus.load() != kStatusNone; });
    const int32_t status = lastStatus.load();
    if (status == expected && cancelRequested.load() == 0) {
        return true;
    }
    result = FailureFromStatus(status);
    return false;
}

bool DownloadSession::WaitForCompletion(int32_t limitMs) {
    if (IsDevice(PortKind::Parallel)) {
        return Pause(limitMs);
    }
    sending = 0;
    if (IsDevice(PortKind::Usb)) {
        return Pause(limitMs);
    }
    if (!IsDevice(PortKind::Serial)) {
        return AwaitStatus(kStatusCompleted, limitMs);
    }
    if (cancelRequested.load() != 0) {
        result = FailureFromStatus(lastStatus.load());
        return false;
    }
    if (lastStatus.load() == kStatusCompleted) {
        return true;
    }
    // A serial printer may finish without saying so: wait its whole time-out, but let a failure
    // it does report end the wait rather than pass as completed.
    return PauseUnlessPrinterFails(limitMs);
}

bool DownloadSession::Reconnect() {
    if (IsDevice(PortKind::Network)) {
        stopWatcher = 1;
        if (!Pause(kReconnectPauseMs)) {
            return false;
        }
        StopAndJoinWatcher();
        port->Close();
        if (!Reopen(kNetworkReopenTries) || !QueryStatus()) {
            return false;
        }
        return Pause(kAfterQueryMs);
    }
    if (IsDevice(PortKind::Serial)) {
        return QueryStatus();
    }
    if (IsDevice(PortKind::Usb)) {
        stopWatcher = 1;
        if (!Pause(kUsbSettleBeforeCloseMs)) {
            return false;
        }
        StopAndJoinWatcher();
        port->Close();
        if (!Pause(kReconnectPauseMs)) {
            return false;
        }
        return Reopen(kUsbReopenTries);
    }
    return Pause(kReconnectPauseMs);  // "LPT"
}

bool DownloadSession::Reopen(int tries) {
    // Each open is bounded by the port's open limit and ends at once on a cancel, which the
    // pause after it then reports.
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (port->Open(deviceName, settingsText)) {
            stopWatcher = 0;
            return StartStatusWatcher();
        }
        if (!Pause(kReopenPauseMs)) {
            return false;
        }
    }
    openFailure = DescribeOpenFailure(*port);
    result = kResultOpenFailed;
    return false;
}

bool DownloadSession::QueryStatus() {
    lastStatus = kStatusNone;
    for (int round = 0; round < kQueryRounds; ++round) {
        if (port->isOpen.load() != 0) {
            // Any reply will do, and it comes through the watcher; the write's own outcome
            // does not matter.
            port->Write(statusRequest.data(), static_cast<int32_t>(statusRequest.size()),
                        kCommandTimeoutMs);
        }
        switch (WaitUntil(kQueryRoundMs, [this] { return lastStatus.load() != kStatusNone; })) {
            case WaitEnd::Done:
                return true;
            case WaitEnd::Cancelled:
                result = kResultCompleted;
                return false;
            case WaitEnd::TimeUp:
                break;
        }
    }
    result = kResultNoStatus;
    return false;
}

bool DownloadSession::Pause(int32_t ms) {
    return PauseWatching(ms, /*watchPrinter=*/false);
}

bool DownloadSession::PauseUnlessPrinterFails(int32_t ms) {
    return PauseWatching(ms, /*watchPrinter=*/true);
}

bool DownloadSession::PauseWatching(int32_t ms, bool watchPrinter) {
    const auto length = ms <= 0
                            ? 0u
                            : static_cast<uint32_t>((static_cast<int64_t>(ms) + kPauseRoundMs - 1) /
                                                    kPauseRoundMs * kPauseRoundMs);
    int32_t failure = kStatusNone;
    const WaitEnd end = WaitUntil(length, [&] {
        const int32_t status = lastStatus.load();
        if (watchPrinter && IsReportedFailure(status)) {
            failure = status;
            return true;
        }
        return false;
    });
    if (end == WaitEnd::Cancelled) {
        result = kResultCompleted;
        return false;
    }
    if (end == WaitEnd::Done) {
        result = failure;
        return false;
    }
    return true;
}

DownloadSession::WaitEnd DownloadSession::WaitUntil(uint32_t ms,
                                                    const std::function<bool()>& done) {
    const uint32_t start = env_.clock->TickCount();
    for (;;) {
        // Noted before the looks below, so that a wake between them and the sleep is kept.
        const uint64_t seen = cancelRequested.wakeup().Count();
        if (cancelRequested.load() != 0) {
            return WaitEnd::Cancelled;
        }
        if (done()) {
            return WaitEnd::Done;
        }
        const uint32_t elapsed = ElapsedMs(start, env_.clock->TickCount());
        if (elapsed >= ms) {
            return WaitEnd::TimeUp;
        }
        env_.clock->SleepUnlessWoken(cancelRequested.wakeup(), seen, ms - elapsed);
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

void DownloadSession::StopAndJoinWatcher() {
    stopWatcher = 1;
    WakeWaits();  // ends the watcher's sleep
    // Waiting through the clock rather than in join() alone keeps a fake clock moving while
    // the watcher finishes its last read; its end wakes this wait.
    for (;;) {
        const uint64_t seen = cancelRequested.wakeup().Count();
        if (watcherRunning.load() == 0) {
            break;
        }
        env_.clock->SleepUnlessWoken(cancelRequested.wakeup(), seen, kWatcherStopPollMs);
    }
    if (watcher_.joinable()) {
        watcher_.join();
    }
}

void DownloadSession::Finish(bool ok) {
    // The watcher is joined, not merely waited for, so it never touches the port closed below.
    StopAndJoinWatcher();
    port->Close();
    if (ok) {
        result = kResultCompleted;
    }
    percent = 100;
    port.reset();
}

}  // namespace glyphon
