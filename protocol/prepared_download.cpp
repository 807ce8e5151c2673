// SPDX-License-Identifier: Apache-2.0
#include "protocol/prepared_download.h"

#include <new>

#include "platform/file_io.h"
#include "protocol/frames.h"
#include "types/result_code.h"
#include "types/size_text.h"

namespace glyphon {

int64_t DownloadBlocks(int64_t fileBytes, int32_t unitKB) {
    return unitKB >= 1 ? fileBytes / BlockSizeBytes(unitKB) : 0;
}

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
    if (HasTooManyBlocks(fileBytes, plan.unitKB, plan.blockLimit)) {
        return kResultTooManyBlocks;
    }
    // The frame's length is a 32-bit number.
    if (fileBytes > kMaxDownloadFileBytes) {
        return kResultSystemFailure;
    }
    return 0;
}

std::shared_ptr<const PreparedDownload> ReadDownloadFile(const FrameCodes& codes,
                                                         const std::string& path,
                                                         const SessionPlan& plan,
                                                         int32_t& refusal) {
    refusal = kResultSystemFailure;
    FileHandle file;
    int64_t n = 0;
    if (!OpenInputFile(path, file, n)) {
        return nullptr;
    }
    if (const int32_t code = CheckDownloadPlan(n, plan); code != 0) {
        refusal = code;
        return nullptr;
    }
    try {
        auto prepared = std::make_shared<PreparedDownload>();
        prepared->frameCodes = codes;
        prepared->fileBytes = n;
        prepared->dataFrame.resize(static_cast<std::size_t>(n) + kLpHeadLength + kLpTailLength);
        uint8_t* frame = prepared->dataFrame.data();
        if (!ReadExactly(file.fd(), frame + kLpHeadLength, n)) {
            return nullptr;
        }
        file.Close();
        WrapLpFrame(codes, frame, n);
        refusal = 0;
        return prepared;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace glyphon
