// SPDX-License-Identifier: Apache-2.0
// glyphon-cli info: a look into a download file: each used slot's place and font, the size and
// blocks, and what is wrong when the file does not have a download file's layout.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "builder/download_layout.h"
#include "builder/font_reader.h"
#include "cli/commands.h"
#include "cli/json_text.h"
#include "platform/file_io.h"
#include "types/size_text.h"

namespace glyphon::cli {
namespace {

// Opens a download file, reads its slot layout, then reads the font in each slot's region and
// reports the findings as text or as one JSON object. RunInfo collects everything before it
// prints, so PrintJson and PrintText work from the same facts and the exit code does not depend on
// the format chosen. A unit of 0 means that none was given: block figures are then left out and
// cannot make the command fail.
struct InfoOptions {
    std::string file;
    int32_t unitKB = 0;  // 0: not given
    bool json = false;
};

struct SlotReport {
    LayoutSlot place;
    FontFacts font;
};

std::string TwoDigits(int slot) {
    return (slot < 10 ? "0" : "") + std::to_string(slot);
}

// The font column: its name and glyphs when it is TrueType, else why it is not.
std::string FontText(const FontFacts& font) {
    // The name can be empty on both paths: a TrueType font then shows "(no name)", any other shows
    // its reason alone.
    const std::string name = font.Name();
    if (font.IsTrueType()) {
        std::string text = (name.empty() ? std::string("(no name)") : name) + ", " +
                           std::to_string(font.glyphCount) + " glyphs";
        return font.holdsKanji ? text + ", Kanji" : text;
    }
    return name.empty() ? font.reason : name + ": " + font.reason;
}

// Empty text becomes null rather than "", so a reader of the JSON can tell a missing value by its
// type.
std::string JsonTextOrNull(const std::string& text) {
    return text.empty() ? "null" : JsonString(text);
}

void PrintJson(const InfoOptions& options, const DownloadLayout& layout,
               const std::vector<SlotReport>& slots, bool wholeBlocks) {
    std::string out = "{\"file\":" + JsonString(options.file) +
                      ",\"size\":" + std::to_string(layout.fileSize) + ",\"unitKB\":";
    // Without a unit the three keys stay and hold null, so the object has the same keys in every
    // case.
    if (options.unitKB > 0) {
        out += std::to_string(options.unitKB) +
               ",\"blocks\":" + std::to_string(BlockCount(layout.fileSize, options.unitKB)) +
               ",\"wholeBlocks\":" + (wholeBlocks ? "true" : "false");
    } else {
        out += "null,\"blocks\":null,\"wholeBlocks\":null";
    }
    out += ",\"slots\":[";
    for (size_t i = 0; i < slots.size(); ++i) {
        const SlotReport& s = slots[i];
        // The comma goes before each object except the first, which leaves none after the last.
        out += std::string(i == 0 ? "" : ",") + "{\"slot\":" + std::to_string(s.place.slot) +
               ",\"offset\":" + std::to_string(s.place.offset) +
               ",\"length\":" + std::to_string(s.place.length) +
               ",\"truetype\":" + (s.font.IsTrueType() ? "true" : "false") +
               ",\"family\":" + JsonTextOrNull(s.font.family) +
               ",\"style\":" + JsonTextOrNull(s.font.style) +
               ",\"glyphs\":" + std::to_string(s.font.glyphCount) +
               ",\"kanji\":" + (s.font.holdsKanji ? "true" : "false") +
               ",\"reason\":" + JsonTextOrNull(s.font.reason) + "}";
    }
    out += "],\"fillBytes\":" + std::to_string(layout.fillBytes) +
           ",\"layout\":" + (layout.Sound() ? "true" : "false") +
           ",\"problem\":" + JsonTextOrNull(layout.problem) + "}";
    std::cout << out << std::endl;
}

void PrintText(const InfoOptions& options, const DownloadLayout& layout,
               const std::vector<SlotReport>& slots, bool wholeBlocks) {
    std::cout << "File: " << options.file << "\n";
    if (!slots.empty()) {
        // The buffer holds only the columns of limited length: even two 64-bit numbers at full
        // width fit. The font text can be of any length, so it goes straight to the stream below.
        char line[128];
        std::snprintf(line, sizeof line, "%-4s %10s %10s  %-8s  %s\n", "Slot", "Offset", "Length",
                      "TrueType", "Font");
        std::cout << line;
        for (const SlotReport& s : slots) {
            std::snprintf(line, sizeof line, "%-4s %10lld %10lld  %-8s  ",
                          TwoDigits(s.place.slot).c_str(), static_cast<long long>(s.place.offset),
                          static_cast<long long>(s.place.length),
                          s.font.IsTrueType() ? "yes" : "no");
            std::cout << line << FontText(s.font) << "\n";
        }
    } else if (layout.Sound()) {
        std::cout << "No slot is used.\n";
    }
    std::cout << "Size: " << layout.fileSize << " bytes (" << FormatSize(layout.fileSize) << ")";
    if (options.unitKB > 0) {
        const int64_t blocks = BlockCount(layout.fileSize, options.unitKB);
        // A block count is printed only when the size divides evenly; otherwise the text says so
        // instead of giving a number.
        if (wholeBlocks) {
            std::cout << ", " << blocks << (blocks == 1 ? " block" : " blocks") << " of "
                      << options.unitKB << " KB";
        } else {
            std::cout << ", not a whole number of " << options.unitKB << " KB blocks";
        }
    }
    std::cout << "\n";
    if (layout.Sound()) {
        std::cout << "Fill: " << layout.fillBytes << " zero bytes\n"
                  << "Layout: a download file" << std::endl;
    } else {
        std::cout << "Layout: not a download file: " << layout.problem << std::endl;
    }
}

int RunInfo(const InfoOptions& options) {
    FileHandle file;
    int64_t size = 0;
    if (!OpenInputFile(options.file, file, size)) {
        // Saved at once, because the output that follows may itself change errno.
        const int error = errno;
        std::cerr << "glyphon-cli info: cannot read " << options.file << ": "
                  << (error == EINVAL ? "not a regular file" : std::strerror(error)) << "\n";
        return kExitBadArguments;
    }
    // The region reads through the descriptor of `file`, which therefore has to stay open until
    // the last slot's font is read.
    const FontSource whole = FontSource::FileRegion(file.fd(), 0, size);
    const DownloadLayout layout = ReadDownloadLayout(whole);
    std::vector<SlotReport> slots;
    bool allTrueType = true;
    // The slots found are read even when the layout is not sound, so the report can show them
    // beside the problem.
    for (const LayoutSlot& place : layout.slots) {
        SlotReport report{place, ReadFont(whole.Sub(place.offset, place.length))};
        // Starts true and turns false at the first font that is not TrueType, for good. With no
        // slots it stays true, so an unused but sound file can still exit with kExitOk.
        allTrueType = allTrueType && report.font.IsTrueType();
        slots.push_back(std::move(report));
    }
    // The test for a missing unit comes first and so keeps 0 from becoming the divisor.
    const bool wholeBlocks =
        options.unitKB <= 0 || layout.fileSize % BlockSizeBytes(options.unitKB) == 0;
    if (options.json) {
        PrintJson(options, layout, slots, wholeBlocks);
    } else {
        PrintText(options, layout, slots, wholeBlocks);
    }
    // All three must hold: a sound file of whole blocks with one slot that is not TrueType still
    // gives kExitFailed.
    return layout.Sound() && wholeBlocks && allTrueType ? kExitOk : kExitFailed;
}

}  // namespace

void AddInfoCommand(CLI::App& app, int& exitCode) {
    // Shared with the callback, which runs during parsing when this function has already returned.
    auto options = std::make_shared<InfoOptions>();
    CLI::App* info = app.add_subcommand("info", "Look into a download file (.zef)");
    info->footer(
        "Example:\n"
        "  glyphon-cli info --unit 64 fonts.zef\n"
        "Prints each used slot (offset, length, font and whether it is TrueType), the size and\n"
        "blocks, and what is wrong when the file is not a download file's layout. Exit 0 for a\n"
        "sound download file of TrueType fonts, 1 otherwise, 2 when the file cannot be read.");
    // The lower limit of 1 keeps 0 free to mean that no unit was given.
    info->add_option("--unit", options->unitKB, "Printer block size in KB (its \"Unit\")")
        ->check(CLI::Range(1, 2097151));
    info->add_flag("--json", options->json, "One JSON object instead of the text lines");
    info->add_option("file", options->file, "The download file (.zef)")->required();
    info->callback([options, &exitCode] { exitCode = RunInfo(*options); });
}

}  // namespace glyphon::cli
