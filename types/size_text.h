// SPDX-License-Identifier: Apache-2.0
// Size, progress and block texts shared by the dialogs and the command line. Every function
// takes any 64-bit count without overflow (a sparse file may be near 2^63 bytes); a negative
// count reads as 0.
#pragma once

#include <cstdint>
#include <string>

namespace glyphon {

// The largest download file: its offsets are 32-bit, and a data frame carries it with 7 framing
// bytes in a length that is a signed 32-bit count.
inline constexpr int64_t kMaxDownloadFileBytes = INT32_MAX - 7;

// The two numbers of the KB form of a byte count: (v + 102) div 1024 and
// ((v + 102) mod 1024) * 10 div 1024.
struct KBParts {
    int64_t whole = 0;
    int64_t tenth = 0;
};
KBParts SizeKBParts(int64_t bytes);

// "%d.%01d KB" of a byte count, whatever its size.
std::string FormatSizeKB(int64_t bytes);
// "%d B" below 1024 bytes, else FormatSizeKB.
std::string FormatSize(int64_t bytes);
// "%d/%d B" when the total is below 1024 bytes, else "%d.%01d/%d.%01d KB".
std::string FormatProgress(int64_t done, int64_t total);
// `percent` (clamped to 0..100) of a byte count, rounded down, for any size.
int64_t PercentOf(int64_t bytes, int32_t percent);

// Block size in bytes for a unit in KB, in 64 bits so that no "Unit" value can overflow it.
inline int64_t BlockSizeBytes(int32_t unitKB) {
    return static_cast<int64_t>(unitKB) * 1024;
}
// Blocks that `bytes` occupy, a partial block counting as one; 0 when the unit is below 1.
int64_t BlockCount(int64_t bytes, int32_t unitKB);
// The download size in KB the printer is told: the size in KB counted up to a multiple of 128.
int64_t DownloadSizeKB(int64_t bytes);

}  // namespace glyphon
