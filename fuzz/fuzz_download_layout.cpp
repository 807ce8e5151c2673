// SPDX-License-Identifier: Apache-2.0
// The download file's layout reader behind glyphon-cli info and download: any bytes as a
// download file, and the font reader on every slot it finds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "builder/download_layout.h"
#include "builder/font_reader.h"

using namespace glyphon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const FontSource file = FontSource::Memory(data, size);
    const DownloadLayout layout = ReadDownloadLayout(file);
    if (layout.fileSize != static_cast<int64_t>(size) || layout.slots.size() > 25) {
        std::abort();
    }
    int64_t end = 100;
    int previousSlot = 0;
    for (const LayoutSlot& slot : layout.slots) {
        // Slots ascend, each starts where the one before ends, and stays inside the file.
        if (slot.slot <= previousSlot || slot.slot > 25 || slot.offset != end ||
            slot.offset >= layout.fileSize) {
            if (layout.Sound() || &slot != &layout.slots.back()) {
                std::abort();
            }
        }
        if (layout.Sound() && (slot.length < 1 || slot.offset + slot.length > layout.fileSize)) {
            std::abort();
        }
        previousSlot = slot.slot;
        end = slot.offset + slot.length;
        ReadFont(file.Sub(slot.offset, slot.length));
    }
    if (layout.Sound()) {
        // What the slots do not take is the fill, and it is all zero.
        if (layout.fillBytes != layout.fileSize - end || layout.fillBytes < 0) {
            std::abort();
        }
        for (int64_t at = end; at < layout.fileSize; ++at) {
            if (data[at] != 0) {
                std::abort();
            }
        }
    }
    return 0;
}
