// SPDX-License-Identifier: Apache-2.0
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/file_status.h"

namespace glyphon {

// Works out the program's folders and answers simple questions about paths, with '/' as the one
// separator. No state is kept between calls, so each result reflects the system at that moment.
// The working folder is built on the home folder, and the checks on what a path names go through
// StatusOfPath. A folder cut from a path keeps its final slash, so a file name can be appended
// directly.
std::string ExecutableFolder() {
    std::vector<char> buffer(4096);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) {
        return "./";
    }
    return FolderOf(std::string(buffer.data(), static_cast<std::size_t>(n)));
}

std::string HomeFolderPath() {
    const char* home = std::getenv("HOME");
    std::string base;
    if (home != nullptr && home[0] != '\0') {
        base = home;
    } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        base = pw->pw_dir;
    } else {
        base = "/tmp";
    }
    // Stops at one character so that a home of "/" survives, while "/home/user//" becomes
    // "/home/user".
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    return base;
}

std::string WorkingFolderPath() {
    std::string home = HomeFolderPath();
    if (home.back() != '/') {
        home += '/';
    }
    return home + "ZEFTTFONT";
}

bool FolderExists(const std::string& path) {
    return StatusOfPath(path).kind == FileKind::Folder;
}

bool CreateFolder(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    if (mkdir(path.c_str(), 0755) == 0) {
        return true;
    }
    // EEXIST is also reported when a file has the name, so only an existing folder counts as
    // success.
    return errno == EEXIST && FolderExists(path);
}

std::optional<FileInfo> QueryFileInfo(const std::string& path) {
    const FileStatus status = StatusOfPath(path);
    if (status.kind != FileKind::Regular) {
        return std::nullopt;
    }
    return FileInfo{status.size, status.modifiedSeconds};
}

std::string FileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string AbsolutePath(const std::string& path) {
    std::error_code error;
    // The error_code form reports failure through `error` instead of throwing.
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace glyphon
