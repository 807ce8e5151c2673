// SPDX-License-Identifier: Apache-2.0
// What a printer holds now, as far as the history has seen: the fonts of its newest completed
// download after the newest allocation that erased them.
#pragma once

#include <optional>
#include <vector>

#include "app/history.h"

namespace glyphon {

struct PrinterHoldings {
    // The newest completed download after `erasedBy`; none when there is none.
    std::optional<HistoryRecord> download;
    // The newest allocation that went out (it erased the fonts); none when there is none.
    std::optional<HistoryRecord> erasedBy;
};

// From the records of one printer, oldest first. Only what was seen to complete counts: a
// failed or cancelled download changes nothing here.
PrinterHoldings HoldingsOf(const std::vector<HistoryRecord>& records);

}  // namespace glyphon
