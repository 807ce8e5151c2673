// SPDX-License-Identifier: Apache-2.0
// The one way the core asks the system about a file: what it is, its size, its last-write time
// and its permissions, for a path or an open descriptor.
#pragma once

#include <cstdint>
#include <string>

namespace glyphon {

enum class FileKind {
    None,     // missing, an empty path, or its status cannot be read
    Regular,  // a regular file
    Folder,   // a folder
    Other,    // a FIFO, a device, a socket
};

struct FileStatus {
    FileKind kind = FileKind::None;
    int64_t size = 0;             // bytes, for a regular file
    int64_t modifiedSeconds = 0;  // last write, seconds since the epoch
    uint32_t permissions = 0;     // the mode's permission bits (07777)
};

// The status of what `path` names, following symbolic links as opening it would.
FileStatus StatusOfPath(const std::string& path);
// The status of an open file.
FileStatus StatusOfOpenFile(int fd);

#ifdef _WIN32
// Whether two paths name the same file (its volume and file number): Windows' stat gives no
// inode number to compare.
bool IsSameFile(const std::string& a, const std::string& b);
#endif

}  // namespace glyphon
