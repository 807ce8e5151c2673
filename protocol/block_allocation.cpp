// SPDX-License-Identifier: Apache-2.0
#include "protocol/block_allocation.h"

#include <algorithm>

#include "platform/profile.h"
#include "protocol/frames.h"

namespace glyphon {

std::vector<std::string> KanjiEjectChoices(const std::string& settingsPath,
                                           const std::string& printerModel) {
    const int32_t more = GetProfileInt(settingsPath, printerModel, "KE", 0);
    std::vector<std::string> items;
    // A "KE" of 1 runs i = 0 and 1, giving "None" and "Kanji2"; the bound of 3 keeps the index
    // inside kKanjiEjectItems however large the setting is.
    for (int32_t i = 0; i <= more && i < 3; ++i) {
        items.emplace_back(kKanjiEjectItems[i]);
    }
    return items;
}

AllocationLimits ReadAllocationLimits(const std::string& settingsPath,
                                      const std::string& printerModel, int kanjiEject) {
    const std::string k = std::to_string(kanjiEject);
    // Index 1 reads "TTFB_1", "PSB_1" and so on.
    auto read = [&](const char* key) {
        return GetProfileInt(settingsPath, printerModel, std::string(key) + k, 99);
    };
    AllocationLimits limits;
    limits.trueTypeMax = read("TTFB_");
    const int32_t pcSaveTotal = read("PSB_");
    limits.externalMax = read("WCB_");
    limits.basicMax = read("BFB_");
    limits.fourAreas = pcSaveTotal > 0;
    // With "PSB_k" 0 and "WCB_k" 20 the two areas share 20 blocks.
    limits.totalBlocks = limits.fourAreas ? pcSaveTotal : limits.externalMax;
    return limits;
}

int32_t ListedBlockMax(int32_t max) {
    // -5 becomes -1, so that a fill loop from 0 up to the result adds nothing.
    return std::clamp<int32_t>(max, -1, kMostBlocksListed);
}

int64_t RemainingBlocks(const AllocationLimits& limits, int32_t trueType, int32_t external,
                        int32_t basic) {
    // Widened before subtracting, so extreme settings cannot overflow. Nothing stops at zero: a
    // total of 10 less 6, 3 and 4 gives -3.
    int64_t remaining = static_cast<int64_t>(limits.totalBlocks) - trueType;
    if (limits.fourAreas) {
        remaining -= static_cast<int64_t>(external) + basic;
    }
    return remaining;
}

std::string AllocationText(const AllocationLimits& limits, int kanjiEject, int32_t trueType,
                           int32_t external, int32_t basic) {
    // The limits must have been read for this same kanjiEject, since they alone pick the format.
    if (!limits.fourAreas) {
        return AllocationTextTwoAreas(trueType);
    }
    return AllocationTextFourAreas(kanjiEject, trueType, external, basic);
}

}  // namespace glyphon
