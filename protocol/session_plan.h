// SPDX-License-Identifier: Apache-2.0
// Everything one download needs, worked out before the session starts: where the port leads,
// and what the printer model decides (the values of its section of the settings file).
#pragma once

#include <cstdint>
#include <string>

#include "port/port_target.h"

namespace glyphon {

inline constexpr int32_t kDefaultBlockLimit = 24;  // "WCB_0" when the printer's section has none

struct SessionPlan {
    PortTarget target;
    int64_t fileBytes = 0;  // the size the plan was made for
    int32_t sizeKB = 0;     // the file size in KB counted up to a multiple of 128
    int32_t head = 0;
    int32_t timeoutMs = 0;
    int32_t unitKB = 0;  // the block size in KB
    int32_t blockLimit = kDefaultBlockLimit;
};

}  // namespace glyphon
