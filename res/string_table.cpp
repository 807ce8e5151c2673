// SPDX-License-Identifier: Apache-2.0
#include "res/string_table.h"

#include <array>
#include <utility>

#include "types/result_code.h"

namespace glyphon {
namespace {

// Turns a final result into display text in two steps: MessageIdForResult maps the code to a
// string identifier, and LoadResourceString maps that identifier to its text. Both scan a constant
// table from the front, so the first of two equal keys would win.
constexpr std::array<std::pair<int, const char*>, 12> kStrings{{
    {kStrCommandError, "COMMAND ERROR"},
    {kStrCommunicationError, "COMMUNICATION ERROR"},
    {kStrFlashWriteError, "FLASH ROM WRITE ERROR"},
    {kStrFormatError, "FORMAT ERROR"},
    {kStrChecksumError, "CHECK SUM ERROR"},
    {kStrHardError, "HARD ERROR"},
    {kStrOpenError, "OPEN ERROR"},
    {kStrCompleted, "COMPLETED"},
    {kStrSendBlockTooBig, "Send Block is too big !!"},
    {kStrTimeOut, "TIME OUT !"},
    {kStrSystemError, "SYSTEM ERROR"},
    {kStrPrinterError, "PRINTER ERROR"},
}};

// Names do not always match: kResultFontFileError shows "SYSTEM ERROR", kResultSystemFailure "HARD
// ERROR".
constexpr std::array<std::pair<ResultCode, int>, 12> kResultMessages{{
    {kResultCompleted, kStrCompleted},
    {kResultCommandError, kStrCommandError},
    {kResultCommunicationError, kStrCommunicationError},
    {kResultFlashWriteError, kStrFlashWriteError},
    {kResultFormatError, kStrFormatError},
    {kResultChecksumError, kStrChecksumError},
    {kResultFontFileError, kStrSystemError},
    {kResultNoStatus, kStrTimeOut},
    {kResultTooManyBlocks, kStrSendBlockTooBig},
    {kResultOpenFailed, kStrOpenError},
    {kResultSystemFailure, kStrHardError},
    {kResultPrinterError, kStrPrinterError},
}};

}  // namespace

std::string LoadResourceString(int id) {
    for (const auto& [key, text] : kStrings) {
        if (key == id) {
            return text;
        }
    }
    // Identifier 0 ends here too, since no row has that key.
    return {};
}

int MessageIdForResult(int32_t result, bool cancelled) {
    // A cancel silences only a completed result: with kResultOpenFailed and `cancelled` set, the
    // scan still returns 1007, "OPEN ERROR".
    if (result == kResultCompleted && cancelled) {
        return 0;
    }
    for (const auto& [code, id] : kResultMessages) {
        if (code == result) {
            return id;
        }
    }
    return kStrPrinterError;  // no session ends outside the table; anything else reads as one
}

}  // namespace glyphon
