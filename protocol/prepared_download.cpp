// SPDX-License-Identifier: Apache-2.0
#include "protocol/prepared_download.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/file_io.h"
#include "port/port_session.h"
#include "protocol/failure_cause.h"
#include "protocol/frames.h"
#include "types/result_code.h"
#include "types/size_text.h"

namespace glyphon {

// Decides whether a file may be downloaded under a session plan, and reads an accepted file into a
// finished LP frame. ReadDownloadFile opens the file, passes its actual size to CheckDownloadPlan,
// and asks DownloadPlanCause for the words if that refuses. Otherwise it reads the data straight
// to its final place in the frame and wraps it there, so the file is held in memory once.
int64_t DownloadBlocks(int64_t fileBytes, int32_t unitKB) {
    return unitKB >= 1 ? fileBytes / BlockSizeBytes(unitKB) : 0;
}

// False for a unit below 1 KB, so callers have to refuse such a unit themselves. With blocks of
// 65536 bytes and a limit of 24, 1638399 bytes count as 24 blocks and pass; one byte more makes
// 25.
bool HasTooManyBlocks(int64_t fileBytes, int32_t unitKB, int32_t blockLimit) {
    return unitKB >= 1 && DownloadBlocks(fileBytes, unitKB) > blockLimit;
}

int32_t CheckDownloadPlan(int64_t fileBytes, const SessionPlan& plan) {
    // A file that changed since the plan was made would not match the size the printer is told.
    if (fileBytes != plan.fileBytes) {
        return kResultSystemFailure;
    }
    // A unit size below 1 KB leaves no block size to count with.
    if (plan.unitKB < 1) {
        return kResultSystemFailure;
    }
    // Comes before the frame length test, so a file that breaks both limits is reported as too
    // many blocks.
    if (HasTooManyBlocks(fileBytes, plan.unitKB, plan.blockLimit)) {
        return kResultTooManyBlocks;
    }
    // The frame's length is a 32-bit number.
    if (fileBytes > kMaxDownloadFileBytes) {
        return kResultSystemFailure;
    }
    return 0;
}

// Runs the tests of CheckDownloadPlan in the same order; a change to one must be made in the
// other, or the words would not fit the code.
std::string DownloadPlanCause(int64_t fileBytes, const SessionPlan& plan) {
    if (fileBytes != plan.fileBytes) {
        return "the file changed since it was chosen (" + std::to_string(plan.fileBytes) +
               " bytes then, " + std::to_string(fileBytes) + " now)";
    }
    if (plan.unitKB < 1) {
        return "the printer's block size (Unit) is not set";
    }
    if (HasTooManyBlocks(fileBytes, plan.unitKB, plan.blockLimit)) {
        return TooManyBlocksText(DownloadBlocks(fileBytes, plan.unitKB), plan.unitKB,
                                 plan.blockLimit);
    }
    if (fileBytes > kMaxDownloadFileBytes) {
        return "the file is larger than a download can be (" + std::to_string(fileBytes) +
               " bytes; at most " + std::to_string(kMaxDownloadFileBytes) + ")";
    }
    return {};
}

namespace {

// "cannot read /x/fonts.zef: too many open files in this program".
std::string CannotRead(const std::string& path, int error) {
    // An error of 0 is worded as EIO, so that a failure is not described as a success.
    std::string reason = error == EINVAL ? std::string("not a regular file")
                                         : SystemErrorText(error == 0 ? EIO : error);
    return "cannot read " + path + ": " + reason;
}

}  // namespace

std::shared_ptr<const PreparedDownload> ReadDownloadFile(const FrameCodes& codes,
                                                         const std::string& path,
                                                         const SessionPlan& plan, int32_t& refusal,
                                                         std::string* why) {
    // Set first so that the early returns and the memory failure below carry a code; success alone
    // resets it to 0.
    refusal = kResultSystemFailure;
    std::string ignored;
    std::string& cause = why != nullptr ? *why : ignored;
    cause.clear();
    FileHandle file;
    int64_t n = 0;
    if (!OpenInputFile(path, file, n)) {
        cause = CannotRead(path, errno);
        return nullptr;
    }
    // Checked before the buffer is allocated, so a refused file costs no memory.
    if (const int32_t code = CheckDownloadPlan(n, plan); code != 0) {
        refusal = code;
        cause = DownloadPlanCause(n, plan);
        return nullptr;
    }
    try {
        auto prepared = std::make_shared<PreparedDownload>();
        prepared->frameCodes = codes;
        prepared->fileBytes = n;
        prepared->dataFrame.resize(static_cast<std::size_t>(n) + kLpHeadLength + kLpTailLength);
        uint8_t* frame = prepared->dataFrame.data();
        // Cleared so that a failed read can be told apart afterwards: an errno still 0 means the
        // file ended early.
        errno = 0;
        if (!ReadExactly(file.fd(), frame + kLpHeadLength, n)) {
            cause = errno != 0 ? CannotRead(path, errno) : "the file " + path + " ended early";
            return nullptr;
        }
        file.Close();
        // Must follow the read, because the checksum is taken over the file's bytes in the frame.
        WrapLpFrame(codes, frame, n);
        refusal = 0;
        return prepared;
    } catch (const std::bad_alloc&) {
        cause = "not enough memory to hold " + std::to_string(n) + " bytes";
        return nullptr;
    }
}

}  // namespace glyphon
