// SPDX-License-Identifier: Apache-2.0
#include "ui/win32/bitmaps.h"

#include <algorithm>
#include <cstring>

namespace glyphon {
namespace {

// A top-down 32-bit bitmap whose pixels the caller fills.
HBITMAP MakeDib(int width, int height, uint32_t** pixels) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height puts the top row first in memory, so pixel (x, y) lies at y * width + x,
    // the order IconImage uses too.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // The pixel memory belongs to the bitmap and goes with DeleteObject. Callers check the handle
    // before they write through the pointer.
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    *pixels = static_cast<uint32_t*>(bits);
    return bitmap;
}

// Level 0 gives paper and 255 gives ink; adding 127 rounds to the nearest value. From 0 to 100 at
// level 127, (12700 + 127) / 255 is 50, where plain division would give 49.
uint32_t Blend(COLORREF paper, COLORREF ink, unsigned level) {
    const auto mix = [level](unsigned from, unsigned to) {
        return (from * (255 - level) + to * level + 127) / 255;
    };
    const unsigned red = mix(GetRValue(paper), GetRValue(ink));
    const unsigned green = mix(GetGValue(paper), GetGValue(ink));
    const unsigned blue = mix(GetBValue(paper), GetBValue(ink));
    // COLORREF keeps red in its lowest byte but the bitmap's pixels keep blue there, so the
    // channels are reassembled in the other order.
    return (red << 16) | (green << 8) | blue;
}

}  // namespace

HICON MakeIcon(const IconImage& image) {
    if (image.size <= 0) {
        return nullptr;
    }
    uint32_t* pixels = nullptr;
    HBITMAP colour = MakeDib(image.size, image.size, &pixels);
    if (colour == nullptr) {
        return nullptr;
    }
    std::memcpy(pixels, image.pixels.data(), image.pixels.size() * sizeof(uint32_t));
    // The colour bitmap's alpha decides; the mask only has to be there.
    HBITMAP mask = CreateBitmap(image.size, image.size, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    HICON icon = CreateIconIndirect(&info);
    // CreateIconIndirect copies both bitmaps, so these are deleted whether or not it made an icon.
    DeleteObject(colour);
    DeleteObject(mask);
    return icon;
}

HBITMAP MakePictureBitmap(const GrayBitmap& picture, PixelSize size, COLORREF paper, COLORREF ink) {
    if (picture.Empty() || size.width <= 0 || size.height <= 0 ||
        picture.ink.size() <
            static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height)) {
        return nullptr;
    }
    uint32_t* pixels = nullptr;
    HBITMAP bitmap = MakeDib(size.width, size.height, &pixels);
    if (bitmap == nullptr) {
        return nullptr;
    }
    // Paper fills the whole bitmap first, so whatever the picture does not cover still has a
    // defined colour.
    const uint32_t background = Blend(paper, ink, 0);
    std::fill_n(pixels,
                static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height),
                background);
    // A picture 40 wide on a bitmap 30 wide loses columns 30 to 39; on one 60 wide, columns 40 to
    // 59 stay paper.
    const int width = std::min(size.width, picture.width);
    const int height = std::min(size.height, picture.height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width) +
                   static_cast<std::size_t>(x)] = Blend(paper, ink, picture.At(x, y));
        }
    }
    return bitmap;
}

}  // namespace glyphon
