// SPDX-License-Identifier: Apache-2.0
#include "builder/download_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "builder/build_observer.h"
#include "builder/builder_test_util.h"
#include "support/temp_dir.h"

namespace glyphon::test {
namespace {

// Builds download files from made-up and real fonts and checks the result byte by byte, then makes
// builds fail and checks that the output folder is unchanged. The layout tests go through this
// helper, which supplies a cancel flag that stays 0 and hands back the count of font bytes
// written, also when the build fails. The failure tests call the observed variant instead, because
// they need their own cancel flag and a hook that runs before a font is copied. Both groups are
// tables of cases run by one test body each.
ResultCode Build(const std::string& output, const std::vector<std::string>& slots, int32_t unitKB,
                 int32_t* written = nullptr) {
    std::atomic<int32_t> bytesWritten{0};
    std::atomic<int32_t> cancel{0};
    const ResultCode result = BuildDownloadFile(output, slots, unitKB, bytesWritten, cancel);
    if (written != nullptr) {
        *written = bytesWritten.load();
    }
    return result;
}

TEST(DownloadFileFormat, WorkedExampleIsByteExact) {
    TempDir dir;
    const std::string one = MadeUpFont(30000, 1);
    const std::string three = MadeUpFont(5000, 3);
    const auto slots =
        SlotList({{1, dir.Write("one.ttf", one)}, {3, dir.Write("three.ttf", three)}});
    int32_t written = 0;
    ASSERT_EQ(Build(dir.File("out.zef"), slots, 32, &written), kResultCompleted);

    // The 100-byte table and the fonts of 30000 and 5000 bytes end at 35100. That is more than one
    // block of 32768 bytes, so the file is filled with zeros to two blocks, 65536.
    std::string expected(65536, '\0');
    // Each entry is a 32-bit offset with its lowest byte first. Slot 1 starts at 100 (0x64), right
    // after the table, and slot 3 at 30100 (0x7594), stored as 94 75. The unused slot 2 keeps 0.
    const unsigned char table[12] = {0x64, 0, 0, 0, 0, 0, 0, 0, 0x94, 0x75, 0, 0};
    expected.replace(0, sizeof(table), reinterpret_cast<const char*>(table), sizeof(table));
    expected.replace(100, one.size(), one);
    expected.replace(30100, three.size(), three);
    const std::string file = ReadWholeFile(dir.File("out.zef"));
    EXPECT_EQ(file.size(), 65536u);
    // Compared inside EXPECT_TRUE so that a failure prints one sentence and not two binary texts
    // of 64 KB.
    EXPECT_TRUE(file == expected) << "the file differs from the worked example";
    // Only font bytes are counted, 30000 + 5000; the table and the zero fill are not.
    EXPECT_EQ(written, 35000);
}

// Checks a built file against the expected table entries of the used slots (every other entry
// is 0), the fonts' bytes at those offsets, the length and a zero fill.
void ExpectLayout(const std::string& file, const std::map<int, std::string>& fontBySlot,
                  const std::map<int, uint32_t>& offsets, size_t length) {
    // Stops this function at a wrong length, before the table is read. It does not stop the
    // calling test, which goes on with its next line.
    ASSERT_EQ(file.size(), length);
    // The table takes the first 25 * 4 = 100 bytes, so with no font in use the fill begins here.
    size_t end = 100;
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        const auto expected = offsets.find(slot);
        const uint32_t entry = TableEntry(file, slot);
        if (expected == offsets.end()) {
            EXPECT_EQ(entry, 0u) << "slot " << slot;
            continue;
        }
        EXPECT_EQ(entry, expected->second) << "slot " << slot;
        const std::string& font = fontBySlot.at(slot);
        EXPECT_TRUE(file.compare(entry, font.size(), font) == 0) << "slot " << slot << "'s font";
        // Ends up at the last byte of any font, plus one; everything from there on must be fill.
        end = std::max(end, entry + font.size());
    }
    // When the fonts end exactly at the end of the file, the search starts at its length and finds
    // nothing, so a file without fill passes too.
    EXPECT_EQ(file.find_first_not_of('\0', end), std::string::npos) << "fill is not all zeros";
}

// One row of the layout table. Fonts are named by a character so that several slots can use the
// same one, and the offsets are written out by hand rather than computed as the builder would.
struct LayoutCase {
    const char* name;
    int32_t unitKB;
    std::map<char, size_t> fontSizes;        // made-up fonts by name
    std::vector<std::pair<int, char>> uses;  // slot -> font name
    std::map<int, uint32_t> offsets;         // expected table entry of each used slot
    size_t length;                           // expected file length
};

// gtest finds this overload through the namespace of LayoutCase and uses it in its messages;
// without it the case would be printed as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadFileLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DownloadFileLayout, TableFontsAndFill) {
    const LayoutCase& c = GetParam();
    TempDir dir;
    std::map<char, std::string> paths;
    std::map<char, std::string> contents;
    for (const auto& [name, size] : c.fontSizes) {
        // The name's character code is the seed, so fonts of different names have different bytes
        // and a mix-up between slots is noticed.
        contents[name] = MadeUpFont(size, static_cast<uint32_t>(name));
        paths[name] = dir.Write(std::string(1, name) + ".ttf", contents[name]);
    }
    std::vector<std::pair<int, std::string>> used;
    std::map<int, std::string> fontBySlot;
    int64_t total = 0;
    for (const auto& [slot, name] : c.uses) {
        used.emplace_back(slot, paths[name]);
        fontBySlot[slot] = contents[name];
        // Summed per use and not per font: a font of 300 bytes in two slots counts as 600.
        total += static_cast<int64_t>(contents[name].size());
    }
    int32_t written = -1;
    ASSERT_EQ(Build(dir.File("out.zef"), SlotList(used), c.unitKB, &written), kResultCompleted);
    ExpectLayout(ReadWholeFile(dir.File("out.zef")), fontBySlot, c.offsets, c.length);
    EXPECT_EQ(written, total);
}

// A font begins where the one before it ended, starting at 100, and the length is rounded up to
// whole blocks. Fonts of 10, 20 and 30 bytes lie at 100, 110 and 130. 100 + 400 + 524 is exactly
// 1024 and needs no fill, while 100 + 925 is one byte more and takes 2048. An empty font gets the
// same offset as the next one. The case names become part of the test names, so they must consist
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFileLayout,
    ::testing::Values(
        LayoutCase{"GapsBetweenUsedSlots",
                   1,
                   {{'a', 10}, {'b', 20}, {'c', 30}},
                   {{2, 'a'}, {7, 'b'}, {24, 'c'}},
                   {{2, 100}, {7, 110}, {24, 130}},
                   1024},
        LayoutCase{"OnlySlot25", 1, {{'a', 500}}, {{25, 'a'}}, {{25, 100}}, 1024},
        LayoutCase{"AllSlotsEmptyIsOneBlockOfZeros", 4, {}, {}, {}, 4096},
        LayoutCase{"SameFontStoredTwice",
                   1,
                   {{'a', 300}},
                   {{1, 'a'}, {2, 'a'}},
                   {{1, 100}, {2, 400}},
                   1024},
        LayoutCase{"ExactMultipleHasNoFill",
                   1,
                   {{'a', 400}, {'b', 524}},
                   {{1, 'a'}, {2, 'b'}},
                   {{1, 100}, {2, 500}},
                   1024},
        LayoutCase{"OneByteOverABlockTakesTwo", 1, {{'a', 925}}, {{1, 'a'}}, {{1, 100}}, 2048},
        LayoutCase{"SlotsAreStoredInSlotOrder",
                   2,
                   {{'a', 1000}, {'b', 2000}},
                   {{9, 'b'}, {3, 'a'}},
                   {{3, 100}, {9, 1100}},
                   4096},
        LayoutCase{"EmptyFontTakesNoRoom",
                   1,
                   {{'a', 0}, {'b', 50}},
                   {{1, 'a'}, {2, 'b'}},
                   {{1, 100}, {2, 100}},
                   1024}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadFileFormat, RealFontsAreStoredUnchanged) {
    TempDir dir;
    const std::string sans = kDejaVuDir + "DejaVuSans.ttf";
    const std::string serif = kDejaVuDir + "DejaVuSerif.ttf";
    const std::string mono = kDejaVuDir + "DejaVuSansMono.ttf";
    if (!Exists(sans) || !Exists(serif) || !Exists(mono)) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    const std::string sansBytes = ReadWholeFile(sans);
    const std::string serifBytes = ReadWholeFile(serif);
    const std::string monoBytes = ReadWholeFile(mono);
    // The same font is put into slots 1 and 12, so its bytes must appear twice, and slot 25 uses
    // the last table entry.
    const auto slots = SlotList({{1, sans}, {5, serif}, {12, sans}, {25, mono}});
    ASSERT_EQ(Build(dir.File("fonts.zef"), slots, 64), kResultCompleted);

    const auto s = static_cast<uint32_t>(sansBytes.size());
    const auto r = static_cast<uint32_t>(serifBytes.size());
    const size_t used = 100 + 2 * s + r + monoBytes.size();
    // Rounds up to whole blocks of 64 KB: 65536 stays as it is, 65537 becomes 131072.
    const size_t length = (used + 65535) / 65536 * 65536;
    ExpectLayout(ReadWholeFile(dir.File("fonts.zef")),
                 {{1, sansBytes}, {5, serifBytes}, {12, sansBytes}, {25, monoBytes}},
                 {{1, 100}, {5, 100 + s}, {12, 100 + s + r}, {25, 100 + 2 * s + r}}, length);
}

// Sizes near 2^63 (sparse files claim them) are never summed past 64 bits: totals and lengths
// stay at the largest number, beyond every limit, instead of wrapping to small ones.
TEST(DownloadFileFormat, SizesPast64BitsStayPastEveryLimit) {
    EXPECT_EQ(DownloadFileLength(INT64_MAX, 1024), INT64_MAX);
    // With blocks of one byte nothing is rounded, and table and fonts together come to exactly
    // 2^63 - 1, which still fits.
    EXPECT_EQ(DownloadFileLength(INT64_MAX - kOffsetTableBytes, 1), INT64_MAX);
    // The largest length still exact: 2^63 - 1024 is a whole number of 1024-byte blocks.
    EXPECT_EQ(DownloadFileLength(INT64_MAX - kOffsetTableBytes - 1023, 1024), INT64_MAX - 1023);

    // The checks above are pure arithmetic and have run by now; only the part that needs huge
    // files is skipped.
    if (!std::filesystem::is_directory(kHugeSparseFolder)) {
        GTEST_SKIP() << "no " << kHugeSparseFolder;
    }
    TempDir huge(kHugeSparseFolder);
    const auto slots = SlotList({{1, huge.File("a.ttf")}, {2, huge.File("b.ttf")}});
    if (!MakeSparseFile(slots[0], INT64_MAX) || !MakeSparseFile(slots[1], INT64_MAX)) {
        GTEST_SKIP() << kHugeSparseFolder << " takes no file of 2^63 - 1 bytes";
    }
    DownloadPlan plan;
    // A plan that succeeds returns kResultRunning, not kResultCompleted, since the build itself is
    // still to come.
    ASSERT_EQ(PlanOffsets(slots, plan), kResultRunning);
    // Two sizes of 2^63 - 1 added with wrap-around would give -2, which would pass a limit check.
    EXPECT_GT(plan.totalFontBytes, kMaxDownloadFileBytes);
    EXPECT_EQ(DownloadFileLength(plan.totalFontBytes, 1024), INT64_MAX);
}

TEST(DownloadFileFormat, ReplacingAFileKeepsItsPermissions) {
    TempDir dir;
    const auto slots = SlotList({{1, dir.Write("a.ttf", MadeUpFont(200, 1))}});
    const std::string out = dir.Write("out.zef", "earlier contents");
    // A mode that a new file would not get under the common umask of 022, so a replacement that
    // did not take over the old mode would show.
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    ASSERT_EQ(Build(out, slots, 1), kResultCompleted);
    struct stat info {};
    ASSERT_EQ(::stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // The 100-byte table and the 200-byte font fill one block of 1 KB, which proves that the old
    // contents were really replaced.
    EXPECT_EQ(info.st_size, 1024);

    // The umask is shared by the whole process, so the old one is kept and restored right after
    // the build.
    const mode_t mask = ::umask(022);  // a new file gets 0666 less the umask, as any new file
    ASSERT_EQ(Build(dir.File("new.zef"), slots, 1), kResultCompleted);
    ::umask(mask);
    ASSERT_EQ(::stat(dir.File("new.zef").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// Every way a build can end without a complete file. Fonts lie in fonts/, the output in out/,
// where an earlier download file waits; none of these ends may change out/ in any way.
struct Scene {
    std::string fonts;
    std::string outFolder;
    std::string output;
    std::vector<std::string> slots;
    int32_t unitKB = 1;
    // The build is cancelled by storing 1 here, either before it starts or from the observer's
    // hook while it runs.
    std::atomic<int32_t> cancel{0};
    BuildObserver observer;
    // Held by the scene because a folder object local to the arranging function would be gone
    // before the build starts. Null in the cases that need no such fonts.
    std::unique_ptr<TempDir> huge;  // fonts of sizes no disk holds, sparse on tmpfs
};

struct FailureCase {
    const char* name;
    ResultCode expected;
    // Font bytes the build must have reported by the time it ended; this tells a refusal before
    // the copy (0) from a stop between two fonts.
    int32_t expectedWritten;  // -1: not checked
    // Changes the default scene, in which three fonts and the output path are valid, so that one
    // thing goes wrong.
    std::function<void(Scene&)> arrange;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr const char* kEarlier = "an earlier download file";
// Small enough that the count written tells how many fonts were copied: 3000 is one, 6000 two,
// 9000 all three.
constexpr size_t kFontSize = 3000;  // each of the three default fonts

class BuildFailure : public ::testing::TestWithParam<FailureCase> {};

// Sets up a scene that would build, lets the case spoil it, runs the build and compares the output
// folder with its state just before.
TEST_P(BuildFailure, LeavesTheOutputFolderAsItWas) {
    const FailureCase& c = GetParam();
    TempDir dir;
    Scene scene;
    scene.fonts = dir.File("fonts");
    scene.outFolder = dir.File("out");
    std::filesystem::create_directories(scene.fonts);
    std::filesystem::create_directories(scene.outFolder);
    scene.output = scene.outFolder + "/fonts.zef";
    dir.Write("out/fonts.zef", kEarlier);
    scene.slots = SlotList({{1, dir.Write("fonts/a.ttf", MadeUpFont(kFontSize, 1))},
                            {2, dir.Write("fonts/b.ttf", MadeUpFont(kFontSize, 2))},
                            {3, dir.Write("fonts/c.ttf", MadeUpFont(kFontSize, 3))}});
    c.arrange(scene);
    // ASSERT and GTEST_SKIP inside the arranging function return only from that function, so the
    // test has to ask for their outcome and stop by itself.
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    // Taken after the case was arranged, because some cases add a folder or a link to the output
    // folder themselves.
    const auto before = Listing(scene.outFolder);

    std::atomic<int32_t> written{0};
    EXPECT_EQ(BuildDownloadFileObserved(scene.output, scene.slots, scene.unitKB, written,
                                        scene.cancel, &scene.observer),
              c.expected);
    EXPECT_EQ(Listing(scene.outFolder), before) << "a file was created or removed";
    // Read under its fixed name and not through scene.output, which several cases point elsewhere.
    EXPECT_EQ(ReadWholeFile(dir.File("out/fonts.zef")), kEarlier);
    if (c.expectedWritten >= 0) {
        EXPECT_EQ(written.load(), c.expectedWritten);
    }
}

// Refusals found before the copy report 0 bytes. A cancelled build returns kResultCompleted just
// like a finished one, so for those cases only the untouched folder and the byte count show that
// no file was put in place. Changes to a font after it was measured end in kResultSystemFailure,
// whereas a font that is unusable from the start gives kResultFontFileError.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildFailure,
    ::testing::Values(
        FailureCase{"MissingFont", kResultFontFileError, 0,
                    [](Scene& s) { s.slots[4] = s.fonts + "/gone.ttf"; }},
        FailureCase{"FontIsAFolder", kResultFontFileError, 0,
                    [](Scene& s) { s.slots[4] = s.fonts; }},
        FailureCase{"FontIsAFifo", kResultFontFileError, 0,
                    [](Scene& s) {
                        // Opening a pipe for reading normally waits for a writer, and there is
                        // none here: the build must turn it down without hanging.
                        s.slots[4] = s.fonts + "/pipe.ttf";
                        ASSERT_EQ(::mkfifo(s.slots[4].c_str(), 0644), 0);
                    }},
        FailureCase{"OutputFolderMissing", kResultSystemFailure, 0,
                    [](Scene& s) { s.output = s.outFolder + "/no/such/fonts.zef"; }},
        FailureCase{"OutputPathEmpty", kResultSystemFailure, 0, [](Scene& s) { s.output = ""; }},
        FailureCase{"OutputIsAFolder", kResultSystemFailure, -1,
                    [](Scene& s) {
                        // The folder is created before the listing is taken, so it counts as part
                        // of the state that must remain.
                        s.output = s.outFolder + "/folder";
                        std::filesystem::create_directory(s.output);
                    }},
        FailureCase{"SlotListTooShort", kResultSystemFailure, 0,
                    [](Scene& s) { s.slots.resize(24); }},
        FailureCase{"SlotListTooLong", kResultSystemFailure, 0,
                    [](Scene& s) { s.slots.resize(26); }},
        FailureCase{"SlotListEmpty", kResultSystemFailure, 0, [](Scene& s) { s.slots.clear(); }},
        FailureCase{"UnitZero", kResultSystemFailure, 0, [](Scene& s) { s.unitKB = 0; }},
        FailureCase{"UnitNegative", kResultSystemFailure, 0, [](Scene& s) { s.unitKB = -32; }},
        // A block of about 3.8 GiB: the file cannot be described by the format.
        FailureCase{"UnitTooLargeForTheFormat", kResultSystemFailure, 0,
                    [](Scene& s) { s.unitKB = 4000000; }},
        // Sparse fonts: measured, never read.
        FailureCase{"FileWouldReach2GiB", kResultSystemFailure, 0,
                    [](Scene& s) {
                        s.slots = SlotList({{7, s.fonts + "/huge.ttf"}});
                        // Together with the 100-byte table this makes exactly 2^31 bytes, one more
                        // than a signed 32-bit number can hold. Slot 7 is index 6 of the list.
                        ASSERT_TRUE(MakeSparseFile(s.slots[6], (int64_t{1} << 31) - 100));
                    }},
        FailureCase{"OffsetsWouldPass4GiB", kResultSystemFailure, 0,
                    [](Scene& s) {
                        // One file of 3 GiB serves both slots. The fonts add up to 6 GiB, which a
                        // 32-bit sum would wrap to 2 GiB.
                        s.slots = SlotList({{1, s.fonts + "/x.ttf"}, {2, s.fonts + "/x.ttf"}});
                        ASSERT_TRUE(MakeSparseFile(s.slots[0], int64_t{3} << 30));
                    }},
        // Two fonts of 2^63 - 1 bytes each: their sum does not fit 64 bits.
        FailureCase{
            "SizesAddPast64Bits", kResultSystemFailure, 0,
            [](Scene& s) {
                if (!std::filesystem::is_directory(kHugeSparseFolder)) {
                    GTEST_SKIP() << "no " << kHugeSparseFolder;
                }
                s.huge = std::make_unique<TempDir>(kHugeSparseFolder);
                s.slots = SlotList({{1, s.huge->File("a.ttf")}, {2, s.huge->File("b.ttf")}});
                // The second file is only tried when the first could be made; either failure skips
                // the case, since it depends on the file system and not on the builder.
                if (!MakeSparseFile(s.slots[0], INT64_MAX) ||
                    !MakeSparseFile(s.slots[1], INT64_MAX)) {
                    GTEST_SKIP() << kHugeSparseFolder << " takes no file of 2^63 - 1 bytes";
                }
            }},
        // The finished file would take a font's place: refused before anything is written,
        // whether the output names the font itself or a link to it.
        FailureCase{"OutputIsAFont", kResultSystemFailure, 0,
                    [](Scene& s) { s.slots[3] = s.output; }},
        FailureCase{"OutputIsASymbolicLinkToAFont", kResultSystemFailure, 0,
                    [](Scene& s) {
                        // The order matters: slot 4 takes over the original output path first, and
                        // only then is the output redirected to the link.
                        s.slots[3] = s.output;
                        s.output = s.outFolder + "/link.zef";
                        std::filesystem::create_symlink(s.slots[3], s.output);
                    }},
        FailureCase{"OutputIsAHardLinkToAFont", kResultSystemFailure, 0,
                    [](Scene& s) {
                        s.slots[3] = s.fonts + "/d.ttf";
                        // Gives the existing output file a second name in the fonts folder. The
                        // two paths have nothing in common and neither is a link to follow, so
                        // only the identity of the file itself shows that they are the same.
                        std::filesystem::create_hard_link(s.output, s.slots[3]);
                    }},
        FailureCase{"CancelledBeforeCopy", kResultCompleted, 0,
                    [](Scene& s) { s.cancel.store(1); }},
        // The cancel comes while slot 2 is copied: slots 1 and 2 are written, slot 3 is not.
        FailureCase{"CancelledDuringCopy", kResultCompleted, 2 * kFontSize,
                    [](Scene& s) {
                        s.observer.beforeCopy = [&s](int32_t slot) {
                            // The hook gets the index into the slot list, counted from 0, so 1
                            // means slot 2. That font is still copied to its end, which gives 2 *
                            // 3000 = 6000 bytes.
                            if (slot == 1) {
                                s.cancel.store(1);
                            }
                        };
                    }},
        FailureCase{"CancelledWhileTheLastFontIsCopied", kResultCompleted, 3 * kFontSize,
                    [](Scene& s) {
                        s.observer.beforeCopy = [&s](int32_t slot) {
                            // Index 2 is the last font in use. All 9000 bytes are written, and the
                            // build must still notice the cancel afterwards and leave the earlier
                            // file in place.
                            if (slot == 2) {
                                s.cancel.store(1);
                            }
                        };
                    }},
        FailureCase{"FontGrowsBeforeCopy", kResultSystemFailure, kFontSize,
                    [](Scene& s) {
                        s.observer.beforeCopy = [&s](int32_t slot) {
                            if (slot == 1) {
                                // The font was measured with 3000 bytes and the offset of slot 3
                                // follows from that; now it has 3010. Only slot 1 counts as
                                // written, so the changed font adds nothing to the count.
                                std::filesystem::resize_file(s.slots[1], kFontSize + 10);
                            }
                        };
                    }},
        FailureCase{"FontShrinksBeforeCopy", kResultSystemFailure, kFontSize,
                    [](Scene& s) {
                        s.observer.beforeCopy = [&s](int32_t slot) {
                            if (slot == 1) {
                                // The opposite change: 2990 bytes are left where 3000 were
                                // planned, and again only the 3000 bytes of slot 1 are counted.
                                std::filesystem::resize_file(s.slots[1], kFontSize - 10);
                            }
                        };
                    }},
        FailureCase{"FontVanishesBeforeCopy", kResultSystemFailure, 2 * kFontSize,
                    [](Scene& s) {
                        s.observer.beforeCopy = [&s](int32_t slot) {
                            if (slot == 2) {
                                // Slots 1 and 2 are already copied when the third font disappears,
                                // hence 6000 bytes.
                                std::filesystem::remove(s.slots[2]);
                            }
                        };
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace glyphon::test
