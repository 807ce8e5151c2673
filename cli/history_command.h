// SPDX-License-Identifier: Apache-2.0
// The command line's side of the history: appending a record when a download or an allocation
// has ended, and the history command that shows the records.
#pragma once

#include <cstdint>

#include "app/history.h"

namespace glyphon::cli {

// Reports on stderr the first failed append of the process; the work goes on whatever happens.
void ReportHistoryFailure(const HistoryAppendOutcome& outcome);

}  // namespace glyphon::cli
