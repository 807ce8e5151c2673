// SPDX-License-Identifier: Apache-2.0
// Device-independent bitmaps for the window: the icon from its pixels, a picture from gray
// levels.
#pragma once

#include <windows.h>

#include "types/gray_bitmap.h"
#include "ui/win32/app_icon_image.h"

namespace glyphon {

// An icon with the image's transparency; nullptr for an empty image. The caller destroys it.
HICON MakeIcon(const IconImage& image);

// `picture` on a bitmap of `size`, its ink blended from `paper` to `ink`, placed at the top
// left and cut at the edges; nullptr for an empty picture or size. The caller deletes it.
HBITMAP MakePictureBitmap(const GrayBitmap& picture, PixelSize size, COLORREF paper, COLORREF ink);

}  // namespace glyphon
