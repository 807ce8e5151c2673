// SPDX-License-Identifier: Apache-2.0
#include "builder/download_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "builder/build_observer.h"
#include "platform/file_io.h"
#include "types/size_text.h"

namespace glyphon {
namespace {

// Opens a font for reading and measures it. Only regular files are fonts.
bool OpenFont(const std::string& path, FileHandle& font, int64_t& size) {
    return OpenInputFile(path, font, size);
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

ResultCode PlanOffsets(const std::vector<std::string>& slotPaths, DownloadPlan& plan) {
    plan = DownloadPlan{};
    int64_t nextOffset = kOffsetTableBytes;
    const size_t slots = std::min(slotPaths.size(), static_cast<size_t>(kSlotCount));
    for (size_t k = 0; k < slots; ++k) {
        if (slotPaths[k].empty()) {
            continue;
        }
        FileHandle font;
        int64_t size = 0;
        if (!OpenFont(slotPaths[k], font, size)) {
            return kResultFontFileError;
        }
        plan.offsets[k] = nextOffset;
        plan.fontSizes[k] = size;
        // Sparse files can claim sizes near 2^63: the sum stops at the largest number instead
        // of wrapping, and such a plan is far past every limit.
        nextOffset = size > INT64_MAX - nextOffset ? INT64_MAX : nextOffset + size;
        plan.largestFont = std::max(plan.largestFont, size);
    }
    plan.totalFontBytes = nextOffset - kOffsetTableBytes;
    return kResultRunning;
}

std::array<uint8_t, kOffsetTableBytes> EncodeOffsetTable(const DownloadPlan& plan) {
    std::array<uint8_t, kOffsetTableBytes> table{};
    for (int32_t k = 0; k < kSlotCount; ++k) {
        const auto offset = static_cast<uint32_t>(plan.offsets[k]);
        for (int32_t byte = 0; byte < 4; ++byte) {
            table[4 * k + byte] = static_cast<uint8_t>(offset >> (8 * byte));
        }
    }
    return table;
}

int64_t DownloadFileLength(int64_t totalFontBytes, int64_t blockSize) {
    if (blockSize < 1) {
        return 0;
    }
    if (totalFontBytes > INT64_MAX - kOffsetTableBytes - (blockSize - 1)) {
        return INT64_MAX;  // past every limit; checked before adding, so nothing wraps
    }
    const int64_t used = kOffsetTableBytes + totalFontBytes;
    return (used + (blockSize - 1)) / blockSize * blockSize;
}

namespace {

bool Cancelled(const std::atomic<int32_t>& cancelRequested) {
    return cancelRequested.load() != 0;
}

// An empty path would put the temporary file in the working folder; a path ending in '/' is a
// folder. Neither can become the download file.
bool UsableOutputPath(const std::string& outputPath) {
    return !outputPath.empty() && outputPath.back() != '/';
}

}  // namespace

int32_t SlotHoldingOutput(const std::string& outputPath,
                          const std::vector<std::string>& slotPaths) {
    struct stat output {};
    if (outputPath.empty() || ::stat(outputPath.c_str(), &output) != 0) {
        return 0;  // not there yet: no font can be it
    }
    const size_t slots = std::min(slotPaths.size(), static_cast<size_t>(kSlotCount));
    for (size_t k = 0; k < slots; ++k) {
        struct stat font {};
        if (!slotPaths[k].empty() && ::stat(slotPaths[k].c_str(), &font) == 0 &&
            font.st_dev == output.st_dev && font.st_ino == output.st_ino) {
            return static_cast<int32_t>(k) + 1;
        }
    }
    return 0;
}

namespace {
enum class KernelCopy { Done, Failed, Unsupported };

// A font is copied in pieces of this size, each counted when done, so that the progress of a
// large font moves while it is copied.
constexpr int64_t kCopyPiece = 1 << 20;

// Copies `size` bytes from the start of `fromFd` to the end of `toFd` inside the kernel, without
// passing them through this process; `progress` hears the bytes copied so far after each piece.
// Unsupported (nothing copied) where the two files lie on file systems between which the kernel
// cannot copy, or it has no such call.
template <typename Progress>
KernelCopy CopyInKernel(int fromFd, int toFd, int64_t size, const Progress& progress) {
    loff_t from = 0;
    int64_t done = 0;
    while (done < size) {
        const ssize_t copied =
            ::copy_file_range(fromFd, &from, toFd, nullptr,
                              static_cast<size_t>(std::min(size - done, kCopyPiece)), 0);
        if (copied < 0 && errno == EINTR) {
            continue;
        }
        if (copied < 0 && done == 0 &&
            (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
            return KernelCopy::Unsupported;
        }
        if (copied <= 0) {
            return KernelCopy::Failed;  // an error, or the font ended before its planned size
        }
        done += copied;
        progress(done);
    }
    return KernelCopy::Done;
}

// The buffer for copies the kernel cannot make, allocated on first use, as large as one piece
// (or the largest font, when smaller).
class FontBuffer {
  public:
    explicit FontBuffer(int64_t largestFont) : size_(std::max<int64_t>(largestFont, 1)) {}
    uint8_t* Get() {
        if (!data_) {
            data_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size_)]);
        }
        return data_.get();
    }

  private:
    int64_t size_;
    std::unique_ptr<uint8_t[]> data_;
};

// Copies exactly the planned length of one font: a font that changed size since planning would
// make the table wrong, so it fails instead. `progress` hears the font's bytes written so far.
template <typename Progress>
bool CopyFont(const std::string& path, int64_t size, FontBuffer& buffer, int outputFd,
              const Progress& progress) {
    FileHandle font;
    int64_t sizeNow = 0;
    if (!OpenFont(path, font, sizeNow) || sizeNow != size) {
        return false;
    }
    switch (CopyInKernel(font.fd(), outputFd, size, progress)) {
        case KernelCopy::Done:
            return true;
        case KernelCopy::Failed:
            return false;
        case KernelCopy::Unsupported:
            break;
    }
    uint8_t* bytes = buffer.Get();
    if (bytes == nullptr) {
        return false;
    }
    for (int64_t done = 0; done < size;) {
        const int64_t piece = std::min(size - done, kCopyPiece);
        if (!ReadExactly(font.fd(), bytes, piece) || !WriteAll(outputFd, bytes, piece)) {
            return false;
        }
        done += piece;
        progress(done);
    }
    return true;
}

// Copies every used slot's font in slot order, each whole. Returns kResultRunning when all are
// copied, kResultCompleted on a cancel and kResultSystemFailure otherwise; `bytesWritten` grows
// as each piece of a font is written.
ResultCode CopyFonts(const std::vector<std::string>& slotPaths, const DownloadPlan& plan,
                     int outputFd, std::atomic<int32_t>& bytesWritten,
                     const std::atomic<int32_t>& cancelRequested, const BuildObserver* observer) {
    FontBuffer buffer(std::min(plan.largestFont, kCopyPiece));
    int64_t copied = 0;
    for (int32_t k = 0; k < kSlotCount; ++k) {
        if (Cancelled(cancelRequested)) {
            return kResultCompleted;
        }
        if (slotPaths[k].empty()) {
            continue;
        }
        if (observer != nullptr && observer->beforeCopy) {
            observer->beforeCopy(k);
        }
        const auto progress = [&bytesWritten, copied, observer](int64_t done) {
            bytesWritten.store(static_cast<int32_t>(copied + done));
            if (observer != nullptr && observer->written) {
                observer->written(copied + done);
            }
        };
        if (!CopyFont(slotPaths[k], plan.fontSizes[k], buffer, outputFd, progress)) {
            return kResultSystemFailure;
        }
        copied += plan.fontSizes[k];
        bytesWritten.store(static_cast<int32_t>(copied));
    }
    return kResultRunning;
}

bool WriteZeros(int fd, int64_t count) {
    if (count <= 0) {
        return true;
    }
    // calloc hands out zeroed pages without touching them.
    std::unique_ptr<uint8_t, FreeDeleter> zeros(
        static_cast<uint8_t*>(std::calloc(static_cast<size_t>(count), 1)));
    return zeros && WriteAll(fd, zeros.get(), count);
}

}  // namespace

ResultCode BuildDownloadFile(const std::string& outputPath,
                             const std::vector<std::string>& slotPaths, int32_t unitKB,
                             std::atomic<int32_t>& bytesWritten,
                             const std::atomic<int32_t>& cancelRequested) {
    return BuildDownloadFileObserved(outputPath, slotPaths, unitKB, bytesWritten, cancelRequested,
                                     nullptr);
}

ResultCode BuildDownloadFileObserved(const std::string& outputPath,
                                     const std::vector<std::string>& slotPaths, int32_t unitKB,
                                     std::atomic<int32_t>& bytesWritten,
                                     const std::atomic<int32_t>& cancelRequested,
                                     const BuildObserver* observer) {
    const int64_t blockSize = BlockSizeBytes(unitKB);
    if (slotPaths.size() != static_cast<size_t>(kSlotCount) || blockSize < 1) {
        return kResultSystemFailure;
    }
    DownloadPlan plan;
    if (const ResultCode planned = PlanOffsets(slotPaths, plan); planned != kResultRunning) {
        return planned;
    }
    const int64_t fileLength = DownloadFileLength(plan.totalFontBytes, blockSize);
    if (fileLength > kMaxDownloadFileBytes) {
        return kResultSystemFailure;  // its offsets and size would not fit the format
    }
    bytesWritten.store(0);
    if (Cancelled(cancelRequested)) {
        return kResultCompleted;
    }
    if (!UsableOutputPath(outputPath)) {
        return kResultSystemFailure;
    }
    // The finished file would take the place of a font it is made from: the font would be lost.
    if (SlotHoldingOutput(outputPath, slotPaths) != 0) {
        return kResultSystemFailure;
    }

    ReplacingFile output;
    const auto table = EncodeOffsetTable(plan);
    if (!output.Create(outputPath) || !WriteAll(output.fd(), table.data(), kOffsetTableBytes)) {
        return kResultSystemFailure;
    }
    if (const ResultCode copied =
            CopyFonts(slotPaths, plan, output.fd(), bytesWritten, cancelRequested, observer);
        copied != kResultRunning) {
        return copied;
    }
    if (!WriteZeros(output.fd(), fileLength - kOffsetTableBytes - plan.totalFontBytes) ||
        !output.Flush()) {
        return kResultSystemFailure;
    }
    // A cancel that came while the fill was written or flushed still leaves the earlier file.
    if (Cancelled(cancelRequested)) {
        return kResultCompleted;
    }
    return output.Commit() ? kResultCompleted : kResultSystemFailure;
}

}  // namespace glyphon
