// SPDX-License-Identifier: Apache-2.0
#include "res/app_icon.h"

namespace glyphon {

// A label printer issuing a label with a letter on it, 32 x 32 pixels in the 16-colour palette.
const char* const kAppIconXpm[] = {"32 32 8 1",
                                   "  c None",
                                   ". c #000000",
                                   "w c #FFFFFF",
                                   "g c #C0C0C0",
                                   "d c #808080",
                                   "b c #000080",
                                   "B c #0000FF",
                                   "G c #00FF00",
                                   "                                ",
                                   "        ................        ",
                                   "        .wwwwwwwwwwwwwg.        ",
                                   "        .wwwwwwbbwwwwwg.        ",
                                   "        .wwwwwbbbbwwwwg.        ",
                                   "        .wwwwwbbbbwwwwg.        ",
                                   "        .wwwwbbwwbbwwwg.        ",
                                   "        .wwwwbbwwbbwwwg.        ",
                                   "        .wwwbbwwwwbbwwg.        ",
                                   "        .wwwbbbbbbbbwwg.        ",
                                   "        .wwwbbbbbbbbwwg.        ",
                                   "        .wwbbwwwwwwbbwg.        ",
                                   "        .wwbbwwwwwwbbwg.        ",
                                   "        .wwwwwwwwwwwwwg.        ",
                                   " .............................. ",
                                   " .wwwwwwwwwwwwwwwwwwwwwwwwwwww. ",
                                   " .gggggggggggggggggggggggggggg. ",
                                   " .gggg...wwwwwwwwwwwwww...gggg. ",
                                   " .gggg...dddddddddddddd...gggg. ",
                                   " .gggggggggggggggggggggggggggg. ",
                                   " .gggggggggggggggggggBBggGGggg. ",
                                   " .gggggggggggggggggggBBggGGggg. ",
                                   " .gggggggggggggggggggggggggggg. ",
                                   " .............................. ",
                                   " .dddddddddddddddddddddddddddd. ",
                                   " .dddddddddddddddddddddddddddd. ",
                                   " .dddddddddddddddddddddddddddd. ",
                                   " .dddddddddddddddddddddddddddd. ",
                                   " .dddddddddddddddddddddddddddd. ",
                                   " .............................. ",
                                   "   ....                  ....   ",
                                   "                                "};

// The same picture drawn again for 16 x 16 pixels, where a scaled copy would blur.
const char* const kAppIconSmallXpm[] = {
    "16 16 8 1",        "  c None",         ". c #000000",      "w c #FFFFFF",
    "g c #C0C0C0",      "d c #808080",      "b c #000080",      "B c #0000FF",
    "G c #00FF00",      "    ........    ", "    .wwwwww.    ", "    .wwbbww.    ",
    "    .wbwwbw.    ", "    .wbbbbw.    ", "    .wbwwbw.    ", "................",
    ".wwwwwwwwwwwwww.", ".gg.wwwwww.gggg.", ".gggggggggggBgG.", "................",
    ".dddddddddddddd.", ".dddddddddddddd.", "................", " ..          .. ",
    "                "};

}  // namespace glyphon
