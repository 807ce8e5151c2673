// SPDX-License-Identifier: Apache-2.0
// The command line's side of the history: appending a record when a download or an allocation
// has ended, and the history command that shows the records.
#pragma once

#include <cstdint>
#include <string>

#include "app/history.h"

namespace glyphon::cli {

// Appends the record; the first failure of the process is reported on stderr, and the work
// goes on whatever happens.
// `cause`: why it failed, in words, when known.
void RecordHistory(HistoryDraft& draft, int32_t result, bool cancelled, bool allSent,
                   const std::string& cause = {});

}  // namespace glyphon::cli
