// SPDX-License-Identifier: Apache-2.0
// The printer's command frames and its 13-byte status reply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "types/frame_codes.h"

namespace glyphon {

// Printer status numbers the program acts on.
inline constexpr int32_t kStatusNone = -1;
inline constexpr int32_t kStatusReady = 0;
inline constexpr int32_t kStatusReadyAlt = 27;  // accepted as ready, like 0
// The one rule of a ready printer: what a download checks before it sends, and what the
// command line counts as ready.
inline constexpr bool IsReadyStatus(int32_t status) {
    return status == kStatusReady || status == kStatusReadyAlt;
}
inline constexpr int32_t kStatusCommandError = 6;
inline constexpr int32_t kStatusCommunicationError = 7;
inline constexpr int32_t kStatusFlashWriteError = 50;
inline constexpr int32_t kStatusFormatError = 51;
inline constexpr int32_t kStatusDownloadAccepted = 52;  // after LDT
inline constexpr int32_t kStatusBlockTaken = 53;        // after each block but the last, serial
inline constexpr int32_t kStatusCompleted = 56;         // after the last block
inline constexpr int32_t kStatusChecksumError = 57;

inline constexpr int kStatusReplyLength = 13;
inline constexpr int kStatusRequestLength = 5;
inline constexpr int kLdtFrameLength = 14;
inline constexpr int kLpHeadLength = 4;  // start code and "LP;"
inline constexpr int kLpTailLength = 3;  // end codes and checksum

using Bytes = std::vector<uint8_t>;

// Two's complement of the low 8 bits of the byte sum: payload plus checksum add up to 0.
uint8_t FrameChecksum(const uint8_t* bytes, int64_t count);

// The status number of the last complete reply in the buffer, or -1.
int32_t ParseStatusReply(const uint8_t* bytes, int64_t count);

Bytes BuildStatusRequest(const FrameCodes& codes);
// `text` is the formatted allocation command ("XF;05,10,02" and the like).
Bytes BuildAllocationFrame(const FrameCodes& codes, const std::string& text);
// head as 32 bits big-endian, the low 16 bits of sizeKB big-endian.
Bytes BuildLdtFrame(const FrameCodes& codes, int32_t head, int64_t sizeKB);
// The whole LP frame around a payload of `count` bytes.
Bytes BuildLpFrame(const FrameCodes& codes, const uint8_t* payload, int64_t count);
// Writes the LP head and tail around a payload that already sits at frame + kLpHeadLength, in a
// buffer of count + kLpHeadLength + kLpTailLength bytes (so a large file is never copied).
void WrapLpFrame(const FrameCodes& codes, uint8_t* frame, int64_t count);

// The allocation command texts: "XF;%02d" with two areas; "XF;", "XF2;" or "XF1;" followed by
// "%02d,%02d,%02d" with four areas for Kanji eject index 0, 1 or 2.
std::string AllocationTextTwoAreas(int32_t trueTypeBlocks);
std::string AllocationTextFourAreas(int kanjiEject, int32_t trueTypeBlocks, int32_t externalBlocks,
                                    int32_t basicBlocks);

}  // namespace glyphon
