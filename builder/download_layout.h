// SPDX-License-Identifier: Apache-2.0
// Reading a download file back: its offset table, where each used slot's font lies, and the
// zero fill; and, when the bytes do not have a download file's layout, what is wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/font_source.h"

namespace glyphon {

struct LayoutSlot {
    int slot = 0;        // 1 to 25
    int64_t offset = 0;  // from the start of the file
    int64_t length = 0;  // up to the next used slot, or to the zero fill after the last one
};

struct DownloadLayout {
    int64_t fileSize = 0;
    std::vector<LayoutSlot> slots;  // the used slots, in slot order
    int64_t fillBytes = 0;          // the zero bytes after the last font
    // Why the bytes are not a download file's layout; empty when they are.
    std::string problem;

    bool Sound() const { return problem.empty(); }
};

// Reads the layout of the download file in `file`. The offsets must ascend in slot order from
// 100, the first byte after the table, and stay inside the file; after the last font only zero
// bytes may follow. The last font ends where its table directory says when it is an sfnt, and
// before the trailing zero bytes otherwise.
DownloadLayout ReadDownloadLayout(const FontSource& file);

}  // namespace glyphon
