#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/replace_target.h"

namespace glyphon {

void FileHandle::Reset(int fd) {
    Close();
    fd_ = fd;
}

bool FileHandle::Close() {
    if (fd_ < 0) {
        return true;
    }
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

bool OpenInputFile(const std::string& path, FileHandle& file, int64_t& size) {
    file.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.IsOpen()) {
        return false;  // errno tells why
    }
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode)) {
        file.Reset(-1);
        errno = EINVAL;
        return false;
    }
    const int flags = ::fcntl(file.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        file.Reset(-1);
        return false;
    }
    size = static_cast<int64_t>(info.st_size);
    return true;
}

bool ReadExactly(int fd, void* data, int64_t length) {
    auto* at = static_cast<uint8_t*>(data);
    while (length > 0) {
        const ssize_t got = ::read(fd, at, static_cast<size_t>(length));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        at += got;
        length -= got;
    }
    return true;
}

bool WriteAll(int fd, const void* data, int64_t length) {
    const auto* at = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const ssize_t put = ::write(fd, at, static_cast<size_t>(length));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        at += put;
        length -= put;
    }
    return true;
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
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = TemporaryPathFor(target_, ::getpid(), counter.fetch_add(1));
        const int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) {
            file_.Reset(fd);
            path_ = std::move(candidate);
            struct stat earlier {};
            if (::stat(target_.c_str(), &earlier) == 0 && S_ISREG(earlier.st_mode)) {
                ::fchmod(fd, earlier.st_mode & 07777);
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
    return ::fsync(file_.fd()) == 0 && file_.Close();
}

bool ReplacingFile::Commit() {
    committed_ = !path_.empty() && ::rename(path_.c_str(), target_.c_str()) == 0;
    return committed_;
}

}  // namespace glyphon
