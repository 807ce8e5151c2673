// The status reply parser: any bytes a printer may send.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocol/frames.h"

using namespace glyphon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const int32_t status = ParseStatusReply(data, static_cast<int64_t>(size));
    if (status < -1 || status > 99) {
        std::abort();  // two digits or none
    }
    // A reply the program builds reads back as itself, after any bytes.
    if (status >= 0) {
        const Bytes reply = BuildStatusReply(status);
        Bytes joined(data, data + size);
        joined.insert(joined.end(), reply.begin(), reply.end());
        if (ParseStatusReply(joined.data(), static_cast<int64_t>(joined.size())) != status) {
            std::abort();
        }
    }
    return 0;
}
