// SPDX-License-Identifier: Apache-2.0
#include "types/size_text.h"

namespace glyphon {
namespace {

// Every size is split into whole KB and the bytes left over before anything is added, so no
// byte count a file system can report overflows; a negative count (never a real size) counts
// as 0.
int64_t NonNegative(int64_t bytes) {
    return bytes < 0 ? 0 : bytes;
}

}  // namespace

KBParts SizeKBParts(int64_t bytes) {
    const int64_t v = NonNegative(bytes);
    // (v + 102) div 1024 and ((v + 102) mod 1024) * 10 div 1024, with v split first.
    const int64_t rest = v % 1024 + 102;
    return KBParts{v / 1024 + rest / 1024, (rest % 1024) * 10 / 1024};
}

std::string FormatSizeKB(int64_t bytes) {
    const KBParts parts = SizeKBParts(bytes);
    return std::to_string(parts.whole) + "." + std::to_string(parts.tenth) + " KB";
}

std::string FormatSize(int64_t bytes) {
    return bytes < 1024 ? std::to_string(NonNegative(bytes)) + " B" : FormatSizeKB(bytes);
}

std::string FormatProgress(int64_t done, int64_t total) {
    if (total < 1024) {
        return std::to_string(NonNegative(done)) + "/" + std::to_string(NonNegative(total)) + " B";
    }
    const KBParts d = SizeKBParts(done);
    const KBParts t = SizeKBParts(total);
    return std::to_string(d.whole) + "." + std::to_string(d.tenth) + "/" + std::to_string(t.whole) +
           "." + std::to_string(t.tenth) + " KB";
}

int64_t PercentOf(int64_t bytes, int32_t percent) {
    const int64_t v = NonNegative(bytes);
    const int64_t p = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
    return v / 100 * p + v % 100 * p / 100;
}

int64_t BlockCount(int64_t bytes, int32_t unitKB) {
    const int64_t block = BlockSizeBytes(unitKB);
    if (block <= 0 || bytes <= 0) {
        return 0;
    }
    return bytes / block + (bytes % block != 0 ? 1 : 0);
}

int64_t DownloadSizeKB(int64_t bytes) {
    if (bytes <= 0) {
        return 0;
    }
    const int64_t kb = bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
    return kb / 128 * 128 + (kb % 128 != 0 ? 128 : 0);
}

}  // namespace glyphon
