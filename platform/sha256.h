// SPDX-License-Identifier: Apache-2.0
// SHA-256 of a byte range, for the content hash of what was sent to a printer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace glyphon {

class Sha256 {
  public:
    Sha256();
    void Update(const uint8_t* data, std::size_t length);
    // The digest of everything given; the object is spent afterwards.
    std::array<uint8_t, 32> Finish();

  private:
    void Compress(const uint8_t* block);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    uint64_t totalBytes_ = 0;
};

// The digest of `length` bytes as 64 lower-case hex digits.
std::string Sha256Hex(const uint8_t* data, std::size_t length);

}  // namespace glyphon
