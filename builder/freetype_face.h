// SPDX-License-Identifier: Apache-2.0
// A FreeType library and face of their own over a FontSource, with a memory budget: enough for
// the tables of any real font, a bound for a hostile one that claims huge tables. Both are
// given back on every way out.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstddef>

#include "builder/font_source.h"

namespace glyphon {

class FreeTypeFace {
  public:
    // The bytes FreeType may hold for one font (a large CJK font needs a few megabytes).
    static constexpr std::size_t kMemoryBudget = 64u << 20;

    // The face stays usable as long as the bytes or the file that `source` names stay.
    explicit FreeTypeFace(const FontSource& source);
    ~FreeTypeFace();
    FreeTypeFace(const FreeTypeFace&) = delete;
    FreeTypeFace& operator=(const FreeTypeFace&) = delete;

    // nullptr when FreeType could not open the bytes (error() says why).
    FT_Face face() const { return face_; }
    FT_Error error() const { return error_; }

    struct Budget {
        std::size_t used = 0;
    };

  private:
    FontSource source_;
    Budget budget_;
    FT_MemoryRec_ memory_{};
    FT_StreamRec_ stream_{};
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    FT_Error error_ = 0;
};

}  // namespace glyphon
