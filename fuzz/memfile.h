// SPDX-License-Identifier: Apache-2.0
// A file in memory with a path, for readers that take a file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace glyphon::fuzz {

// Replaces the content of one in-memory file per process and returns its path
// ("/proc/self/fd/N"); every call reuses the same file.
std::string MemFile(const uint8_t* data, std::size_t size);

}  // namespace glyphon::fuzz
