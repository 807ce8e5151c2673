// SPDX-License-Identifier: Apache-2.0
#include "builder/select_files_logic.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "builder/download_file.h"
#include "types/size_text.h"

namespace glyphon {

// The leading zero makes text order match slot order ("02" before "10"). The dialog finds a slot's
// row by this text and reads the number back with ParseSizeText.
std::string SlotText(int slot) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", slot);
    return text;
}

bool FontFitsList(int64_t fontBytes, int64_t replacedBytes, int64_t totalFontBytes,
                  int32_t unitKB) {
    return FontListCause(fontBytes, replacedBytes, totalFontBytes, unitKB).empty();
}

// The checks run from the font alone to the whole list, and the first one that fails gives the
// cause.
std::string FontListCause(int64_t fontBytes, int64_t replacedBytes, int64_t totalFontBytes,
                          int32_t unitKB) {
    constexpr const char* kLimit = "; a download file must stay below 2 GiB";
    if (fontBytes <= 0) {
        return "the font is empty";
    }
    if (fontBytes > kMaxDownloadFileBytes) {
        return "the font has " + std::to_string(fontBytes) + " bytes" + kLimit;
    }
    // The replaced font leaves the total before the new one joins: 1000 listed, 300 replaced and
    // 500 new make 1200.
    const int64_t newTotal = totalFontBytes - replacedBytes + fontBytes;
    const int64_t blockSize = BlockSizeBytes(unitKB);
    // Without a positive block size there is nothing to round to, so only the offset table and the
    // fonts are counted.
    const int64_t fileLength =
        blockSize > 0 ? DownloadFileLength(newTotal, blockSize) : kOffsetTableBytes + newTotal;
    if (fileLength > kMaxDownloadFileBytes) {
        return "the fonts would make a download file of " + std::to_string(fileLength) + " bytes" +
               kLimit;
    }
    return {};
}

// The dialog uses the file's size once this returns empty, so a missing size must give a cause. An
// unreadable verdict is reported first, as its reason says more than the missing size does.
std::string FontFileCause(const std::string& path, std::optional<int64_t> size,
                          const FontFacts& font) {
    if (font.verdict == FontVerdict::Unreadable) {
        return path + " is " + font.reason;
    }
    if (!size) {
        return path + " cannot be read";
    }
    if (*size <= 0) {
        return path + " is empty";
    }
    if (!font.IsTrueType()) {
        return path + " is " + font.reason;
    }
    return {};
}

std::string TotalSizeText(int64_t totalFontBytes) {
    return FormatSize(totalFontBytes + kOffsetTableBytes);
}

std::string TotalBlockText(int64_t totalFontBytes, int32_t unitKB) {
    return std::to_string(BlockCount(totalFontBytes + kOffsetTableBytes, unitKB));
}

std::string BuildProgressText(int64_t bytesWritten, int64_t totalFontBytes) {
    return FormatProgress(bytesWritten, totalFontBytes);
}

// The division rounds down, so 1999 of 2000 bytes shows 99, and 100 appears only when every byte
// is written.
int32_t BuildProgressPercent(int64_t bytesWritten, int64_t totalFontBytes) {
    if (totalFontBytes <= 0) {
        return 0;
    }
    // Both counts stay below 2^31, so the product fits 64 bits with room to spare.
    return static_cast<int32_t>(std::clamp<int64_t>(bytesWritten * 100 / totalFontBytes, 0, 100));
}

// The order decides: a failure is reported even after a cancel request, and a cancel request wins
// over a completed status even when all bytes were written.
BuildEnd JudgeBuild(ResultCode status, bool cancelRequested, int64_t bytesWritten,
                    int64_t totalFontBytes) {
    if (status == kResultRunning) {
        return BuildEnd::Running;
    }
    if (status != kResultCompleted) {
        return BuildEnd::Failed;
    }
    if (cancelRequested) {
        return BuildEnd::Cancelled;
    }
    // A font file that changed size after it was listed shows up here: 5000 bytes listed but 4800
    // written is a ListError.
    return bytesWritten == totalFontBytes ? BuildEnd::Complete : BuildEnd::ListError;
}

std::string FontNameText(const FontFacts& font) {
    std::string text = font.Name().empty() ? std::string("(no name)") : font.Name();
    text += " (" + std::to_string(font.glyphCount) + " glyphs";
    return text + (font.holdsKanji ? ", Kanji)" : ")");
}

std::string PreviewSampleText(const FontFacts& font) {
    return font.holdsKanji ? std::string(kPreviewSample) + " " + kPreviewKanji : kPreviewSample;
}

// The whole text must be digits: "07" gives 7, while "12 B" stops at the space and gives nothing,
// as does a number too large for 64 bits.
std::optional<int64_t> ParseSizeText(const std::string& text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace glyphon
