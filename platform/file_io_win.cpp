// SPDX-License-Identifier: Apache-2.0
// Windows form of file_io.cpp: C runtime descriptors in binary mode on wide paths, flushed with
// FlushFileBuffers and put in place with MoveFileEx.
#include "platform/file_io.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "platform/file_status.h"
#include "platform/replace_target.h"
#include "platform/win32_text.h"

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
    return ::_close(fd) == 0;
}

bool OpenInputFile(const std::string& path, FileHandle& file, int64_t& size) {
    // Opening never blocks here (a pipe or a device opens at once): the kind is checked after.
    file.Reset(::_wopen(Widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
    if (!file.IsOpen()) {
        // Windows refuses to open a folder as "access denied": it is no regular file.
        if (errno == EACCES && StatusOfPath(path).kind == FileKind::Folder) {
            errno = EINVAL;
        }
        return false;  // errno tells why
    }
    const FileStatus status = StatusOfOpenFile(file.fd());
    if (status.kind != FileKind::Regular) {
        file.Reset(-1);
        errno = EINVAL;
        return false;
    }
    size = status.size;
    return true;
}

namespace {

// One call moves at most this much (the runtime counts in unsigned int).
constexpr int64_t kMostPerCall = 1 << 30;

template <typename Transfer>
bool TransferAll(Transfer transfer, int64_t length) {
    int64_t done = 0;
    while (done < length) {
        const int moved =
            transfer(done, static_cast<unsigned>(std::min<int64_t>(length - done, kMostPerCall)));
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
    return TransferAll([&](int64_t done, unsigned count) { return ::_read(fd, at + done, count); },
                       length);
}

bool WriteAll(int fd, const void* data, int64_t length) {
    const auto* at = static_cast<const uint8_t*>(data);
    return TransferAll([&](int64_t done, unsigned count) { return ::_write(fd, at + done, count); },
                       length);
}

int64_t ReadAt(int fd, void* data, int64_t length, int64_t offset) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!::ReadFile(handle, data, static_cast<DWORD>(std::min<int64_t>(length, kMostPerCall)), &got,
                    &at)) {
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return got;
}

ReplacingFile::~ReplacingFile() {
    file_.Close();
    if (!path_.empty() && !committed_) {
        ::DeleteFileW(Widen(path_).c_str());
    }
}

bool ReplacingFile::Create(const std::string& target) {
    static std::atomic<uint32_t> counter{0};
    if (!ResolveReplaceTarget(target, target_)) {
        errno = EINVAL;
        return false;
    }
    RemoveStaleTemporaries(target_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = TemporaryPathFor(target_, ::_getpid(), counter.fetch_add(1));
        const int fd = ::_wopen(Widen(candidate).c_str(),
                                _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                                _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            file_.Reset(fd);
            path_ = std::move(candidate);
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

bool ReplacingFile::Flush() {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file_.fd()));
    if (handle == INVALID_HANDLE_VALUE || !::FlushFileBuffers(handle)) {
        errno = ErrnoFromWin32(::GetLastError());
        return false;
    }
    return file_.Close();
}

bool ReplacingFile::Commit() {
    // Windows moves no file that is still open here (a commit without Flush leaves it open).
    if (!file_.Close()) {
        errno = EIO;
        return false;
    }
    committed_ =
        !path_.empty() && ::MoveFileExW(Widen(path_).c_str(), Widen(target_).c_str(),
                                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!committed_) {
        errno = ErrnoFromWin32(::GetLastError());
    }
    return committed_;
}

}  // namespace glyphon
