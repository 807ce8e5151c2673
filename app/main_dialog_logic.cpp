// SPDX-License-Identifier: Apache-2.0
#include "app/main_dialog_logic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "port/port_session.h"
#include "protocol/failure_cause.h"
#include "res/string_table.h"
#include "types/size_text.h"

namespace glyphon {

std::string FileDateText(int64_t modifiedSeconds) {
    const auto seconds = static_cast<time_t>(modifiedSeconds);
    tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &seconds) != 0) {
#else
    if (localtime_r(&seconds, &local) == nullptr) {
#endif
        return {};
    }
    char text[64];
    // The year in 64 bits: tm_year may be close to INT_MAX for a time far in the future.
    std::snprintf(text, sizeof text, "%02d/%02d/%4lld %02d:%02d", local.tm_mon + 1, local.tm_mday,
                  static_cast<long long>(local.tm_year) + 1900, local.tm_hour, local.tm_min);
    return text;
}

std::string SendBlockText(int64_t fileSize, int32_t unitKB) {
    return std::to_string(BlockCount(fileSize, unitKB));
}

std::string SendBlockTextForPrinter(int64_t fileSize, int32_t unitKB) {
    if (unitKB > 0 && fileSize > 0) {
        return SendBlockText(fileSize, unitKB);
    }
    return {};
}

std::optional<FileInfoTexts> FileInfoTextsFor(const std::string& path, int32_t unitKB) {
    const std::optional<FileInfo> info = QueryFileInfo(path);
    if (!info) {
        return std::nullopt;
    }
    FileInfoTexts texts;
    texts.size = info->size;
    texts.name = path;
    texts.sizeText = FormatSize(info->size);
    texts.dateText = FileDateText(info->modifiedSeconds);
    texts.sendBlockText = SendBlockText(info->size, unitKB);
    return texts;
}

DeviceControls ControlsForDevice(const std::string& deviceName) {
    DeviceControls controls;
    switch (PortKindForDevice(deviceName)) {
        case PortKind::Network:
            // Configuration sets the endpoint of the one network device offered: exactly "LAN".
            controls.configurationEnabled = deviceName == kDeviceLan;
            break;
        case PortKind::None:
            // "FILE" only copies the download file and reaches no printer: no blocks to divide.
            controls.changeBlocksEnabled = deviceName != kDeviceFile;
            break;
        case PortKind::Serial:
        case PortKind::Parallel:
        case PortKind::Usb:
            break;
    }
    return controls;
}

std::string ProgressText(int64_t fileSize, int32_t percent) {
    return FormatProgress(PercentOf(fileSize, percent), fileSize);
}

DownloadOutcome OutcomeOf(const DownloadSession& session) {
    DownloadOutcome outcome;
    outcome.result = session.reportedResult.load();
    // The session's verdict, not the request: a cancel that came after the download had
    // completed leaves it completed.
    outcome.cancelled = session.cancelled.load() != 0;
    outcome.stage = session.stage.load();
    outcome.openFailure = session.openFailure;
    outcome.failureCause = session.failureCause;
    outcome.printerMayWait = session.printerMayWait.load() != 0;
    return outcome;
}

std::string OutcomeText(const DownloadOutcome& outcome) {
    if (outcome.cancelled) {
        if (outcome.DataSent()) {
            return kCancelledAfterDataText;
        }
        return outcome.printerMayWait ? kCancelledPrinterMayWaitText : kCancelledText;
    }
    return LoadResourceString(MessageIdForResult(outcome.result, false));
}

std::string OutcomeCause(const DownloadOutcome& outcome) {
    if (outcome.cancelled) {
        return {};
    }
    std::string cause;
    if (outcome.DataSent()) {
        if (outcome.result == kResultOpenFailed || outcome.result == kResultNoStatus) {
            cause = kNoAnswerAfterDataText;
        } else if (outcome.result == kResultSystemFailure) {
            cause = kFailureAfterDataText;
        }
    }
    if (outcome.result == kResultOpenFailed && !outcome.openFailure.empty()) {
        cause += (cause.empty() ? "" : "; ") + outcome.openFailure;
    } else if (!outcome.failureCause.empty()) {
        cause += (cause.empty() ? "" : "; ") + outcome.failureCause;
    }
    return cause;
}

std::string CancelMessage(const DownloadOutcome& outcome) {
    if (!outcome.cancelled || (!outcome.DataSent() && !outcome.printerMayWait)) {
        return {};
    }
    return OutcomeText(outcome);
}

namespace {

// "no such file or directory", "too many open files in this program", ... for a copy's failure.
std::string CopyErrorText(int error) {
    if (error == EINVAL) {
        return "not a regular file";
    }
    return SystemErrorText(error == 0 ? EIO : error);
}

}  // namespace

bool CopyFileReplacing(const std::string& from, const std::string& to, std::string* why) {
    std::string ignored;
    std::string& reason = why != nullptr ? *why : ignored;
    reason.clear();
    if (from.empty() || to.empty()) {
        reason = "no file name";
        return false;
    }
    FileHandle in;
    int64_t size = 0;
    if (!OpenInputFile(from, in, size)) {
        reason = "cannot read " + from + ": " + CopyErrorText(errno);
        return false;
    }
    ReplacingFile out;
    if (!out.Create(to)) {
        reason = "cannot write " + to + ": " + CopyErrorText(errno);
        return false;
    }
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = read(in.fd(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            reason = "cannot read " + from + ": " + CopyErrorText(errno);
            return false;
        }
        if (n > 0 && !WriteAll(out.fd(), buffer.data(), n)) {
            reason = "cannot write " + to + ": " + CopyErrorText(errno == 0 ? ENOSPC : errno);
            return false;
        }
        if (n == 0) {
            break;
        }
    }
    // The source is let go before the copy takes its place: Windows replaces no file that is
    // open, and a copy onto itself would otherwise fail there.
    in.Close();
    errno = 0;
    if (!out.Flush() || !out.Commit()) {
        reason = "cannot write " + to + ": " + CopyErrorText(errno);
        return false;
    }
    return true;
}

}  // namespace glyphon
