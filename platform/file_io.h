// SPDX-License-Identifier: Apache-2.0
// Whole reads and writes on file descriptors, and a file that replaces another only when it is
// complete.
#pragma once

#include <cstdint>
#include <string>

namespace glyphon {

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
    void Reset(int fd);
    // False when close reports an error (for a written file: data may not have reached disk).
    bool Close();

  private:
    int fd_ = -1;
};

// The one way to open a file for reading: a regular file only, opened without blocking so that
// a FIFO, a device or a folder is refused at once instead of holding the caller; the descriptor
// then blocks as usual. Sets `size` to the file's size. False when it cannot be opened or is not
// a regular file (errno EINVAL for one that is not).
bool OpenInputFile(const std::string& path, FileHandle& file, int64_t& size);

// Reads exactly `length` bytes; false on an error or when the file ends first. One read() in the
// normal case; the loop only covers short reads.
bool ReadExactly(int fd, void* data, int64_t length);
// Writes all `length` bytes; false on an error.
bool WriteAll(int fd, const void* data, int64_t length);

#ifdef _WIN32
// Reads up to `length` bytes at `offset` without moving the descriptor's position (what pread
// does elsewhere): the bytes read, 0 at the end, -1 on an error.
int64_t ReadAt(int fd, void* data, int64_t length, int64_t offset);
#endif

// A new file written beside `target` under a fresh name, flushed to disk and renamed over the
// target in one step only when complete; on every other way out it is removed, so the earlier
// file stays as it was and no partial file is left behind. Like any new file it gets 0666 less
// the umask; when it replaces a regular file, it takes that file's permissions. A target that is
// a symbolic link is written through (the file it names is replaced); one that is a FIFO, a
// device or a folder is refused. Temporaries that a killed writer left for the same target are
// removed on Create.
class ReplacingFile {
  public:
    ReplacingFile() = default;
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool Create(const std::string& target);
    int fd() const { return file_.fd(); }
    // Flushes the data to disk and closes the file.
    bool Flush();
    // Puts the file in place of the target; after Flush, with its data on disk first.
    bool Commit();

  private:
    FileHandle file_;
    std::string target_;
    std::string path_;
    bool committed_ = false;
};

}  // namespace glyphon
