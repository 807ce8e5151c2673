// SPDX-License-Identifier: Apache-2.0
#include "protocol/status_meaning.h"

#include "protocol/frames.h"

namespace glyphon {
namespace {

// Turns a printer status number into words by searching a small constant table, with a fixed text
// for numbers it lacks, so the result is never null and stays valid for the whole run.
struct Meaning {
    int32_t status;
    const char* text;
};

// Both numbers that IsReadyStatus accepts need a row here, or a ready printer would read "not
// ready".
constexpr Meaning kMeanings[] = {
    {kStatusNone, "no answer"},
    {kStatusReady, "ready"},
    {kStatusReadyAlt, "ready"},
    {kStatusCommandError, "command error"},
    {kStatusCommunicationError, "communication error"},
    {kStatusFlashWriteError, "flash ROM write error"},
    {kStatusFormatError, "format error"},
    {kStatusDownloadAccepted, "download accepted"},
    {kStatusBlockTaken, "block taken"},
    {kStatusCompleted, "download completed"},
    {kStatusChecksumError, "check sum error"},
};

}  // namespace

const char* StatusMeaning(int32_t status) {
    for (const Meaning& meaning : kMeanings) {
        if (meaning.status == status) {
            return meaning.text;
        }
    }
    // Every other number fails the check before a download, as PRINTER ERROR.
    return "not ready";
}

}  // namespace glyphon
