// SPDX-License-Identifier: Apache-2.0
// The POSIX form: a writer is looked for with signal 0, links are followed by hand so that a
// replacement lands on the file they name.
#include "platform/replace_target_system.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"
#include "platform/replace_target.h"

namespace glyphon {
namespace {

constexpr int kMaxLinks = 40;  // as the system's own path resolution allows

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

bool WriterRuns(pid_t pid) {
    return pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH;
}

std::vector<std::string> FileNamesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

void RemoveRegularFile(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        ::unlink(path.c_str());
    }
}

std::string InsideFolder(const std::string& folder) {
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

}  // namespace glyphon
