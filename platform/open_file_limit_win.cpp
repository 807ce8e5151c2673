// SPDX-License-Identifier: Apache-2.0
// Windows form of open_file_limit.cpp: handles and sockets have no per-process limit to raise or
// count there.
#include "platform/open_file_limit.h"

namespace glyphon {

void RaiseOpenFileLimit() {}

int64_t FreeDescriptorCount() {
    return -1;
}

}  // namespace glyphon
