#include "types/size_text.h"

namespace glyphon {

KBParts SizeKBParts(int64_t bytes) {
    const int64_t v = bytes + 102;
    return KBParts{v / 1024, (v % 1024) * 10 / 1024};
}

std::string FormatSizeKB(int64_t bytes) {
    const KBParts parts = SizeKBParts(bytes);
    return std::to_string(parts.whole) + "." + std::to_string(parts.tenth) + " KB";
}

std::string FormatSize(int64_t bytes) {
    return bytes < 1024 ? std::to_string(bytes) + " B" : FormatSizeKB(bytes);
}

std::string FormatProgress(int64_t done, int64_t total) {
    if (total < 1024) {
        return std::to_string(done) + "/" + std::to_string(total) + " B";
    }
    const KBParts d = SizeKBParts(done);
    const KBParts t = SizeKBParts(total);
    return std::to_string(d.whole) + "." + std::to_string(d.tenth) + "/" + std::to_string(t.whole) +
           "." + std::to_string(t.tenth) + " KB";
}

int64_t BlockCount(int64_t bytes, int32_t unitKB) {
    const int64_t block = BlockSizeBytes(unitKB);
    if (block <= 0 || bytes <= 0) {
        return 0;
    }
    return (bytes + block - 1) / block;
}

int64_t DownloadSizeKB(int64_t bytes) {
    const int64_t kb = (bytes + 1023) / 1024;
    return (kb + 127) / 128 * 128;
}

}  // namespace glyphon
