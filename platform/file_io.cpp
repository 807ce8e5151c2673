// SPDX-License-Identifier: Apache-2.0
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/file_status.h"
#include "platform/replace_target.h"

namespace glyphon {

// Wraps the POSIX calls that open, read, write and replace files, reporting failure as false.
// FileHandle owns one descriptor, and OpenInputFile and ReplacingFile hand theirs to it once open
// returns. A ReplacingFile goes through Create, writes to fd(), Flush and Commit in that order;
// committed_ tells the destructor whether the temporary has become the target or must be removed.
void FileHandle::Reset(int fd) {
    Close();
    fd_ = fd;
}

bool FileHandle::Close() {
    if (fd_ < 0) {
        return true;
    }
    // Cleared before the close, so that a later Close or the destructor does nothing even when
    // this one fails: the number may by then belong to another file.
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

bool OpenInputFile(const std::string& path, FileHandle& file, int64_t& size) {
    file.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.IsOpen()) {
        return false;  // errno tells why
    }
    const FileStatus status = StatusOfOpenFile(file.fd());
    if (status.kind != FileKind::Regular) {
        file.Reset(-1);
        errno = EINVAL;
        return false;
    }
    // F_SETFL replaces the whole set of flags, so the current ones are read first and only
    // O_NONBLOCK is taken out.
    const int flags = ::fcntl(file.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        file.Reset(-1);
        return false;
    }
    size = status.size;
    return true;
}

namespace {

// Moves all `length` bytes with `transfer` (read or write), retrying after a signal and going on
// after a short transfer; false on an error or when nothing more moves.
template <typename Transfer>
bool TransferAll(Transfer transfer, int64_t length) {
    // Also the offset of the next transfer: of 10 bytes, a call that moves 6 is followed by one at
    // 6 for 4. A length of 0 succeeds without a call.
    int64_t done = 0;
    while (done < length) {
        const ssize_t moved = transfer(done, static_cast<size_t>(length - done));
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        if (moved <= 0) {
            return false;
        }
        done += moved;
    }
    return true;
}

}  // namespace

bool ReadExactly(int fd, void* data, int64_t length) {
    auto* at = static_cast<uint8_t*>(data);
    return TransferAll([&](int64_t done, size_t count) { return ::read(fd, at + done, count); },
                       length);
}

bool WriteAll(int fd, const void* data, int64_t length) {
    const auto* at = static_cast<const uint8_t*>(data);
    return TransferAll([&](int64_t done, size_t count) { return ::write(fd, at + done, count); },
                       length);
}

ReplacingFile::~ReplacingFile() {
    file_.Close();
    if (!path_.empty() && !committed_) {
        ::unlink(path_.c_str());
    }
}

bool ReplacingFile::Create(const std::string& target) {
    static std::atomic<uint32_t> counter{0};
    // A symbolic link is written through: its target is replaced, from beside the target. A
    // FIFO, a device or a folder is no file to replace.
    if (!ResolveReplaceTarget(target, target_)) {
        errno = EINVAL;
        return false;
    }
    RemoveStaleTemporaries(target_);
    // O_EXCL makes open fail on a name already taken; only that failure leads to another try, with
    // the next counter value.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = TemporaryPathFor(target_, ::getpid(), counter.fetch_add(1));
        const int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) {
            file_.Reset(fd);
            path_ = std::move(candidate);
            // The umask does not apply to fchmod, so it can set bits that open had to leave out.
            if (const FileStatus earlier = StatusOfPath(target_);
                earlier.kind == FileKind::Regular) {
                ::fchmod(fd, earlier.permissions);
            }
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

bool ReplacingFile::Flush() {
    // A failed fsync leaves the file open, for the destructor to close.
    return ::fsync(file_.fd()) == 0 && file_.Close();
}

bool ReplacingFile::Commit() {
    committed_ = !path_.empty() && ::rename(path_.c_str(), target_.c_str()) == 0;
    return committed_;
}

}  // namespace glyphon
