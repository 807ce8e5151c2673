// SPDX-License-Identifier: Apache-2.0
// A file that several programs append whole lines to (the history): opened for appending
// without blocking, and locked by one writer at a time.
#pragma once

#include <string>

namespace glyphon {

// Opens `path` for appending, creating it readable by its owner only, never as a terminal and
// without blocking (a FIFO put in the file's place would hold the open for ever). The
// descriptor, or -1 with errno.
int OpenForAppending(const std::string& path);

// Takes the file's exclusive lock without waiting; false when another holder has it.
// The lock ends when the descriptor is closed.
bool TryLockFile(int fd);

}  // namespace glyphon
