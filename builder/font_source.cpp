// SPDX-License-Identifier: Apache-2.0
#include "builder/font_source.h"

#ifdef _WIN32
#include "platform/file_io.h"
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace glyphon {
namespace {

// No real font has more than a few dozen tables; a directory beyond this is not read.
constexpr uint32_t kMaxTables = 1024;
// An sfnt starts with a 12-byte header, followed by one 16-byte record per table.
constexpr int64_t kHeaderBytes = 12;
constexpr int64_t kRecordBytes = 16;

// Each byte is widened before the shift; as a plain int, a first byte of 0x80 or more would
// overflow into the sign bit.
uint32_t Big32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

}  // namespace

// Stores the descriptor without duplicating it, so it must stay open while the source is read.
// Negative arguments become 0; a length beyond the real end shows up only when Read fails.
FontSource FontSource::FileRegion(int fd, int64_t offset, int64_t length) {
    FontSource source;
    source.fd_ = fd;
    source.base_ = std::max<int64_t>(offset, 0);
    source.size_ = std::max<int64_t>(length, 0);
    return source;
}

FontSource FontSource::Memory(const uint8_t* data, size_t size) {
    FontSource source;
    source.memory_ = data;
    // Null data has size 0 whatever the caller passed, so Read refuses any non-empty request on
    // it.
    source.size_ = data == nullptr ? 0 : static_cast<int64_t>(size);
    return source;
}

FontSource FontSource::Sub(int64_t offset, int64_t length) const {
    FontSource part = *this;
    // The offset is clamped first so that the room left for the length cannot be negative. In a
    // source of 100 bytes, Sub(90, 20) yields the 10 bytes from 90, and a part of a part cannot
    // reach outside its parent.
    offset = std::clamp<int64_t>(offset, 0, size_);
    part.size_ = std::clamp<int64_t>(length, 0, size_ - offset);
    if (memory_ != nullptr) {
        part.memory_ = memory_ + offset;
    } else {
        part.base_ = base_ + offset;
    }
    return part;
}

bool FontSource::Read(int64_t at, void* out, size_t count) const {
    // Compares against the room left instead of adding `at` and `count`, which could overflow.
    if (at < 0 || at > size_ || static_cast<uint64_t>(size_ - at) < count) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    if (memory_ != nullptr) {
        std::memcpy(out, memory_ + at, count);
        return true;
    }
    auto* to = static_cast<uint8_t*>(out);
    size_t done = 0;
    // One call may deliver fewer bytes than asked for, so reading goes on until `count` is
    // reached. After a failure `out` may be partly overwritten.
    while (done < count) {
#ifdef _WIN32
        const int64_t got = ReadAt(fd_, to + done, static_cast<int64_t>(count - done),
                                   base_ + at + static_cast<int64_t>(done));
#else
        const ssize_t got = ::pread(fd_, to + done, count - done,
                                    static_cast<off_t>(base_ + at + static_cast<int64_t>(done)));
#endif
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;  // an error, or the file shrank under us
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

bool SfntDirectory::Has(uint32_t tag) const {
    return std::any_of(tables.begin(), tables.end(),
                       [tag](const SfntTable& table) { return table.tag == tag; });
}

int64_t SfntDirectory::Extent() const {
    // Starts from the end of the directory, 12 + 16 * 2 = 44 for two tables, and takes the
    // furthest table end, since tables may lie in any order.
    int64_t end = kHeaderBytes + kRecordBytes * static_cast<int64_t>(tables.size());
    for (const SfntTable& table : tables) {
        end = std::max(end, table.offset + table.length);
    }
    return end;
}

std::string SfntTagText(uint32_t tag) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((tag >> shift) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

SfntDirectory ReadSfntDirectory(const FontSource& source) {
    SfntDirectory directory;
    std::array<uint8_t, kHeaderBytes> header{};
    if (!source.Read(0, header.data(), header.size())) {
        directory.problem = "too short for a font header";
        // Even a source of 4 to 11 bytes yields its version, so ReadFont can still tell a
        // collection or web font from its tag.
        if (source.Size() >= 4) {
            source.Read(0, header.data(), 4);
            directory.version = Big32(header.data());
        }
        return directory;
    }
    directory.version = Big32(header.data());
    const uint32_t count = (static_cast<uint32_t>(header[4]) << 8) | header[5];
    // Checked before the allocation, which this limits to 1024 * 16 = 16384 bytes.
    if (count == 0 || count > kMaxTables) {
        directory.problem = "a table directory of " + std::to_string(count) + " tables";
        return directory;
    }
    std::vector<uint8_t> records(count * kRecordBytes);
    if (!source.Read(kHeaderBytes, records.data(), records.size())) {
        directory.problem = "the table directory is cut off";
        return directory;
    }
    directory.tables.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* record = records.data() + i * kRecordBytes;
        SfntTable table;
        table.tag = Big32(record);
        table.offset = Big32(record + 8);
        table.length = Big32(record + 12);
        // Only the first table out of bounds is named, but all are kept, so Has still finds them
        // and Extent can exceed the source's size.
        if (directory.problem.empty() && table.offset + table.length > source.Size()) {
            directory.problem =
                "table '" + SfntTagText(table.tag) + "' runs past the end of the file";
        }
        directory.tables.push_back(table);
    }
    return directory;
}

}  // namespace glyphon
