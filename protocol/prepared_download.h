// SPDX-License-Identifier: Apache-2.0
// A download file read and framed once, for any number of download sessions to send. Several
// sessions of one run share it through a shared_ptr to const: none of them changes it, and each
// holds its own reference, so it outlives every session that sends it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/session_plan.h"
#include "types/frame_codes.h"

namespace glyphon {

struct PreparedDownload {
    FrameCodes frameCodes;  // the codes the data frame was built with
    int64_t fileBytes = 0;
    std::vector<uint8_t> dataFrame;  // LP head, the file, LP tail
};

// The blocks a file of `fileBytes` fills on a printer whose block is `unitKB` KB: whole blocks,
// as the printer counts them against its limit; 0 for a unit below 1 KB.
int64_t DownloadBlocks(int64_t fileBytes, int32_t unitKB);

// True when a printer with that block size and block limit refuses a file of `fileBytes`; the
// one check of the limit, for the session and for whatever refuses a file before it starts.
bool HasTooManyBlocks(int64_t fileBytes, int32_t unitKB, int32_t blockLimit);

// The refusal a plan gives a file of `fileBytes` bytes, or 0 when it may be sent: the size the
// plan was made for, a usable unit, the block limit and the 32-bit frame length.
int32_t CheckDownloadPlan(int64_t fileBytes, const SessionPlan& plan);
// Why CheckDownloadPlan refuses that file, in words ("25 blocks of 64 KB; the printer takes at
// most 24"); empty when it does not.
std::string DownloadPlanCause(int64_t fileBytes, const SessionPlan& plan);

// Reads the file at `path` and builds its data frame. Null on a refusal, whose result code
// goes to `refusal` (a file that cannot be read or changed size since the plan, too many
// blocks, no memory), and the refusal's cause in words to `why` when given.
std::shared_ptr<const PreparedDownload> ReadDownloadFile(const FrameCodes& codes,
                                                         const std::string& path,
                                                         const SessionPlan& plan, int32_t& refusal,
                                                         std::string* why = nullptr);

}  // namespace glyphon
