// SPDX-License-Identifier: Apache-2.0
// What the Select Files dialog decides without a window: the slot texts, the totals it shows,
// whether a chosen font can join the list, the build's progress and how a build ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "builder/font_reader.h"
#include "types/result_code.h"

namespace glyphon {

inline constexpr const char* kDownloadFileFilter = "Glyphon-File (*.zef)|*.zef||";
inline constexpr const char* kDownloadFileExtension = "zef";
inline constexpr const char* kFontFileFilter = "True Type Font File (*.ttf)|*.ttf||";
inline constexpr const char* kFontFileExtension = "ttf";
// The download file that Make File writes into the working folder, replacing one made before.
inline constexpr const char* kMadeFileName = "ttffile.zef";
inline constexpr const char* kFontFileErrorText = "File Error, Please select a correct file.";
inline constexpr const char* kInternalListErrorText = "Internal Error, Please clear the file list.";
inline constexpr const char* kListErrorText = "List Error, Please confirm the file list.";
inline constexpr const char* kConfirmCancelBuildText = "Are you sure to cancel?";

// "%02d" of a slot number: "01" to "25".
std::string SlotText(int slot);

// Whether a font of `fontBytes` may take a slot whose font had `replacedBytes` (0 for an empty
// slot) in a list of `totalFontBytes`: it must have bytes, and the download file made from the
// list with it must still fit the format. `unitKB` is the printer's block size in KB.
bool FontFitsList(int64_t fontBytes, int64_t replacedBytes, int64_t totalFontBytes, int32_t unitKB);
// Why it does not ("the fonts would make a download file of 2147483748 bytes; a download file
// must stay below 2 GiB"); empty when it fits.
std::string FontListCause(int64_t fontBytes, int64_t replacedBytes, int64_t totalFontBytes,
                          int32_t unitKB);

// Why the font file at `path` cannot take a slot, as the command line says it after the file's
// name: unreadable, empty (`size` 0), or not a TrueType font (the font reader's reason: not a
// font, PostScript outlines, a collection, ...). `size` is nothing when the file's status could
// not be read. Empty when the font can take a slot.
std::string FontFileCause(const std::string& path, std::optional<int64_t> size,
                          const FontFacts& font);

// Total Size: the download file before its zero fill (the fonts and the offset table), "%d B"
// below 1024 bytes, else the KB form.
std::string TotalSizeText(int64_t totalFontBytes);
// Total Block: the blocks the download file will fill.
std::string TotalBlockText(int64_t totalFontBytes, int32_t unitKB);

// The progress text of a build: "%d/%d B" for a total below 1024 bytes, else the KB pair.
std::string BuildProgressText(int64_t bytesWritten, int64_t totalFontBytes);
// The progress bar position: the whole percentage of the font bytes written, 0 to 100.
int32_t BuildProgressPercent(int64_t bytesWritten, int64_t totalFontBytes);

enum class BuildEnd {
    Running,    // no final status yet
    Cancelled,  // ended after a cancel request: back to Idle without a message
    Complete,   // the file is whole and holds every listed byte: the dialog ends with OK
    ListError,  // complete, but the fonts no longer weigh what the list says
    Failed,     // any other end: "SYSTEM ERROR"
};
// How a build stands from its status, cancel flag and the font bytes written (read after the
// status), against the list's total.
BuildEnd JudgeBuild(ResultCode status, bool cancelRequested, int64_t bytesWritten,
                    int64_t totalFontBytes);

// The line above the preview: the font's family and style, its glyph count, and whether it has
// Kanji.
std::string FontNameText(const FontFacts& font);
// The preview's sample text: letters and digits, and sample Kanji when the font holds them.
inline constexpr const char* kPreviewSample = "AaBbCc 0123456789";
inline constexpr const char* kPreviewKanji = "\u6F22\u5B57\u65E5\u672C";  // Kanji, Japan
std::string PreviewSampleText(const FontFacts& font);

// A File Size text read back as a number; nothing when it is not a plain decimal count.
std::optional<int64_t> ParseSizeText(const std::string& text);

}  // namespace glyphon
