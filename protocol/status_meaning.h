// SPDX-License-Identifier: Apache-2.0
// What a printer status number means, in words, for the faces that show a status to the
// operator. One table for all of them.
#pragma once

#include <cstdint>

namespace glyphon {

// "ready", "download accepted", "check sum error", ... for the numbers of the printer's protocol;
// "no answer" for kStatusNone (-1); "not ready" for any other number.
const char* StatusMeaning(int32_t status);

}  // namespace glyphon
