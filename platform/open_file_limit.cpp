// SPDX-License-Identifier: Apache-2.0
#include "platform/open_file_limit.h"

#include <dirent.h>
#include <sys/resource.h>

namespace glyphon {

void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int64_t FreeDescriptorCount() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return -1;
    }
    // The open ones are listed in /proc; the listing's own descriptor is one of them.
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr) {
        return -1;
    }
    int64_t open = -1;
    while (const dirent* entry = readdir(listing)) {
        if (entry->d_name[0] != '.') {
            ++open;
        }
    }
    closedir(listing);
    const auto soft = static_cast<int64_t>(limit.rlim_cur);
    return soft > open ? soft - open : 0;
}

}  // namespace glyphon
