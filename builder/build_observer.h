// SPDX-License-Identifier: Apache-2.0
// A way for tests to watch a download-file build from inside. The program never sets one; only
// the builder's own sources and the tests include this header.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "types/result_code.h"

namespace glyphon {

struct BuildObserver {
    // Called on the building thread just before slot `slotIndex` (0-based) is opened for
    // copying, so that a test can change a font or cancel at a known moment.
    std::function<void(int32_t slotIndex)> beforeCopy;
    // Called on the building thread each time bytesWritten has grown, with its new value.
    std::function<void(int64_t bytesWritten)> written = {};
};

// BuildDownloadFile, telling `observer` (none when null) of each copy.
ResultCode BuildDownloadFileObserved(const std::string& outputPath,
                                     const std::vector<std::string>& slotPaths, int32_t unitKB,
                                     std::atomic<int32_t>& bytesWritten,
                                     const std::atomic<int32_t>& cancelRequested,
                                     const BuildObserver* observer);

}  // namespace glyphon
