// SPDX-License-Identifier: Apache-2.0
// What the simulator's network side and serial side share: its event lines, the bytes of a
// reply with the reply options applied.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace glyphon::sim
