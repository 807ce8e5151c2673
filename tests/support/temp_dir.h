// SPDX-License-Identifier: Apache-2.0
// A temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <cstdint>
#include <string>

namespace glyphon::test {

class TempDir {
  public:
    TempDir();
    // A folder inside `parent` instead of the system's temporary folder.
    explicit TempDir(const std::string& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The path of `name` inside the folder.
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Writes `content` to `name` inside the folder and returns its path.
    std::string Write(const std::string& name, const std::string& content) const;

  private:
    std::string path_;
};

std::string ReadWholeFile(const std::string& path);

// Where files far larger than the disk can be made sparse: tmpfs takes 2^63 - 1 bytes, the
// usual disk file systems stop near 2^44.
inline constexpr const char* kHugeSparseFolder = "/dev/shm";
// Makes (or resizes) a sparse file of `size` bytes; false when the file system refuses.
bool MakeSparseFile(const std::string& path, int64_t size);

}  // namespace glyphon::test
