#include "builder/download_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "app/size_text.h"

namespace glyphon {
namespace {

// A file descriptor closed on every way out.
class FileHandle {
  public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() { Close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int fd() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    void Reset(int fd) {
        Close();
        fd_ = fd;
    }
    // False when close reports an error (for a written file: data may not have reached disk).
    bool Close() {
        if (fd_ < 0) {
            return true;
        }
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_ = -1;
};

// Reads exactly `length` bytes; false on an error or when the file ends first. One read() in the
// normal case; the loop only covers short reads.
bool ReadExactly(int fd, uint8_t* data, int64_t length) {
    while (length > 0) {
        const ssize_t got = ::read(fd, data, static_cast<size_t>(length));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        data += got;
        length -= got;
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* data, int64_t length) {
    while (length > 0) {
        const ssize_t put = ::write(fd, data, static_cast<size_t>(length));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        data += put;
        length -= put;
    }
    return true;
}

// Opens a font for reading and measures it. Only regular files are fonts: a folder, a device or a
// FIFO is refused (O_NONBLOCK keeps a FIFO from blocking the open).
bool OpenFont(const std::string& path, FileHandle& font, int64_t& size) {
    font.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info {};
    if (!font.IsOpen() || ::fstat(font.fd(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    size = info.st_size;
    return true;
}

// The download file while it is written: a new file beside the output, renamed over the output
// once complete and flushed, removed on every other way out.
class PendingFile {
  public:
    ~PendingFile() {
        file_.Close();
        if (!path_.empty() && !committed_) {
            ::unlink(path_.c_str());
        }
    }

    // Creates "<output>.XXXXXX" with a fresh random suffix. Like any new file it gets 0666 less
    // the umask; when it replaces a file, it takes that file's permissions.
    bool Create(const std::string& outputPath) {
        static std::atomic<uint64_t> counter{0};
        static constexpr char kLetters[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        uint64_t seed =
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (static_cast<uint64_t>(::getpid()) << 32);
        for (int attempt = 0; attempt < 100; ++attempt) {
            // splitmix64 over the seed and a process-wide counter
            uint64_t x = seed + 0x9E3779B97F4A7C15ULL * (counter.fetch_add(1) + 1);
            x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
            x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
            x ^= x >> 31;
            std::string candidate = outputPath + ".";
            for (int i = 0; i < 6; ++i) {
                candidate += kLetters[x % (sizeof(kLetters) - 1)];
                x /= sizeof(kLetters) - 1;
            }
            const int fd =
                ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
            if (fd >= 0) {
                file_.Reset(fd);
                path_ = std::move(candidate);
                struct stat earlier {};
                if (::stat(outputPath.c_str(), &earlier) == 0 && S_ISREG(earlier.st_mode)) {
                    ::fchmod(fd, earlier.st_mode & 07777);
                }
                return true;
            }
            if (errno != EEXIST) {
                return false;
            }
            seed = x;
        }
        return false;
    }

    int fd() const { return file_.fd(); }

    // Flushes the data to disk and closes the file.
    bool Flush() { return ::fsync(file_.fd()) == 0 && file_.Close(); }

    // Puts the flushed file in place of the output, in one step.
    bool Commit(const std::string& outputPath) {
        committed_ = ::rename(path_.c_str(), outputPath.c_str()) == 0;
        return committed_;
    }

  private:
    FileHandle file_;
    std::string path_;
    bool committed_ = false;
};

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
        nextOffset += size;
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
    const int64_t used = kOffsetTableBytes + totalFontBytes;
    return (used + blockSize - 1) / blockSize * blockSize;
}

ResultCode BuildDownloadFile(const std::string& outputPath,
                             const std::vector<std::string>& slotPaths, int32_t unitKB,
                             std::atomic<int32_t>& bytesWritten,
                             const std::atomic<int32_t>& cancelRequested,
                             const BeforeCopyHook& beforeCopy) {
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
    if (cancelRequested.load() != 0) {
        return kResultCompleted;
    }
    // An empty path would put the temporary file in the working folder; a path ending in '/' is a
    // folder. Neither can become the download file.
    if (outputPath.empty() || outputPath.back() == '/') {
        return kResultSystemFailure;
    }

    // One buffer serves every font: each is read whole and written whole.
    std::unique_ptr<uint8_t[]> fontBuffer(
        new (std::nothrow) uint8_t[static_cast<size_t>(std::max<int64_t>(plan.largestFont, 1))]);
    if (!fontBuffer) {
        return kResultSystemFailure;
    }

    PendingFile output;
    if (!output.Create(outputPath)) {
        return kResultSystemFailure;
    }
    const auto table = EncodeOffsetTable(plan);
    if (!WriteAll(output.fd(), table.data(), kOffsetTableBytes)) {
        return kResultSystemFailure;
    }

    int64_t copied = 0;
    for (int32_t k = 0; k < kSlotCount; ++k) {
        if (cancelRequested.load() != 0) {
            return kResultCompleted;
        }
        if (slotPaths[k].empty()) {
            continue;
        }
        if (beforeCopy) {
            beforeCopy(k);
        }
        // Exactly the planned length is copied: a font that changed size since planning would
        // make the table wrong, so it ends the build instead.
        const int64_t size = plan.fontSizes[k];
        FileHandle font;
        int64_t sizeNow = 0;
        if (!OpenFont(slotPaths[k], font, sizeNow) || sizeNow != size ||
            !ReadExactly(font.fd(), fontBuffer.get(), size)) {
            return kResultSystemFailure;
        }
        font.Close();
        if (!WriteAll(output.fd(), fontBuffer.get(), size)) {
            return kResultSystemFailure;
        }
        copied += size;
        bytesWritten.store(static_cast<int32_t>(copied));
    }
    fontBuffer.reset();

    const int64_t fill = fileLength - kOffsetTableBytes - copied;
    if (fill > 0) {
        // calloc hands out zeroed pages without touching them.
        std::unique_ptr<uint8_t, FreeDeleter> zeros(
            static_cast<uint8_t*>(std::calloc(static_cast<size_t>(fill), 1)));
        if (!zeros || !WriteAll(output.fd(), zeros.get(), fill)) {
            return kResultSystemFailure;
        }
    }
    if (!output.Flush()) {
        return kResultSystemFailure;
    }
    // A cancel that came while the fill was written or flushed still leaves the earlier file.
    if (cancelRequested.load() != 0) {
        return kResultCompleted;
    }
    if (!output.Commit(outputPath)) {
        return kResultSystemFailure;
    }
    return kResultCompleted;
}

}  // namespace glyphon
