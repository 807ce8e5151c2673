// SPDX-License-Identifier: Apache-2.0
#include "app/download_slots.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "builder/download_layout.h"
#include "builder/font_reader.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/sha256.h"
#include "res/string_table.h"
#include "types/result_code.h"

namespace glyphon {
namespace {

// Describes the fonts inside a download file for the history, and ties them to the build that made
// the file. SlotsOfDownloadFile reads the layout and hashes each font through SourceSha256.
// RecordBuild does this for a newly built file and adds the source names from the caller's paths.
// NameSlotsFromBuilds later finds such a record by the hash of the whole file and copies the names
// across. A layout that is not sound gives no slots, and a failed read gives an empty hash.
constexpr std::size_t kHashPieceBytes = 65536;

std::string HexOf(const std::array<uint8_t, 32>& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const uint8_t byte : digest) {
        // The high four bits come first, so 0xA7 gives "a7".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

}  // namespace

std::string SourceSha256(const FontSource& source) {
    Sha256 hash;
    uint8_t piece[kHashPieceBytes];
    for (int64_t at = 0; at < source.Size();) {
        // The last piece may be short: 70000 bytes are read as 65536 and then 4464. An empty
        // source skips the loop and gives the hash of no bytes.
        const auto count =
            static_cast<std::size_t>(std::min<int64_t>(kHashPieceBytes, source.Size() - at));
        // A partial hash is dropped, so callers must take empty text as "could not be read".
        if (!source.Read(at, piece, count)) {
            return {};
        }
        hash.Update(piece, count);
        at += static_cast<int64_t>(count);
    }
    return HexOf(hash.Finish());
}

std::vector<HistorySlot> SlotsOfDownloadFile(const FontSource& file) {
    std::vector<HistorySlot> slots;
    const DownloadLayout layout = ReadDownloadLayout(file);
    if (!layout.Sound()) {
        return slots;
    }
    for (const LayoutSlot& place : layout.slots) {
        const FontSource font = file.Sub(place.offset, place.length);
        const FontFacts facts = ReadFont(font);
        HistorySlot slot;
        slot.slot = place.slot;
        slot.family = facts.family;
        slot.style = facts.style;
        slot.size = place.length;
        slot.sha256 = SourceSha256(font);
        slots.push_back(std::move(slot));
    }
    return slots;
}

void NameSlotsFromBuilds(const std::vector<std::string>& lines, const std::string& sha256,
                         std::vector<HistorySlot>& slots) {
    // An empty hash would be found in each line and would match a build recorded without one.
    if (sha256.empty()) {
        return;
    }
    // Walks back from the last line, so the newest build wins.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        // Only a line that holds the hash can be the build: the others are not parsed.
        if (line->find(sha256) == std::string::npos) {
            continue;
        }
        const std::optional<HistoryRecord> record = ParseHistoryLine(*line);
        if (!record || record->action != kActionBuild || record->sha256 != sha256 ||
            record->result != kResultCompleted) {
            continue;
        }
        for (HistorySlot& slot : slots) {
            const auto built =
                std::find_if(record->fonts.begin(), record->fonts.end(),
                             [&](const HistorySlot& b) { return b.slot == slot.slot; });
            // The slot number alone is not enough: the font's hash must agree as well, or the slot
            // keeps the names it had.
            if (built != record->fonts.end() && built->sha256 == slot.sha256) {
                slot.fileName = built->fileName;
                slot.path = built->path;
            }
        }
        // The search ends at the newest matching build, even when it named no slot; older builds
        // are not tried.
        return;
    }
}

HistoryAppendOutcome RecordBuild(const char* program, const std::string& model,
                                 const std::string& outputPath,
                                 const std::vector<std::string>& slotPaths,
                                 const std::string& historyPath) {
    FileHandle file;
    int64_t size = 0;
    if (!OpenInputFile(outputPath, file, size)) {
        HistoryAppendOutcome outcome;
        outcome.error = outputPath + ": " + std::strerror(errno);
        return outcome;
    }
    // The source reads through this handle's descriptor, so `file` has to stay open until the
    // hashes and slots below are done.
    const FontSource source = FontSource::FileRegion(file.fd(), 0, size);
    HistoryRecord record;
    record.program = program;
    record.action = kActionBuild;
    record.model = model;
    record.fileName = FileNameOf(outputPath);
    record.filePath = AbsolutePath(outputPath);
    record.size = size;
    record.sha256 = SourceSha256(source);
    record.fonts = SlotsOfDownloadFile(source);
    for (HistorySlot& slot : record.fonts) {
        // Slots count from 1 and paths from 0, so slot 3 takes slotPaths[2]. A slot of 0 would
        // wrap to a huge index, which the size test below turns away.
        const auto index = static_cast<std::size_t>(slot.slot - 1);
        if (index < slotPaths.size() && !slotPaths[index].empty()) {
            slot.fileName = FileNameOf(slotPaths[index]);
            slot.path = AbsolutePath(slotPaths[index]);
        }
    }
    record.result = kResultCompleted;
    record.resultText = LoadResourceString(MessageIdForResult(kResultCompleted, false));
    record.allSent = true;
    return AppendHistory(std::move(record), historyPath);
}

}  // namespace glyphon
