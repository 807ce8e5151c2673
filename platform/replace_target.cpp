// SPDX-License-Identifier: Apache-2.0
#include "platform/replace_target.h"

#include <cstdio>
#include <vector>

#include "platform/paths.h"
#include "platform/replace_target_system.h"

namespace glyphon {
namespace {

// Names the temporary files that stand beside an output and clears away those whose writer has
// gone. The process id is part of each name, so a later run can read it back and ask the system
// whether that process still runs. Building and parsing must therefore agree on the pattern,
// including the length of the hashed prefix. Cleanup works either for one output, by its own hash,
// or for a whole folder, by the shape of the names alone.
uint32_t NameHash(const std::string& name) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (const char c : name) {
        hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    }
    return hash;
}

std::string HashPrefix(const std::string& name) {
    char text[32];
    // Nine characters, eight hash digits and a dash make 18, the length that
    // RemoveStaleTemporariesIn relies on.
    std::snprintf(text, sizeof text, ".glyphon-%08x-", NameHash(name));
    return text;
}

// Reads "PID-N" followed by `suffix` at the end of `text`, from `at` on.
bool ParsePidAndNumber(const std::string& text, std::size_t at, const std::string& suffix,
                       pid_t& pid) {
    // The length is tested first, as the subtractions that follow would wrap round on a shorter
    // name.
    if (text.size() < at + suffix.size() ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    const std::string middle = text.substr(at, text.size() - suffix.size() - at);
    const std::size_t dash = middle.find('-');
    // Both numbers must be present. Up to nine digits keep the pid within 32 bits, and ten are
    // enough for the largest uint32_t.
    if (dash == 0 || dash == std::string::npos || dash > 9 || dash + 1 == middle.size() ||
        middle.size() - dash - 1 > 10) {
        return false;
    }
    int64_t value = 0;
    for (std::size_t i = 0; i < middle.size(); ++i) {
        if (i == dash) {
            continue;
        }
        // A second dash fails here too, since only the first one is skipped.
        if (middle[i] < '0' || middle[i] > '9') {
            return false;
        }
        // Only the digits before the dash build the value: "4711-3" gives pid 4711, and the 3 is
        // merely checked to be a digit.
        if (i < dash) {
            value = value * 10 + (middle[i] - '0');
        }
    }
    pid = static_cast<pid_t>(value);
    // Zero is refused because kill() takes pid 0 as the caller's whole process group, not as one
    // writer.
    return value > 0;
}

}  // namespace

std::string TemporaryPathFor(const std::string& finalPath, pid_t pid, uint32_t n) {
    return FolderOf(finalPath) + HashPrefix(FileNameOf(finalPath)) + std::to_string(pid) + "-" +
           std::to_string(n) + ".tmp";
}

namespace {

// ".glyphon-HHHHHHHH-": the prefix of a temporary of any name.
bool HasAnyHashPrefix(const std::string& entryName) {
    const std::string start = ".glyphon-";
    constexpr std::size_t kHashDigits = 8;
    // The length test comes first so that the dash at index 17 and the digits before it can be
    // read.
    if (entryName.size() <= start.size() + kHashDigits ||
        entryName.compare(0, start.size(), start) != 0 ||
        entryName[start.size() + kHashDigits] != '-') {
        return false;
    }
    for (std::size_t i = start.size(); i < start.size() + kHashDigits; ++i) {
        const char c = entryName[i];
        // Lower case only, as HashPrefix prints with %08x.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// Removes the regular files of `folder` (ending in '/', or empty for the current folder) whose
// names `isTemporary` accepts and whose writer no longer runs.
template <typename Accept>
void RemoveStale(const std::string& folder, Accept isTemporary) {
    // The names are collected before the loop starts, so removing files does not disturb the
    // listing.
    for (const std::string& entryName : FileNamesIn(folder)) {
        pid_t pid = 0;
        // The order matters: `pid` is filled in by isTemporary and means nothing until that
        // accepts the name.
        if (isTemporary(entryName, pid) && !WriterRuns(pid)) {
            RemoveRegularFile(folder + entryName);
        }
    }
}

}  // namespace

void RemoveStaleTemporaries(const std::string& finalPath) {
    const std::string name = FileNameOf(finalPath);
    const std::string prefix = HashPrefix(name);
    const std::string oldPrefix = name + ".";
    RemoveStale(FolderOf(finalPath), [&](const std::string& entryName, pid_t& pid) {
        // For "a.ttf" the second form matches names such as "a.ttf.4711-3.part".
        return (entryName.compare(0, prefix.size(), prefix) == 0 &&
                ParsePidAndNumber(entryName, prefix.size(), ".tmp", pid)) ||
               (entryName.compare(0, oldPrefix.size(), oldPrefix) == 0 &&
                ParsePidAndNumber(entryName, oldPrefix.size(), ".part", pid));
    });
}

void RemoveStaleTemporariesIn(const std::string& folder) {
    RemoveStale(InsideFolder(folder), [](const std::string& entryName, pid_t& pid) {
        constexpr std::size_t kPrefixLength = 18;  // ".glyphon-HHHHHHHH-"
        return HasAnyHashPrefix(entryName) &&
               ParsePidAndNumber(entryName, kPrefixLength, ".tmp", pid);
    });
}

}  // namespace glyphon
