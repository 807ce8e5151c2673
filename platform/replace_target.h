// SPDX-License-Identifier: Apache-2.0
// Where a replacing file (file_io.h) goes: the file an output path names once symbolic links
// are followed, a short temporary name beside it, and the removal of temporaries that a killed
// writer left there.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace glyphon {

// Follows symbolic links from `path` (at most 40) to the file they name, which need not exist
// yet. False when the chain loops or ends in something that exists but is not a regular file
// (a folder, a FIFO, a device, a socket): such an output is refused rather than replaced.
bool ResolveReplaceTarget(const std::string& path, std::string& finalPath);

// The temporary file of writer `pid`, number `n`, for `finalPath`, in the same folder:
// ".glyphon-HHHHHHHH-PID-N.tmp", where HHHHHHHH is a hash of the file's name. It stays far
// below the system's name limit however long the output's name is.
std::string TemporaryPathFor(const std::string& finalPath, pid_t pid, uint32_t n);

// Removes the temporaries for `finalPath` (this pattern, and "<name>.PID-N.part" of earlier
// versions) whose writing process no longer runs. Those of running processes stay.
void RemoveStaleTemporaries(const std::string& finalPath);

// The same for every file of `folder`: the temporaries of any name there whose writing process
// no longer runs, for a writer that does not know which names a killed run was writing.
void RemoveStaleTemporariesIn(const std::string& folder);

}  // namespace glyphon
