// SPDX-License-Identifier: Apache-2.0
// The words for why a download or a status query failed, as the failure lines, the JSON objects,
// the history and the window's details show them.
#pragma once

#include <cstdint>
#include <string>

#include "port/port_session.h"

namespace glyphon {

// A system error in words, for a file or a transfer: "no such file or directory", "too many
// open files in this program" (EMFILE), "too many open files in the system" (ENFILE).
std::string SystemErrorText(int error);

// "30 s", "1 s", "2.5 s" for a time in milliseconds.
std::string SecondsText(int64_t ms);

// "the printer answered status 3 (not ready)"; for no status at all (kStatusNone), "the
// printer's reply held no status".
std::string StatusCause(int32_t status);

// Why the record's last write or read failed, in words, without naming the step: "the
// connection was reset", "the printer closed the connection", "no progress for 30 s" (a write
// that ran out of `limitMs`), "no reply within 1 s" (a read that did), the system's error
// otherwise. Empty for a cancelled step.
std::string WriteStepCause(const PortSession& port, int32_t limitMs);
std::string ReadStepCause(const PortSession& port, int32_t limitMs);

// The cause of a data write that failed after `bytes` bytes of the data had been taken:
// "the connection was reset after 131072 bytes", "no progress for 30 s after 65536 bytes".
std::string DataWriteCause(const PortSession& port, int32_t limitMs, int64_t bytes);

// "25 blocks of 64 KB; the printer takes at most 24".
std::string TooManyBlocksText(int64_t blocks, int32_t unitKB, int32_t blockLimit);

}  // namespace glyphon
