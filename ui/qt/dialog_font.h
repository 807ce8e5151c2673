// SPDX-License-Identifier: Apache-2.0
// The dialog font and dialog units. A template gives positions in dialog units; they become
// pixels from the dialog font's metrics as the window system does it: a quarter of the average
// character width across, an eighth of the character height down.
#pragma once

#include <QFont>
#include <QRect>

namespace glyphon {

// Loads the bundled-with-the-system Tahoma files (they lie outside fontconfig's path); true
// when the family is available afterwards. Safe to call more than once.
bool LoadDialogFonts();

// `family` at `pointSize` points, sized in whole pixels for the screen as the window system
// sizes a dialog font; a metric-compatible family stands in when `family` is not installed.
QFont DialogFont(const char* family, int pointSize);

struct DialogBaseUnits {
    int cx = 0;  // average character width in pixels
    int cy = 0;  // character height in pixels
};
DialogBaseUnits BaseUnitsOf(const QFont& font);

// A rectangle in dialog units in pixels.
QRect DialogUnitsToPixels(const QRect& units, const DialogBaseUnits& base);

}  // namespace glyphon
