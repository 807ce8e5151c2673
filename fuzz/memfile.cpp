// SPDX-License-Identifier: Apache-2.0
#include "memfile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/file_io.h"

namespace glyphon::fuzz {

// Empties and rewinds the one descriptor before writing, so that a short input never keeps the
// tail of a longer one; a failed step aborts the process.
std::string MemFile(const uint8_t* data, std::size_t size) {
    static const int fd = memfd_create("glyphon-fuzz", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0 ||
        !WriteAll(fd, data, static_cast<int64_t>(size))) {
        std::abort();
    }
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace glyphon::fuzz
