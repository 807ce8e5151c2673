// SPDX-License-Identifier: Apache-2.0
// The one way to open a file for reading: regular files only, never blocking on a FIFO.
#include "platform/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/profile.h"
#include "support/temp_dir.h"

namespace glyphon {
namespace {

TEST(OpenInputFile, OpensARegularFileBlockingAndRefusesTheRestAtOnce) {
    test::TempDir dir;
    const std::string regular = dir.Write("Glyphon.ini", "[Code]\n1=2\n");
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    FileHandle file;
    int64_t size = -1;
    ASSERT_TRUE(OpenInputFile(regular, file, size));
    EXPECT_EQ(size, 11);
    EXPECT_EQ(fcntl(file.fd(), F_GETFL) & O_NONBLOCK, 0);

    // A FIFO that nobody writes would hold a blocking open or read forever.
    for (const std::string& path : {fifo, dir.path(), dir.File("missing")}) {
        SCOPED_TRACE(path);
        FileHandle refused;
        EXPECT_FALSE(OpenInputFile(path, refused, size));
        EXPECT_FALSE(refused.IsOpen());
    }
    FileHandle notRegular;
    EXPECT_FALSE(OpenInputFile(fifo, notRegular, size));
    EXPECT_EQ(errno, EINVAL);
}

TEST(OpenInputFile, AFifoGivenAsTheSettingsFileReadsAsAMissingOne) {
    test::TempDir dir;
    const std::string fifo = dir.File("Glyphon.ini");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(GetProfileInt(fifo, "Code", "1", 123), 123);
    EXPECT_EQ(GetProfileText(fifo, "Printer", "1"), "");
}

}  // namespace
}  // namespace glyphon
