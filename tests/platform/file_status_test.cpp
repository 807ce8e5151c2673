// SPDX-License-Identifier: Apache-2.0
// The one file-status query: what a path or an open file is, its size, time and permissions.
#include "platform/file_status.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/file_io.h"
#include "support/temp_dir.h"

namespace glyphon {
namespace {

// Covers both sorts of link because the query follows them: a link to a file counts as a regular
// file, and one whose target is gone counts as nothing, just like a missing path.
TEST(FileStatus, TellsWhatAPathNames) {
    test::TempDir dir;
    const std::string regular = dir.Write("font.ttf", "12345");
    // The mode is set explicitly, since that of a newly created file depends on the process's
    // umask; 0640 is expected again below.
    ASSERT_EQ(::chmod(regular.c_str(), 0640), 0);
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir.File("link.ttf");
    std::filesystem::create_symlink(regular, link);
    const std::string dangling = dir.File("dangling");
    std::filesystem::create_symlink(dir.File("gone"), dangling);

    struct Case {
        std::string path;
        FileKind kind;
    } cases[] = {
        {regular, FileKind::Regular},
        {link, FileKind::Regular},
        {dir.path(), FileKind::Folder},
        {fifo, FileKind::Other},
        {dir.File("missing"), FileKind::None},
        {dangling, FileKind::None},
        {"", FileKind::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(StatusOfPath(c.path).kind, c.kind);
    }

    // Asked through the link, yet the answers are the target's: 5 is the length of "12345", not
    // that of the path stored in the link. The permissions come without the file type bits, so
    // they compare equal to plain 0640.
    const FileStatus status = StatusOfPath(link);
    EXPECT_EQ(status.size, 5);
    EXPECT_EQ(status.permissions, 0640u);
    EXPECT_GT(status.modifiedSeconds, 0);
}

// Nothing writes to the file between the two queries, so size, time and permissions have to agree
// exactly.
TEST(FileStatus, AnOpenFileReadsTheSameAsItsPath) {
    test::TempDir dir;
    const std::string regular = dir.Write("font.ttf", "123");
    FileHandle file(::open(regular.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file.IsOpen());
    const FileStatus byFd = StatusOfOpenFile(file.fd());
    const FileStatus byPath = StatusOfPath(regular);
    EXPECT_EQ(byFd.kind, FileKind::Regular);
    EXPECT_EQ(byFd.size, byPath.size);
    EXPECT_EQ(byFd.modifiedSeconds, byPath.modifiedSeconds);
    EXPECT_EQ(byFd.permissions, byPath.permissions);
    // -1 is what open returns on failure, so a failed open can be passed on and reads as no file.
    EXPECT_EQ(StatusOfOpenFile(-1).kind, FileKind::None);
}

}  // namespace
}  // namespace glyphon
