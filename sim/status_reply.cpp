// SPDX-License-Identifier: Apache-2.0
#include "sim/status_reply.h"

namespace glyphon {

// Splits the status into its tens and ones digits, so 56 is sent as '5' and '6'; both bytes are
// digits just for 0 to 99.
Bytes BuildStatusReply(int32_t status, char type) {
    const int32_t tens = status / 10;
    const int32_t ones = status % 10;
    return {0x01,
            0x02,
            static_cast<uint8_t>('0' + tens),
            static_cast<uint8_t>('0' + ones),
            static_cast<uint8_t>(type),
            '0',
            '0',
            '0',
            '0',
            0x03,
            0x04,
            0x0D,
            0x0A};
}

}  // namespace glyphon
