// SPDX-License-Identifier: Apache-2.0
// A replacing file against awkward outputs: names near the system's limit, symbolic links,
// FIFOs and devices, and the temporaries of a writer that was killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/file_io.h"
#include "platform/replace_target.h"
#include "support/temp_dir.h"

namespace glyphon {
namespace {

using test::ReadWholeFile;
using test::TempDir;

// Runs a whole replacement and stops at the first step that fails, so Commit is reached only after
// all bytes were written and flushed. The ReplacingFile is destroyed on return, so whatever a
// caller then finds in the folder is what the writer leaves for good.
bool WriteThrough(const std::string& target, const std::string& content) {
    ReplacingFile out;
    return out.Create(target) &&
           WriteAll(out.fd(), content.data(), static_cast<int64_t>(content.size())) &&
           out.Flush() && out.Commit();
}

// Counts direct entries only, without descending into subfolders. A symbolic link counts as one
// entry even when it dangles, and a leftover temporary raises the count by one.
std::size_t EntriesIn(const std::string& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

TEST(ReplacingFileTest, NamesUpToTheSystemLimitAreWritten) {
    TempDir dir;
    for (const std::size_t length : {240u, 241u, 250u, 255u}) {
        // The four characters of ".zef" are part of the length: 240 gives 236 times 'n' plus the
        // suffix. At 255 bytes, the usual limit for one name, a temporary called after the output
        // with anything appended would no longer fit.
        const std::string path = dir.File(std::string(length - 4, 'n') + ".zef");
        ASSERT_TRUE(WriteThrough(path, "first")) << length;
        ASSERT_TRUE(WriteThrough(path, "second")) << length;  // replacing it works too
        EXPECT_EQ(ReadWholeFile(path), "second") << length;
    }
    EXPECT_EQ(EntriesIn(dir.path()), 4u);  // no temporary left beside them
}

TEST(ReplacingFileTest, ASymbolicLinkIsWrittenThroughAndStaysALink) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("real"));
    const std::string target = dir.Write("real/fonts.zef", "old");
    // A relative link's text is resolved from the folder holding the link, not from the working
    // directory of the test.
    ASSERT_EQ(symlink("real/fonts.zef", dir.File("relative.zef").c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), dir.File("absolute.zef").c_str()), 0);
    ASSERT_EQ(symlink("relative.zef", dir.File("chain.zef").c_str()), 0);
    // The link's folder exists but new.zef does not, so this write has to create the file the link
    // names.
    ASSERT_EQ(symlink("real/new.zef", dir.File("dangling.zef").c_str()), 0);

    const std::pair<const char*, std::string> cases[] = {
        {"relative.zef", target},
        {"absolute.zef", target},
        {"chain.zef", target},
        {"dangling.zef", dir.File("real/new.zef")},
    };
    for (const auto& [link, written] : cases) {
        // Three cases share one target, so each writes its own text; otherwise the content left by
        // the case before could pass for a successful write.
        const std::string content = std::string("through ") + link;
        ASSERT_TRUE(WriteThrough(dir.File(link), content)) << link;
        EXPECT_TRUE(std::filesystem::is_symlink(dir.File(link))) << link;
        EXPECT_EQ(ReadWholeFile(written), content) << link;
    }
    EXPECT_EQ(EntriesIn(dir.File("real")), 2u);  // fonts.zef and new.zef, no temporary

    // Each link names the other, so following them never arrives at a file, and Create has to
    // report failure.
    ASSERT_EQ(symlink("loop-b", dir.File("loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", dir.File("loop-b").c_str()), 0);
    ReplacingFile looping;
    EXPECT_FALSE(looping.Create(dir.File("loop-a")));
}

TEST(ReplacingFileTest, AFifoADeviceOrAFolderIsRefusedAndLeftAsItWas) {
    TempDir dir;
    const std::string fifo = dir.File("pipe.zef");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("pipe.zef", dir.File("to-pipe.zef").c_str()), 0);
    for (const std::string& path :
         {fifo, dir.File("to-pipe.zef"), std::string("/dev/null"), dir.path()}) {
        ReplacingFile out;
        EXPECT_FALSE(out.Create(path)) << path;
    }
    struct stat info {};
    // lstat does not follow links, so this also notices a link or regular file put in the FIFO's
    // place.
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(EntriesIn(dir.path()), 2u);
}

TEST(ReplacingFileTest, TheNextWriteRemovesTemporariesOfAKilledWriter) {
    TempDir dir;
    const std::string output = dir.File("fonts.zef");
    const std::string other = dir.File("other.zef");
    // A writer that dies without cleaning up, as a killed build does.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (const std::string& path : {output, other}) {
            auto* out = new ReplacingFile;  // never destroyed
            if (!out->Create(path) || !WriteAll(out->fd(), "partial", 7)) {
                _exit(1);
            }
        }
        // _exit skips destructors and exit handlers. A normal return would let the child destroy
        // its copy of dir and delete the folder the parent still needs.
        _exit(0);
    }
    int status = 0;
    // Besides giving the status, this reaps the child. Until then its process ID still exists as a
    // zombie and could be taken for a running writer.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // Nothing was committed, so these two are the temporaries and neither output has its name yet.
    ASSERT_EQ(EntriesIn(dir.path()), 2u);
    // An earlier version's temporary of the dead writer, and a live writer's temporary.
    dir.Write("fonts.zef." + std::to_string(child) + "-0.part", "partial");
    // The parent process is alive while the test runs and is neither this process nor the dead
    // child, so its ID stands for another writer at work.
    const std::string live = TemporaryPathFor(output, getppid(), 7);
    dir.Write(std::filesystem::path(live).filename(), "in progress");

    // Four files are here before this write. It removes the dead writer's two for fonts.zef and
    // adds the output: 4 - 2 + 1 = 3.
    ASSERT_TRUE(WriteThrough(output, "whole"));
    EXPECT_EQ(ReadWholeFile(output), "whole");
    EXPECT_TRUE(std::filesystem::exists(live));
    // Left: the output, the live temporary and the other output's temporary.
    EXPECT_EQ(EntriesIn(dir.path()), 3u);
    ASSERT_TRUE(WriteThrough(other, "whole"));
    EXPECT_EQ(EntriesIn(dir.path()), 3u);  // other.zef now, its temporary gone
}

}  // namespace
}  // namespace glyphon
