// SPDX-License-Identifier: Apache-2.0
// The application icon (resource 128) as XPM image data: text rows of colour keys, in the
// two sizes of a window icon.
#pragma once

namespace glyphon {

extern const char* const kAppIconXpm[];       // 32 x 32
extern const char* const kAppIconSmallXpm[];  // 16 x 16

}  // namespace glyphon
