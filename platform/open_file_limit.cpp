// SPDX-License-Identifier: Apache-2.0
#include "platform/open_file_limit.h"

#include <sys/resource.h>

namespace glyphon {

void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace glyphon
