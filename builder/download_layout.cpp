// SPDX-License-Identifier: Apache-2.0
#include "builder/download_layout.h"

#include <algorithm>
#include <array>

#include "builder/download_file.h"

namespace glyphon {
namespace {

constexpr int64_t kChunk = 64 * 1024;

std::string SlotName(int slot) {
    return std::string("slot ") + (slot < 10 ? "0" : "") + std::to_string(slot);
}

// The first non-zero byte in [from, to), or -1 when there is none (or it cannot be read).
int64_t FirstNonZero(const FontSource& file, int64_t from, int64_t to, bool& readFailed) {
    std::array<uint8_t, kChunk> chunk{};
    for (int64_t at = from; at < to; at += kChunk) {
        const auto count = static_cast<size_t>(std::min(kChunk, to - at));
        if (!file.Read(at, chunk.data(), count)) {
            readFailed = true;
            return -1;
        }
        for (size_t i = 0; i < count; ++i) {
            if (chunk[i] != 0) {
                return at + static_cast<int64_t>(i);
            }
        }
    }
    return -1;
}

// One past the last non-zero byte in [from, to), or `from` when all are zero.
int64_t EndOfData(const FontSource& file, int64_t from, int64_t to, bool& readFailed) {
    std::array<uint8_t, kChunk> chunk{};
    for (int64_t end = to; end > from;) {
        const int64_t start = std::max(from, end - kChunk);
        const auto count = static_cast<size_t>(end - start);
        if (!file.Read(start, chunk.data(), count)) {
            readFailed = true;
            return to;
        }
        for (size_t i = count; i > 0; --i) {
            if (chunk[i - 1] != 0) {
                return start + static_cast<int64_t>(i);
            }
        }
        end = start;
    }
    return from;
}

bool IsSfnt(uint32_t version) {
    return version == 0x00010000 || version == SfntTag("true") || version == SfntTag("OTTO");
}

// The used slots from the offset table, each with its length up to the next one; false with
// `layout.problem` set when the offsets are not a download file's.
bool ReadSlotOffsets(const std::array<uint8_t, kOffsetTableBytes>& table, int64_t fileSize,
                     DownloadLayout& layout) {
    for (int k = 0; k < kSlotCount; ++k) {
        const uint8_t* entry = table.data() + 4 * k;
        const int64_t offset =
            static_cast<int64_t>(entry[0]) | (static_cast<int64_t>(entry[1]) << 8) |
            (static_cast<int64_t>(entry[2]) << 16) | (static_cast<int64_t>(entry[3]) << 24);
        if (offset == 0) {
            continue;
        }
        const std::string name = SlotName(k + 1);
        if (layout.slots.empty() && offset != kOffsetTableBytes) {
            layout.problem = name + ", the first used slot, starts at " + std::to_string(offset) +
                             ", not at 100 right after the offset table";
            return false;
        }
        if (offset >= fileSize) {
            layout.problem = name + " starts at " + std::to_string(offset) +
                             ", past the end of the file (" + std::to_string(fileSize) + " bytes)";
            return false;
        }
        if (!layout.slots.empty() && offset <= layout.slots.back().offset) {
            const LayoutSlot& before = layout.slots.back();
            layout.problem = name + " starts at " + std::to_string(offset) + ", not after " +
                             SlotName(before.slot) + " at " + std::to_string(before.offset) +
                             ": the offsets do not ascend";
            return false;
        }
        if (!layout.slots.empty()) {
            layout.slots.back().length = offset - layout.slots.back().offset;
        }
        layout.slots.push_back({k + 1, offset, 0});
    }
    return true;
}

// Where the fonts end and the zero fill begins: sets the last slot's length and the fill, and
// the problem when the fill is not all zeros or the file cannot be read to its end.
void ReadFill(const FontSource& file, DownloadLayout& layout) {
    bool readFailed = false;
    int64_t fillStart = kOffsetTableBytes;
    bool knownEnd = true;
    if (!layout.slots.empty()) {
        LayoutSlot& last = layout.slots.back();
        // The last font's own directory tells its length; other bytes end where the zeros begin.
        const SfntDirectory directory =
            ReadSfntDirectory(file.Sub(last.offset, file.Size() - last.offset));
        if (IsSfnt(directory.version) && directory.problem.empty()) {
            // Tables end on 4-byte boundaries; a font file is padded so.
            last.length = std::min((directory.Extent() + 3) / 4 * 4, file.Size() - last.offset);
        } else {
            knownEnd = false;
            last.length = std::max<int64_t>(
                EndOfData(file, last.offset, file.Size(), readFailed) - last.offset, 1);
        }
        fillStart = last.offset + last.length;
    }
    if (knownEnd) {
        const int64_t nonZero = FirstNonZero(file, fillStart, file.Size(), readFailed);
        if (nonZero >= 0) {
            layout.problem =
                "the zero fill" +
                (layout.slots.empty() ? std::string(" after the offset table")
                                      : " after " + SlotName(layout.slots.back().slot)) +
                " holds a non-zero byte at " + std::to_string(nonZero);
        }
    }
    if (readFailed && layout.problem.empty()) {
        layout.problem = "the file could not be read to its end";
    }
    layout.fillBytes = file.Size() - fillStart;
}

}  // namespace

DownloadLayout ReadDownloadLayout(const FontSource& file) {
    DownloadLayout layout;
    layout.fileSize = file.Size();
    std::array<uint8_t, kOffsetTableBytes> table{};
    if (file.Size() < kOffsetTableBytes || !file.Read(0, table.data(), table.size())) {
        layout.problem = "shorter than the 100-byte offset table";
        return layout;
    }
    if (ReadSlotOffsets(table, file.Size(), layout)) {
        ReadFill(file, layout);
    }
    return layout;
}

}  // namespace glyphon
