// SPDX-License-Identifier: Apache-2.0
// The settings file reader: any bytes as Glyphon.ini, read the ways the program reads it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/app_settings.h"
#include "app/download_request.h"
#include "memfile.h"
#include "platform/profile.h"
#include "protocol/block_allocation.h"

using namespace glyphon;

// Writes the input to an in-memory file and runs the settings readers over it: start settings,
// printer list, then the per-model values. Each section's settings begin as a copy of the start
// settings, so no model inherits values from the one before. Only the list length and the profile
// text length are asserted; the other calls just have to return.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string path = fuzz::MemFile(data, size);
    const AppSettings start = StartSettings(path);
    const std::vector<std::string> printers = ReadPrinterList(path);
    if (printers.size() > 99) {
        std::abort();
    }
    std::vector<std::string> sections = printers;
    // This fixed name makes the loop run at least once, even when the file lists no printers.
    sections.push_back("LX-200");
    for (const std::string& model : sections) {
        const std::string text = GetProfileText(path, model, "Com", kDefaultSerialSettings);
        if (text.size() > kProfileTextMax) {
            std::abort();
        }
        AppSettings settings = start;
        settings.printerModel = model;
        settings.unitKB = GetProfileInt(path, model, "Unit", 0);
        SessionPlan plan;
        // The refusal is ignored because any verdict is acceptable for these 131072 bytes (128
        // KB).
        PrepareDownload(settings, 131072, plan);
        for (const std::string& kanji : KanjiEjectChoices(path, model)) {
            (void)kanji;
        }
        for (int k = 0; k < 3; ++k) {
            const AllocationLimits limits = ReadAllocationLimits(path, model, k);
            AllocationText(limits, k, limits.trueTypeMax, limits.externalMax, limits.basicMax);
        }
    }
    // The integer rule on the raw bytes as one value.
    ParseProfileInt(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
