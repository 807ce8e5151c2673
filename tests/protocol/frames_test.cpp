// SPDX-License-Identifier: Apache-2.0
#include "protocol/frames.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/status_reply.h"

namespace glyphon {
namespace {

Bytes Hex(std::initializer_list<int> values) {
    // The cast keeps only the low byte of a value and lets character literals stand beside hex
    // numbers.
    Bytes bytes;
    for (int v : values) {
        bytes.push_back(static_cast<uint8_t>(v));
    }
    return bytes;
}

// A reply with the given status digits and type byte.
Bytes Reply(uint8_t d1, uint8_t d2, uint8_t type) {
    // A reply is 13 bytes: the status digits sit at offsets 2 and 3, the type at 4, and the last
    // four bytes are the fixed tail.
    return Hex({0x01, 0x02, d1, d2, type, 0x20, 0x20, 0x20, 0x20, 0x03, 0x04, 0x0D, 0x0A});
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

int32_t Parse(const Bytes& bytes) {
    return ParseStatusReply(bytes.data(), static_cast<int64_t>(bytes.size()));
}

const FrameCodes kDefault{};

TEST(Frames, StatusRequest) {
    EXPECT_EQ(BuildStatusRequest(kDefault), Hex({0x7B, 0x57, 0x53, 0x7C, 0x7D}));
    EXPECT_EQ(BuildStatusRequest(FrameCodes{2, 3, 4}), Hex({0x02, 0x57, 0x53, 0x03, 0x04}));
}

TEST(Frames, LdtFrame) {
    // Both numbers go out high byte first: 65536 takes four bytes, 00 01 00 00, and after the
    // comma 256 takes two, 01 00.
    EXPECT_EQ(BuildLdtFrame(kDefault, 65536, 256), Hex({0x7B, 0x4C, 0x44, 0x54, 0x3B, 0x00, 0x01,
                                                        0x00, 0x00, 0x2C, 0x01, 0x00, 0x7C, 0x7D}));
    const Bytes wrapped = BuildLdtFrame(kDefault, -1, 65536);  // low 16 bits only
    EXPECT_EQ(wrapped[5], 0xFF);
    EXPECT_EQ(wrapped[8], 0xFF);
    EXPECT_EQ(wrapped[10], 0x00);
    EXPECT_EQ(wrapped[11], 0x00);
    EXPECT_EQ(wrapped.size(), 14u);
}

TEST(Frames, LpFrameCarriesPayloadUnescapedWithChecksum) {
    const Bytes payload = Hex({0x7B, 0x7C, 0x7D, 0x00});  // frame codes inside are not escaped
    const Bytes frame = BuildLpFrame(kDefault, payload.data(), 4);
    // The last byte covers the payload alone, not the codes around it: 7B + 7C + 7D + 00 = 174
    // hex, whose low byte 74 negated is 8C. An empty payload therefore ends in 00.
    EXPECT_EQ(frame, Hex({0x7B, 'L', 'P', ';', 0x7B, 0x7C, 0x7D, 0x00, 0x7C, 0x7D, 0x8C}));
    EXPECT_EQ(BuildLpFrame(kDefault, nullptr, 0), Hex({0x7B, 'L', 'P', ';', 0x7C, 0x7D, 0x00}));
}

TEST(Frames, ChecksumTable) {
    struct Case {
        Bytes bytes;
        uint8_t sum;
    };
    // The checksum is the byte sum negated modulo 256, so data and checksum add up to zero: 'a' +
    // 'b' + 'c' is 126 hex, and 100 - 26 gives DA.
    const Case cases[] = {
        {{}, 0x00},
        {Hex({0x01}), 0xFF},
        {Hex({0x80, 0x80}), 0x00},
        {Hex({'a', 'b', 'c'}), 0xDA},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FrameChecksum(c.bytes.data(), static_cast<int64_t>(c.bytes.size())), c.sum);
    }
}

TEST(StatusReply, ParseTable) {
    const Bytes ready = Reply(0x30, 0x30, 0x31);
    const Bytes done = Reply(0x35, 0x36, 0x32);
    Bytes badTail = Reply(0x30, 0x30, 0x31);
    // Offset 12 is the closing line feed, so only the final byte of this reply is wrong.
    badTail[12] = 0x00;
    struct Case {
        const char* name;
        Bytes bytes;
        int32_t status;
    };
    // The status is ten times the first digit plus the second, each less 0x30, so 0x3A and 0x30
    // give 10 * 10 + 0 = 100. The last whole reply decides even when its type carries no number:
    // the result is then -1, not the earlier status. After a start byte that leads nowhere, the
    // search must go on at the very next byte, or the reply right behind a stray 0x01 would be
    // lost.
    const Case cases[] = {
        {"ready", ready, 0},
        {"completed, type 2", done, 56},
        {"type 3 carries no number", Reply(0x30, 0x30, 0x33), -1},
        {"twelve bytes", Bytes(ready.begin(), ready.end() - 1), -1},
        {"later reply wins", Join({Reply(0x35, 0x32, 0x31), Reply(0x35, 0x33, 0x31)}), 53},
        {"later reply without number wins", Join({ready, Reply(0x30, 0x30, 0x39)}), -1},
        {"noise before", Join({Hex({0xFF, 0x00, 0x41}), done}), 56},
        {"noise between and after", Join({ready, Hex({0x01, 0x01}), done, Hex({0x02})}), 56},
        {"bad tail skipped", badTail, -1},
        {"bad tail then good reply", Join({badTail, done}), 56},
        {"non-digits are not refused", Reply(0x3A, 0x30, 0x31), 100},
        {"SOH inside a broken reply", Join({Hex({0x01}), done}), 56},
        {"empty", {}, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Parse(c.bytes), c.status) << c.name;
    }
    // The length claims 20 bytes, so the null pointer itself has to be what yields -1.
    EXPECT_EQ(ParseStatusReply(nullptr, 20), -1);
}

TEST(StatusReply, BuiltRepliesParseBack) {
    // 0 and 6 check that one-digit numbers are padded with a zero, and 99 is the largest that two
    // decimal digits hold.
    for (int32_t status : {0, 6, 27, 52, 53, 56, 57, 99}) {
        EXPECT_EQ(Parse(BuildStatusReply(status)), status);
    }
}

}  // namespace
}  // namespace glyphon
