// SPDX-License-Identifier: Apache-2.0
#include "protocol/failure_cause.h"

#include <cerrno>
#include <cstring>

#include "protocol/frames.h"
#include "protocol/status_meaning.h"

namespace glyphon {

// Turns failed port steps, printer statuses and size limits into short phrases that a caller can
// show or join to other text. The write and read variants look at the port's last system error and
// status, which must still be those of the failed step. They rule out a cancel first, then a
// timeout, and leave the rest to a shared helper. An empty string means a cancelled step, with
// nothing to explain.
std::string SystemErrorText(int error) {
    if (error == EMFILE || error == ENFILE) {
        return OpenFailureCause(error, {});  // the words every face uses for them
    }
    // Copied at once, since a later strerror call may overwrite its buffer.
    std::string text = std::strerror(error);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

std::string SecondsText(int64_t ms) {
    std::string text = std::to_string(ms / 1000);
    int64_t rest = ms % 1000;
    if (rest != 0) {
        std::string decimals = std::to_string(rest);
        // Restores the leading zeros lost in the number: 1050 ms leaves 50, padded to "050",
        // trimmed to "05", giving "1.05 s".
        decimals.insert(0, 3 - decimals.size(), '0');
        while (!decimals.empty() && decimals.back() == '0') {
            decimals.pop_back();
        }
        text += "." + decimals;
    }
    return text + " s";
}

std::string StatusCause(int32_t status) {
    if (status == kStatusNone) {
        return "the printer's reply held no status";
    }
    return "the printer answered status " + std::to_string(status) + " (" + StatusMeaning(status) +
           ")";
}

namespace {

// What a failed step's system error says; empty for a cancelled step.
std::string StepErrorCause(const PortSession& port) {
    const int32_t error = port.lastSystemError.load();
    if (error == ECONNRESET || error == EPIPE) {
        return "the connection was reset";
    }
    // Without a system error only the port status tells a read that ended from a write that
    // failed.
    if (error == 0) {
        return port.status.load() == PortStatus::kReadFailed ? "the printer closed the connection"
                                                             : "the write failed";
    }
    return SystemErrorText(error);
}

}  // namespace

std::string WriteStepCause(const PortSession& port, int32_t limitMs) {
    if (port.lastSystemError.load() == ECANCELED) {
        return {};
    }
    if (port.status.load() == PortStatus::kTimedOut) {
        return "no progress for " + SecondsText(limitMs);
    }
    return StepErrorCause(port);
}

std::string ReadStepCause(const PortSession& port, int32_t limitMs) {
    if (port.lastSystemError.load() == ECANCELED) {
        return {};
    }
    if (port.status.load() == PortStatus::kTimedOut) {
        return "no reply within " + SecondsText(limitMs);
    }
    return StepErrorCause(port);
}

std::string DataWriteCause(const PortSession& port, int32_t limitMs, int64_t bytes) {
    const std::string cause = WriteStepCause(port, limitMs);
    // A cancelled write stays empty, without a byte count; otherwise 5000 ms and 4096 bytes give
    // "no progress for 5 s after 4096 bytes".
    return cause.empty() ? cause : cause + " after " + std::to_string(bytes) + " bytes";
}

std::string TooManyBlocksText(int64_t blocks, int32_t unitKB, int32_t blockLimit) {
    return std::to_string(blocks) + (blocks == 1 ? " block of " : " blocks of ") +
           std::to_string(unitKB) + " KB; the printer takes at most " + std::to_string(blockLimit);
}

}  // namespace glyphon
