// SPDX-License-Identifier: Apache-2.0
// What the simulator's network side and serial side share: its event lines, the bytes of a
// reply with the reply options applied, and storing an accepted download.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "sim/sim_options.h"

namespace glyphon::sim {

// One flushed line on stdout per event.
void Log(const std::string& line);
// On a thread that serves many printers: Log only collects the lines, and FlushLog writes what
// was collected in one write(), so that no loop waits on another's output.
void CollectLogOnThisThread(bool collect);
void FlushLog();

// The status reply with --noise applied (three garbage bytes before it).
Bytes ReplyBytes(const SimOptions& options, int32_t status, char type);

// Saves an accepted download as DIR/download-N.zef when --store is given, and logs it. False
// when the file cannot be written whole (true when nothing is to be stored).
bool StorePayload(const SimOptions& options, int32_t number, const std::vector<uint8_t>& payload);
// The same into `storeDir` (nothing when empty), the event line starting with `logPrefix`: for
// one printer of several, each with a folder of its own.
bool StorePayloadIn(const std::string& storeDir, const std::string& logPrefix, int32_t number,
                    const std::vector<uint8_t>& payload);

}  // namespace glyphon::sim
