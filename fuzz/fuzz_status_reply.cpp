// SPDX-License-Identifier: Apache-2.0
// The status reply parser: any bytes a printer may send.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocol/frames.h"
#include "sim/status_reply.h"

using namespace glyphon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const int32_t status = ParseStatusReply(data, static_cast<int64_t>(size));
    // The two status bytes are not checked to be digits (printers rely on the formula), so a
    // number lies between (0 - '0') * 11 and (255 - '0') * 11.
    if (status < -528 || status > 2277) {
        std::abort();
    }
    // A reply the program builds reads back as itself, after any bytes.
    if (status >= 0 && status <= 99) {
        const Bytes reply = BuildStatusReply(status);
        Bytes joined(data, data + size);
        joined.insert(joined.end(), reply.begin(), reply.end());
        if (ParseStatusReply(joined.data(), static_cast<int64_t>(joined.size())) != status) {
            std::abort();
        }
    }
    return 0;
}
