// SPDX-License-Identifier: Apache-2.0
// What a printer model offers for dividing its flash into areas, and the allocation command
// that follows from the operator's choices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace glyphon {

inline constexpr const char* kKanjiEjectItems[] = {"None", "Kanji2", "Kanji1+2"};
inline constexpr const char* kConfirmAllocateText =
    "This process will erase all data.\n\rAre you sure?";

// The Kanji eject items a model offers: "None" and up to "KE" more (at most the three known);
// none at all for a negative "KE".
std::vector<std::string> KanjiEjectChoices(const std::string& settingsPath,
                                           const std::string& printerModel);

// The limits for Kanji eject index k. Each list offers 0 to its maximum; a maximum below 0
// offers nothing.
struct AllocationLimits {
    bool fourAreas = true;     // "PSB_k" above 0
    int32_t totalBlocks = 99;  // "PSB_k" with four areas, "WCB_k" with two
    int32_t trueTypeMax = 99;  // "TTFB_k"
    int32_t externalMax = 99;  // "WCB_k", a choice only with four areas
    int32_t basicMax = 99;     // "BFB_k", a choice only with four areas
};
AllocationLimits ReadAllocationLimits(const std::string& settingsPath,
                                      const std::string& printerModel, int kanjiEject);

// A list offers 0 to its maximum, but no more than this: a larger settings value would only
// make a list too long to fill or to scroll through.
inline constexpr int32_t kMostBlocksListed = 9999;
// The highest count a list with maximum `max` offers; -1 (an empty list) for a maximum below 0.
int32_t ListedBlockMax(int32_t max);

// The blocks left over, shown with their sign: with four areas the PC save area's (the total
// less all three choices), with two areas the external characters' (the total less the
// TrueType blocks).
int64_t RemainingBlocks(const AllocationLimits& limits, int32_t trueType, int32_t external,
                        int32_t basic);

// "XF;%02d" of the TrueType blocks with two areas; with four areas the Kanji eject index's
// format filled with the three counts.
std::string AllocationText(const AllocationLimits& limits, int kanjiEject, int32_t trueType,
                           int32_t external, int32_t basic);

}  // namespace glyphon
