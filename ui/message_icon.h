// SPDX-License-Identifier: Apache-2.0
// The icon a message box shows, and the one for a download's final result.
#pragma once

#include <cstdint>

#include "types/result_code.h"

namespace glyphon {

enum class MessageIcon { None, Information, Error, Question };

// Information for a completed download, none for a cancelled one, Error for every failure.
inline MessageIcon MessageIconForResult(int32_t result, bool cancelled) {
    if (result == kResultCompleted) {
        return cancelled ? MessageIcon::None : MessageIcon::Information;
    }
    return MessageIcon::Error;
}

}  // namespace glyphon
