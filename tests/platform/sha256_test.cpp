// SPDX-License-Identifier: Apache-2.0
// The content hash: the standard's test vectors, and the same digest however the bytes are fed.
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace glyphon {
namespace {

// Hashes the text in one call. The size is passed along, so zero bytes inside the text are hashed
// like others.
std::string HexOf(const std::string& text) {
    return Sha256Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(Sha256Test, KnownDigests) {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // Names a case by its size, which keeps the million-byte input out of a failure message.
        SCOPED_TRACE(c.input.size());
        EXPECT_EQ(HexOf(c.input), c.digest);
    }
}

TEST(Sha256Test, PiecesGiveTheDigestOfTheWhole) {
    std::string bytes(1000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Only the low byte is kept: i = 7 gives 259 + 1 = 260, stored as 4. Without i / 7 the
        // pattern would repeat every 256 bytes, and mixed-up blocks could go unnoticed.
        bytes[i] = static_cast<char>(i * 37 + i / 7);
    }
    const std::string whole = HexOf(bytes);
    // SHA-256 works on 64-byte blocks, so the sizes fall just below, on and just above one block,
    // and 500 spans several in one call.
    for (const std::size_t piece : {1u, 3u, 63u, 64u, 65u, 500u}) {
        SCOPED_TRACE(piece);
        Sha256 hash;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            // The last piece may be shorter: with 63, fifteen pieces cover 945 bytes and 55
            // remain.
            hash.Update(reinterpret_cast<const uint8_t*>(bytes.data()) + at,
                        std::min(piece, bytes.size() - at));
        }
        std::string hex;
        for (const uint8_t byte : hash.Finish()) {
            static const char kDigits[] = "0123456789abcdef";
            // The high half of the byte comes first, in lowercase, to match the text from
            // Sha256Hex.
            hex += kDigits[byte >> 4];
            hex += kDigits[byte & 0x0F];
        }
        EXPECT_EQ(hex, whole);
    }
}

}  // namespace
}  // namespace glyphon
