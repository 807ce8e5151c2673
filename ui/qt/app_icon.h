// SPDX-License-Identifier: Apache-2.0
// The application icon (resource 128) as a Qt icon, in its 32 and 16 pixel sizes.
#pragma once

#include <QIcon>

namespace glyphon {

QIcon AppIcon();

}  // namespace glyphon
