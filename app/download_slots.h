// SPDX-License-Identifier: Apache-2.0
// The fonts of a download file as the history records them: each used slot's bytes, hash and
// names, and where each font came from when the file was built here.
#pragma once

#include <string>
#include <vector>

#include "app/history.h"
#include "builder/font_source.h"

namespace glyphon {

// The used slots of the download file in `file`, in slot order, with each font's size, hash,
// family and style; nothing when it is not a download file's layout. No file names yet.
std::vector<HistorySlot> SlotsOfDownloadFile(const FontSource& file);

// The SHA-256 of every byte of `source`, read in pieces.
std::string SourceSha256(const FontSource& source);

// Gives `slots` the file names and paths of the newest completed build in `lines` (the history's
// lines) that made a file with the hash `sha256`; unchanged when there is none.
void NameSlotsFromBuilds(const std::vector<std::string>& lines, const std::string& sha256,
                         std::vector<HistorySlot>& slots);

// The record of a completed build of `outputPath` from `slotPaths` (slot n at n - 1, empty for
// an unused slot) for `model`, read back from the file written; nothing appended when it cannot
// be read (the outcome says why).
HistoryAppendOutcome RecordBuild(const char* program, const std::string& model,
                                 const std::string& outputPath,
                                 const std::vector<std::string>& slotPaths,
                                 const std::string& historyPath = HistoryFilePath());

}  // namespace glyphon
