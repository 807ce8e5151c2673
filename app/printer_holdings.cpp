// SPDX-License-Identifier: Apache-2.0
#include "app/printer_holdings.h"

#include "types/result_code.h"

namespace glyphon {

PrinterHoldings HoldingsOf(const std::vector<HistoryRecord>& records) {
    PrinterHoldings holdings;
    for (const HistoryRecord& record : records) {
        if (record.action == kActionAllocation && record.erased) {
            holdings.erasedBy = record;
            // The allocation erased what earlier downloads had stored; a later record must set
            // this again.
            holdings.download.reset();
        } else if (record.action == kActionDownload && record.result == kResultCompleted &&
                   record.resultText != kCancelledResultText) {
            // A record with the cancelled text does not get here, even when its result code says
            // completed.
            holdings.download = record;
        }
    }
    return holdings;
}

}  // namespace glyphon
