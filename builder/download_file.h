// SPDX-License-Identifier: Apache-2.0
// The download-file format and the one function that writes a download file.
//
// A download file is a table of 25 offsets (unsigned 32-bit, little-endian; entry k belongs to
// slot k + 1, 0 for an empty slot), then the used fonts' bytes back to back in slot order, then
// zero bytes up to a whole number of blocks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "types/result_code.h"
#include "types/size_text.h"  // kMaxDownloadFileBytes

namespace glyphon {

inline constexpr int32_t kSlotCount = 25;
inline constexpr int64_t kOffsetTableBytes = 4 * kSlotCount;

// Where each slot's font goes, as measured by PlanOffsets.
struct DownloadPlan {
    std::array<int64_t, kSlotCount> offsets{};    // 0 for an empty slot
    std::array<int64_t, kSlotCount> fontSizes{};  // 0 for an empty slot
    int64_t totalFontBytes = 0;
    int64_t largestFont = 0;
};

// Measures every used slot's font (an empty path is an empty slot) and places it. Returns
// kResultRunning, or kResultFontFileError when a font cannot be opened or measured or is not a
// regular file. `slotPaths` must hold kSlotCount entries. Sizes that add past 64 bits leave the
// total at INT64_MAX.
ResultCode PlanOffsets(const std::vector<std::string>& slotPaths, DownloadPlan& plan);

// The 100-byte offset table of a plan whose offsets fit in 32 bits.
std::array<uint8_t, kOffsetTableBytes> EncodeOffsetTable(const DownloadPlan& plan);

// ceil((100 + totalFontBytes) / blockSize) * blockSize; 0 when blockSize is below 1, and
// INT64_MAX for a total so large that the sum would not fit 64 bits.
int64_t DownloadFileLength(int64_t totalFontBytes, int64_t blockSize);

// The slot (1 to 25) whose font is the same file as `outputPath` (same device and inode, links
// followed: a hard or symbolic link to a font counts), 0 when there is none or the output does
// not exist yet. A build to such an output would replace a font it reads.
int32_t SlotHoldingOutput(const std::string& outputPath, const std::vector<std::string>& slotPaths);

// Writes the download file for `slotPaths` at `outputPath` with blocks of `unitKB` KB and returns
// the final ResultCode: kResultCompleted for a complete file or a cancel (seen in
// `cancelRequested`), kResultFontFileError when planning fails, kResultSystemFailure otherwise,
// among them an output that is one of the fonts (SlotHoldingOutput), refused before anything
// is written.
// `bytesWritten` grows by one whole font at a time.
//
// The file is written to a temporary file beside `outputPath` and renamed over it only when
// complete and flushed, so a failed or cancelled build leaves an earlier file untouched and no
// partial file behind.
ResultCode BuildDownloadFile(const std::string& outputPath,
                             const std::vector<std::string>& slotPaths, int32_t unitKB,
                             std::atomic<int32_t>& bytesWritten,
                             const std::atomic<int32_t>& cancelRequested);

}  // namespace glyphon
