// SPDX-License-Identifier: Apache-2.0
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/file.h>

namespace glyphon {

// Opens with O_APPEND, so that each write lands at the file's current end, and locks through flock
// without waiting.
int OpenForAppending(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
}

bool TryLockFile(int fd) {
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace glyphon
