// SPDX-License-Identifier: Apache-2.0
// The number of descriptors a process may hold: a thousand printers at once need more than the
// usual soft limit of 1024.
#pragma once

namespace glyphon {

// Raises the soft limit of open descriptors to the hard limit; harmless when it cannot.
void RaiseOpenFileLimit();

}  // namespace glyphon
