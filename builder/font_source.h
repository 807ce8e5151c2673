// SPDX-License-Identifier: Apache-2.0
// Where a font's bytes are: a stretch of an open file (a font file, or one slot of a download
// file) or a block of memory. Readers take bytes from it by position and never read past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace glyphon {

class FontSource {
  public:
    // `length` bytes of the open file `fd` from `offset` on; the descriptor stays the caller's.
    static FontSource FileRegion(int fd, int64_t offset, int64_t length);
    static FontSource Memory(const uint8_t* data, size_t size);

    // `length` bytes of this source from `offset` on, cut to what it holds.
    FontSource Sub(int64_t offset, int64_t length) const;

    int64_t Size() const { return size_; }
    // Exactly `count` bytes from position `at`; false when they are not all there.
    bool Read(int64_t at, void* out, size_t count) const;

  private:
    int fd_ = -1;
    int64_t base_ = 0;
    int64_t size_ = 0;
    const uint8_t* memory_ = nullptr;
};

// One entry of an sfnt's table directory.
struct SfntTable {
    uint32_t tag = 0;
    int64_t offset = 0;
    int64_t length = 0;
};

// What an sfnt's header and table directory say, read without trusting them.
struct SfntDirectory {
    uint32_t version = 0;  // the first four bytes: 0x00010000, 'true', 'OTTO', 'ttcf', ...
    std::vector<SfntTable> tables;
    // Why the directory cannot be trusted (cut off, a table outside the bytes); empty when sound.
    std::string problem;

    bool Has(uint32_t tag) const;
    // Where the last table ends: how many bytes the font itself takes.
    int64_t Extent() const;
};

constexpr uint32_t SfntTag(const char (&text)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3]));
}

// A tag as its four characters, for messages.
std::string SfntTagText(uint32_t tag);

// The header and table directory of the sfnt at the start of `source`. `tables` is empty and
// `problem` set when the bytes are too short for a directory; a version that is not an sfnt's
// still reads (the caller judges it).
SfntDirectory ReadSfntDirectory(const FontSource& source);

}  // namespace glyphon
