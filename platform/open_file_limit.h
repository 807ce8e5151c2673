// SPDX-License-Identifier: Apache-2.0
// The number of descriptors a process may hold: a thousand printers at once need more than the
// usual soft limit of 1024.
#pragma once

#include <cstdint>

namespace glyphon {

// Raises the soft limit of open descriptors to the hard limit; harmless when it cannot.
void RaiseOpenFileLimit();

// How many more descriptors the process may open now: its soft limit less those open. -1 when
// the system sets no such limit or it cannot be told.
int64_t FreeDescriptorCount();

}  // namespace glyphon
