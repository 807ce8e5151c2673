// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the builder tests: made-up fonts, slot lists and a look inside a built file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "builder/download_file.h"
#include "support/temp_dir.h"

namespace glyphon::test {

inline const std::string kDejaVuDir = "/usr/share/fonts/truetype/dejavu/";

// `size` bytes that differ from font to font (by `seed`) and contain no long runs of zeros.
inline std::string MadeUpFont(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>((x >> 24) | 1);
    }
    return bytes;
}

// A 25-entry slot list from (slot number 1..25, path) pairs.
inline std::vector<std::string> SlotList(const std::vector<std::pair<int, std::string>>& used) {
    std::vector<std::string> slots(kSlotCount);
    for (const auto& [slot, path] : used) {
        slots[slot - 1] = path;
    }
    return slots;
}

// Offset-table entry for slot `slot` (1..25) of a built file's bytes.
inline uint32_t TableEntry(const std::string& file, int slot) {
    uint32_t value = 0;
    for (int byte = 3; byte >= 0; --byte) {
        value = (value << 8) | static_cast<uint8_t>(file.at(4 * (slot - 1) + byte));
    }
    return value;
}

// Names in a folder, to show that a build left no temporary file behind.
inline std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

inline bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace glyphon::test
