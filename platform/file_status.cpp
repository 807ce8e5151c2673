// SPDX-License-Identifier: Apache-2.0
#include "platform/file_status.h"

#include <sys/stat.h>

namespace glyphon {
namespace {

// Turns the result of stat or fstat into a FileStatus, through one shared conversion. A failed
// query gives no separate error: it returns a default FileStatus, whose kind is None, so callers
// test the kind before they use the other fields.
FileStatus FromStat(const struct stat& info) {
    FileStatus status;
    if (S_ISREG(info.st_mode)) {
        status.kind = FileKind::Regular;
    } else if (S_ISDIR(info.st_mode)) {
        status.kind = FileKind::Folder;
    } else {
        status.kind = FileKind::Other;
    }
    status.size = static_cast<int64_t>(info.st_size);
    status.modifiedSeconds = static_cast<int64_t>(info.st_mtime);
    // The mask drops the file type bits: a mode of 0100644 leaves 0644.
    status.permissions = static_cast<uint32_t>(info.st_mode & 07777);
    return status;
}

}  // namespace

FileStatus StatusOfPath(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        return {};
    }
    return FromStat(info);
}

FileStatus StatusOfOpenFile(int fd) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        return {};
    }
    return FromStat(info);
}

}  // namespace glyphon
