// SPDX-License-Identifier: Apache-2.0
#include "platform/replace_target.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/paths.h"

namespace glyphon {
namespace {

constexpr int kMaxLinks = 40;  // as the system's own path resolution allows

uint32_t NameHash(const std::string& name) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (const char c : name) {
        hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    }
    return hash;
}

std::string HashPrefix(const std::string& name) {
    char text[32];
    std::snprintf(text, sizeof text, ".glyphon-%08x-", NameHash(name));
    return text;
}

// Reads "PID-N" followed by `suffix` at the end of `text`, from `at` on.
bool ParsePidAndNumber(const std::string& text, std::size_t at, const std::string& suffix,
                       pid_t& pid) {
    if (text.size() < at + suffix.size() ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    const std::string middle = text.substr(at, text.size() - suffix.size() - at);
    const std::size_t dash = middle.find('-');
    if (dash == 0 || dash == std::string::npos || dash > 9 || dash + 1 == middle.size() ||
        middle.size() - dash - 1 > 10) {
        return false;
    }
    int64_t value = 0;
    for (std::size_t i = 0; i < middle.size(); ++i) {
        if (i == dash) {
            continue;
        }
        if (middle[i] < '0' || middle[i] > '9') {
            return false;
        }
        if (i < dash) {
            value = value * 10 + (middle[i] - '0');
        }
    }
    pid = static_cast<pid_t>(value);
    return value > 0;
}

bool ProcessRuns(pid_t pid) {
    return pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace

bool ResolveReplaceTarget(const std::string& path, std::string& finalPath) {
    std::string current = path;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            // Nothing there yet (or nothing to learn): the writer's own open decides.
            finalPath = current;
            return true;
        }
        if (S_ISREG(info.st_mode)) {
            finalPath = current;
            return true;
        }
        if (!S_ISLNK(info.st_mode)) {
            return false;
        }
        std::vector<char> link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) {
            return false;
        }
        const std::string to(link.data(), static_cast<std::size_t>(n));
        current = to.front() == '/' ? to : FolderOf(current) + to;
    }
    return false;
}

std::string TemporaryPathFor(const std::string& finalPath, pid_t pid, uint32_t n) {
    return FolderOf(finalPath) + HashPrefix(FileNameOf(finalPath)) + std::to_string(pid) + "-" +
           std::to_string(n) + ".tmp";
}

namespace {

// ".glyphon-HHHHHHHH-": the prefix of a temporary of any name.
bool HasAnyHashPrefix(const std::string& entryName) {
    const std::string start = ".glyphon-";
    constexpr std::size_t kHashDigits = 8;
    if (entryName.size() <= start.size() + kHashDigits ||
        entryName.compare(0, start.size(), start) != 0 ||
        entryName[start.size() + kHashDigits] != '-') {
        return false;
    }
    for (std::size_t i = start.size(); i < start.size() + kHashDigits; ++i) {
        const char c = entryName[i];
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
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string entryName = entry->d_name;
        pid_t pid = 0;
        if (isTemporary(entryName, pid) && !ProcessRuns(pid)) {
            stale.push_back(folder + entryName);
        }
    }
    ::closedir(dir);
    for (const std::string& path : stale) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            ::unlink(path.c_str());
        }
    }
}

}  // namespace

void RemoveStaleTemporaries(const std::string& finalPath) {
    const std::string name = FileNameOf(finalPath);
    const std::string prefix = HashPrefix(name);
    const std::string oldPrefix = name + ".";
    RemoveStale(FolderOf(finalPath), [&](const std::string& entryName, pid_t& pid) {
        return (entryName.compare(0, prefix.size(), prefix) == 0 &&
                ParsePidAndNumber(entryName, prefix.size(), ".tmp", pid)) ||
               (entryName.compare(0, oldPrefix.size(), oldPrefix) == 0 &&
                ParsePidAndNumber(entryName, oldPrefix.size(), ".part", pid));
    });
}

void RemoveStaleTemporariesIn(const std::string& folder) {
    const std::string inside = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    RemoveStale(inside, [](const std::string& entryName, pid_t& pid) {
        constexpr std::size_t kPrefixLength = 18;  // ".glyphon-HHHHHHHH-"
        return HasAnyHashPrefix(entryName) &&
               ParsePidAndNumber(entryName, kPrefixLength, ".tmp", pid);
    });
}

}  // namespace glyphon
