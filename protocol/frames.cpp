// SPDX-License-Identifier: Apache-2.0
#include "protocol/frames.h"

#include <cstdio>
#include <cstring>

namespace glyphon {

// Builds the command frames for the printer and picks the status number out of what it sends back.
// The allocation texts made at the end are what BuildAllocationFrame wraps between the start and
// end codes. BuildLpFrame copies its payload into a new buffer and leaves head, tail and checksum
// to WrapLpFrame, which also works in place on a caller's buffer. No state is kept between calls.
uint8_t FrameChecksum(const uint8_t* bytes, int64_t count) {
    uint8_t sum = 0;
    for (int64_t i = 0; i < count; ++i) {
        sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    // A sum of 0 gives 0x100, which the cast cuts to 0; the bytes 0xFF 0x02 sum to 0x01 and give
    // 0xFF.
    return static_cast<uint8_t>(0x100 - sum);
}

namespace {

// Reads as far as bytes[i + 12], so 13 bytes must remain from i; the caller has already matched
// the 0x01 at i.
bool IsReplyAt(const uint8_t* bytes, int64_t i) {
    return bytes[i + 1] == 0x02 && bytes[i + 9] == 0x03 && bytes[i + 10] == 0x04 &&
           bytes[i + 11] == 0x0D && bytes[i + 12] == 0x0A;
}

int32_t StatusOfReplyAt(const uint8_t* bytes, int64_t i) {
    const uint8_t type = bytes[i + 4];
    if (type != '1' && type != '2') {
        return kStatusNone;
    }
    // Two ASCII digits, tens first: '5' and '2' give 5 * 10 + 2 = 52.
    return (bytes[i + 2] - 0x30) * 10 + (bytes[i + 3] - 0x30);
}

}  // namespace

int32_t ParseStatusReply(const uint8_t* bytes, int64_t count) {
    int32_t result = kStatusNone;
    if (bytes == nullptr || count < kStatusReplyLength) {
        return result;
    }
    int64_t i = 0;
    while (true) {
        while (i < count && bytes[i] != 0x01) {
            ++i;
        }
        if (count - i < kStatusReplyLength) {
            return result;
        }
        if (!IsReplyAt(bytes, i)) {
            // Moves on by one byte, not 13, since a real reply may begin inside what merely
            // started with 0x01.
            ++i;
            continue;
        }
        // A later reply replaces an earlier result, even with kStatusNone when its type is neither
        // '1' nor '2'.
        result = StatusOfReplyAt(bytes, i);
        i += kStatusReplyLength;
    }
}

Bytes BuildStatusRequest(const FrameCodes& codes) {
    return {codes.start, 'W', 'S', codes.endCommand, codes.endFrame};
}

Bytes BuildAllocationFrame(const FrameCodes& codes, const std::string& text) {
    Bytes frame;
    frame.reserve(text.size() + 3);
    frame.push_back(codes.start);
    frame.insert(frame.end(), text.begin(), text.end());
    frame.push_back(codes.endCommand);
    frame.push_back(codes.endFrame);
    return frame;
}

Bytes BuildLdtFrame(const FrameCodes& codes, int32_t head, int64_t sizeKB) {
    const auto h = static_cast<uint32_t>(head);
    // Sizes wrap at 65536 KB; 1408 KB is 0x0580 and goes out as 05 80.
    const auto size = static_cast<uint16_t>(static_cast<uint64_t>(sizeKB) & 0xFFFF);
    return {codes.start,
            'L',
            'D',
            'T',
            ';',
            static_cast<uint8_t>(h >> 24),
            static_cast<uint8_t>(h >> 16),
            static_cast<uint8_t>(h >> 8),
            static_cast<uint8_t>(h),
            ',',
            static_cast<uint8_t>(size >> 8),
            static_cast<uint8_t>(size),
            codes.endCommand,
            codes.endFrame};
}

Bytes BuildLpFrame(const FrameCodes& codes, const uint8_t* payload, int64_t count) {
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    Bytes frame(n + kLpHeadLength + kLpTailLength);
    // With no payload the pointer is not touched, and the frame is just 7 bytes with checksum 0.
    if (n > 0) {
        std::memcpy(frame.data() + kLpHeadLength, payload, n);
    }
    WrapLpFrame(codes, frame.data(), static_cast<int64_t>(n));
    return frame;
}

void WrapLpFrame(const FrameCodes& codes, uint8_t* frame, int64_t count) {
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    frame[0] = codes.start;
    frame[1] = 'L';
    frame[2] = 'P';
    frame[3] = ';';
    frame[kLpHeadLength + n] = codes.endCommand;
    frame[kLpHeadLength + n + 1] = codes.endFrame;
    // The sum covers the payload alone, so the payload must be in place before this call.
    frame[kLpHeadLength + n + 2] = FrameChecksum(frame + kLpHeadLength, static_cast<int64_t>(n));
}

std::string AllocationTextTwoAreas(int32_t trueTypeBlocks) {
    char text[32];
    std::snprintf(text, sizeof text, "XF;%02d", trueTypeBlocks);
    return text;
}

std::string AllocationTextFourAreas(int kanjiEject, int32_t trueTypeBlocks, int32_t externalBlocks,
                                    int32_t basicBlocks) {
    static constexpr const char* kPrefixes[] = {"XF;", "XF2;", "XF1;"};
    // An index outside 0 to 2 falls back to "XF;"; index 1 with 5, 10 and 2 blocks gives
    // "XF2;05,10,02".
    const char* prefix = kPrefixes[(kanjiEject >= 0 && kanjiEject <= 2) ? kanjiEject : 0];
    char text[64];
    std::snprintf(text, sizeof text, "%s%02d,%02d,%02d", prefix, trueTypeBlocks, externalBlocks,
                  basicBlocks);
    return text;
}

}  // namespace glyphon
