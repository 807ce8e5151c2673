// SPDX-License-Identifier: Apache-2.0
// What the temporaries' bookkeeping of replace_target.cpp asks of the system, one form per
// system (replace_target_system.cpp, replace_target_system_win.cpp).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace glyphon {

// Whether process `pid` still runs; one the program may not look at counts as running.
bool WriterRuns(pid_t pid);

// The names of the entries of `folder` (ending in the separator, or empty for the current
// folder) that are not folders.
std::vector<std::string> FileNamesIn(const std::string& folder);

// Removes `path` when it is a regular file (never a link's target or a device).
void RemoveRegularFile(const std::string& path);

// `folder` with a separator at its end, as FileNamesIn takes it; empty stays empty.
std::string InsideFolder(const std::string& folder);

}  // namespace glyphon
