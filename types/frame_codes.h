// SPDX-License-Identifier: Apache-2.0
// The three framing bytes of every printer command.
#pragma once

#include <cstdint>

namespace glyphon {

struct FrameCodes {
    uint8_t start = 123;       // '{'
    uint8_t endCommand = 124;  // '|'
    uint8_t endFrame = 125;    // '}'
};

}  // namespace glyphon
