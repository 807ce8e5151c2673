// SPDX-License-Identifier: Apache-2.0
#include "platform/open_file_limit.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace glyphon {

void RaiseOpenFileLimit() {
#ifndef _WIN32
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
    // Windows has no such limit on handles and sockets.
}

}  // namespace glyphon
