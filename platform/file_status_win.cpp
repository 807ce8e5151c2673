// SPDX-License-Identifier: Apache-2.0
// Windows form of file_status.cpp: the wide-character stat calls of the C runtime.
#include "platform/file_status.h"

#include <windows.h>

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/win32_text.h"

namespace glyphon {
namespace {

FileStatus FromStat(const struct _stat64& info) {
    FileStatus status;
    if ((info.st_mode & _S_IFMT) == _S_IFREG) {
        status.kind = FileKind::Regular;
    } else if ((info.st_mode & _S_IFMT) == _S_IFDIR) {
        status.kind = FileKind::Folder;
    } else {
        status.kind = FileKind::Other;  // a console, a pipe, a device
    }
    status.size = static_cast<int64_t>(info.st_size);
    status.modifiedSeconds = static_cast<int64_t>(info.st_mtime);
    status.permissions = static_cast<uint32_t>(info.st_mode & 0777);
    return status;
}

}  // namespace

FileStatus StatusOfPath(const std::string& path) {
    // The runtime's stat refuses a folder named with a trailing separator ("C:\a\"), which
    // the callers use for folders; the drive's own root keeps its separator.
    std::string named = path;
    while (named.size() > 1 && (named.back() == '\\' || named.back() == '/') &&
           !(named.size() == 3 && named[1] == ':')) {
        named.pop_back();
    }
    struct _stat64 info {};
    if (named.empty() || ::_wstat64(Widen(named).c_str(), &info) != 0) {
        return {};
    }
    return FromStat(info);
}

namespace {

// The file's volume and number, or nothing when it cannot be opened.
bool IdentityOf(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE file = ::CreateFileW(Widen(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool known = ::GetFileInformationByHandle(file, &info) != 0;
    ::CloseHandle(file);
    return known;
}

}  // namespace

bool IsSameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return !a.empty() && !b.empty() && IdentityOf(a, first) && IdentityOf(b, second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

FileStatus StatusOfOpenFile(int fd) {
    struct _stat64 info {};
    if (fd < 0 || ::_fstat64(fd, &info) != 0) {
        return {};
    }
    return FromStat(info);
}

}  // namespace glyphon
