// SPDX-License-Identifier: Apache-2.0
// The font reader: any bytes chosen as a font, read from memory and from a file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "builder/font_reader.h"
#include "memfile.h"

using namespace glyphon;

namespace {

// A name is UTF-8 on one line: no control characters.
void MustBeOneLine(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            std::abort();
        }
    }
    if (text.size() > 4 * 128) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const FontFacts facts = ReadFont(FontSource::Memory(data, size));
    // TrueType has no reason; everything else has one.
    if (facts.IsTrueType() != facts.reason.empty()) {
        std::abort();
    }
    MustBeOneLine(facts.family);
    MustBeOneLine(facts.style);
    if (facts.glyphCount < 0 || facts.kanjiCount < 0 || facts.kanjiCount > 0x5200 ||
        (facts.kanjiCount > 0 && !facts.holdsKanji)) {
        std::abort();
    }
    // The same bytes in a file give the same answer.
    const FontFacts fromFile = ReadFontFile(fuzz::MemFile(data, size));
    if (fromFile.verdict != facts.verdict || fromFile.reason != facts.reason ||
        fromFile.family != facts.family || fromFile.glyphCount != facts.glyphCount) {
        std::abort();
    }
    return 0;
}
