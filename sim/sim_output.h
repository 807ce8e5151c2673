// SPDX-License-Identifier: Apache-2.0
// What the simulator's network side and serial side share: its event lines, the bytes of a
// reply with the reply options applied.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "protocol/frames.h"
#include "sim/sim_options.h"

namespace glyphon::sim {

// One flushed line on stdout per event.
void Log(const std::string& line);
// On a thread that serves many printers: Log only collects the lines, and FlushLog writes what
// was collected in one write(), so that a busy site makes few writes. `scheduleFlush` is called
// on this thread when the first line joins an empty collection: it arranges a FlushLog soon
// (the serving thread posts one to its loop). An empty function ends collecting on this thread.
void CollectLogOnThisThread(std::function<void()> scheduleFlush);
void FlushLog();

// The status reply with --noise applied (three garbage bytes before it).
Bytes ReplyBytes(const SimOptions& options, int32_t status, char type);

}  // namespace glyphon::sim
