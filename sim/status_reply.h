// SPDX-License-Identifier: Apache-2.0
// The printer's side of the status exchange: the 13-byte reply a printer sends. The simulator
// answers with it; the program itself only parses replies (protocol/frames.h).
#pragma once

#include <cstdint>

#include "protocol/frames.h"

namespace glyphon {

// A 13-byte reply carrying `status` (two ASCII digits, type "1"), as a printer sends it.
Bytes BuildStatusReply(int32_t status, char type = '1');

}  // namespace glyphon
