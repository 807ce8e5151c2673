// SPDX-License-Identifier: Apache-2.0
// Fonts are copied inside the kernel where it can, through memory where it cannot (another file
// system): the download file is the same byte for byte either way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "builder/build_observer.h"
#include "builder/builder_test_util.h"
#include "builder/download_file.h"
#include "support/temp_dir.h"

namespace glyphon::test {
namespace {

// A folder on /dev/shm, which is a file system of its own on Linux, removed afterwards.
class ShmFolder {
  public:
    ShmFolder() {
        char name[] = "/dev/shm/glyphon-copy-XXXXXX";
        if (::mkdtemp(name) != nullptr) {
            path_ = name;
        }
    }
    ~ShmFolder() {
        if (!path_.empty()) {
            std::filesystem::remove_all(path_);
        }
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

dev_t DeviceOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_dev : 0;
}

TEST(FontCopy, SameBytesFromTheSameAndFromAnotherFileSystem) {
    TempDir dir;
    ShmFolder shm;
    const std::string fonts[] = {MadeUpFont(70000, 1), MadeUpFont(1, 2), MadeUpFont(4096, 3)};
    std::string expected(100, '\0');
    expected[0] = 100;
    for (const std::string& font : fonts) {
        expected += font;
    }
    // Entries 1 and 2 of the table: the second and third fonts' offsets.
    const uint32_t second = 100 + 70000;
    const uint32_t third = second + 1;
    for (int byte = 0; byte < 4; ++byte) {
        expected[4 + byte] = static_cast<char>(second >> (8 * byte));
        expected[8 + byte] = static_cast<char>(third >> (8 * byte));
    }
    expected.resize(DownloadFileLength(70000 + 1 + 4096, 1024), '\0');

    std::vector<std::string> folders = {dir.path()};
    if (!shm.path().empty() && DeviceOf(shm.path()) != DeviceOf(dir.path())) {
        folders.push_back(shm.path());
    }
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        std::vector<std::string> slots(kSlotCount);
        for (int k = 0; k < 3; ++k) {
            slots[k] = folder + "/font" + std::to_string(k) + ".ttf";
            ASSERT_EQ(ReadWholeFile(dir.Write("staging", fonts[k])), fonts[k]);
            std::filesystem::copy_file(dir.File("staging"), slots[k],
                                       std::filesystem::copy_options::overwrite_existing);
        }
        std::atomic<int32_t> written{0};
        std::atomic<int32_t> cancel{0};
        ASSERT_EQ(BuildDownloadFile(dir.File("out.zef"), slots, 1, written, cancel),
                  kResultCompleted);
        EXPECT_EQ(written.load(), 70000 + 1 + 4096);
        EXPECT_TRUE(ReadWholeFile(dir.File("out.zef")) == expected);
    }
}

// The count of bytes written grows within a large font, piece by piece, in the kernel's copy
// and in the copy through memory alike, so that a progress bar moves while it is copied.
TEST(FontCopy, ProgressMovesWithinALargeFont) {
    TempDir dir;
    ShmFolder shm;
    const int64_t large = (int64_t{5} << 20) / 2;  // 2.5 MiB
    const std::string fonts[] = {MadeUpFont(1000, 1), MadeUpFont(large, 2)};
    std::vector<std::string> folders = {dir.path()};
    if (!shm.path().empty() && DeviceOf(shm.path()) != DeviceOf(dir.path())) {
        folders.push_back(shm.path());
    }
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        std::vector<std::string> slots(kSlotCount);
        for (int k = 0; k < 2; ++k) {
            slots[k] = folder + "/font" + std::to_string(k) + ".ttf";
            std::filesystem::copy_file(dir.Write("staging", fonts[k]), slots[k],
                                       std::filesystem::copy_options::overwrite_existing);
        }
        std::vector<int64_t> seen;
        BuildObserver observer;
        observer.written = [&seen](int64_t written) { seen.push_back(written); };
        std::atomic<int32_t> written{0};
        std::atomic<int32_t> cancel{0};
        ASSERT_EQ(
            BuildDownloadFileObserved(dir.File("out.zef"), slots, 1, written, cancel, &observer),
            kResultCompleted);
        // The small font at once, then the large one in pieces of at most 1 MiB.
        ASSERT_GE(seen.size(), 4u);
        EXPECT_EQ(seen.front(), 1000);
        EXPECT_EQ(seen.back(), 1000 + large);
        for (std::size_t i = 1; i < seen.size(); ++i) {
            EXPECT_GT(seen[i], seen[i - 1]);
            EXPECT_LE(seen[i] - seen[i - 1], int64_t{1} << 20);
        }
        EXPECT_EQ(written.load(), 1000 + large);
    }
}

}  // namespace
}  // namespace glyphon::test
