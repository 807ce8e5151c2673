// SPDX-License-Identifier: Apache-2.0
// Fonts and download files on the command line: build takes TrueType fonts only (unless
// --raw), info looks into a download file, download refuses what is not one before any
// connection (unless --raw). The real binary, real files, the simulator on 127.0.0.1.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/loopback.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/tiny_fonts.h"

namespace glyphon::test {
namespace {

// Checks how glyphon-cli builds, inspects and sends download files, and what it refuses.
// WorkedExample builds one file from two fonts before each of its tests; info then reads that file
// as built or after one change to a copy of its bytes. The FontBuild and FontDownload tests set up
// their own folders and cover the refusals and what --raw lets through. The layout behind the
// expected numbers is a 100-byte table of 4-byte offsets, the slots' contents from byte 100 on,
// and zero fill up to a whole number of blocks.
const char* kIni = "[Printer]\n1=LX-200\n[LX-200]\nUnit=32\nHead=65536\nTimeout=3000\nWCB_0=24\n";

// The worked example: slot 01 a 30000-byte font, slot 03 a 5000-byte font, unit 32.
class WorkedExample : public ::testing::Test {
  protected:
    void SetUp() override {
        one = dir.Write("one.ttf", TinyTrueTypeOfSize(30000, 1));
        three = dir.Write("three.ttf", TinyTrueTypeOfSize(5000, 3));
        const CliRun run = RunCli(dir.path(), {"build", "--unit", "32", "--output", "fonts.zef",
                                               "--slot", "1=" + one, "--slot", "3=" + three});
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to work
        // with a file that was not built.
        ASSERT_EQ(run.exitCode, 0) << run.err;
        bytes = ReadWholeFile(dir.File("fonts.zef"));
        // 100 + 30000 + 5000 = 35100 bytes do not fit one block of 32768, so the file is filled up
        // to two.
        ASSERT_EQ(bytes.size(), 65536u);
    }
    // The example with `change` made to its bytes, written as a file of its own.
    std::string Changed(const std::function<void(std::string&)>& change) {
        // The change is made to a copy, so the built bytes serve again for the next case. The file
        // name is reused, though: a second call overwrites what the first one's path refers to.
        std::string changed = bytes;
        change(changed);
        return dir.Write("changed.zef", changed);
    }

    TempDir dir;
    std::string one;
    std::string three;
    std::string bytes;
};

// Writes a slot's offset into the table, low byte first. Slot 3 with 70000 (0x11170) puts 70 11 01
// 00 into bytes 8 to 11. Slots count from 1, and the 100-byte table has room for 25; the string
// must already be long enough.
void PutEntry(std::string& file, int slot, uint32_t offset) {
    for (int byte = 0; byte < 4; ++byte) {
        file[4 * (slot - 1) + byte] = static_cast<char>(offset >> (8 * byte));
    }
}

TEST_F(WorkedExample, InfoShowsEachSlotTheSizeAndTheBlocks) {
    const CliRun run = RunCli(dir.path(), {"info", "--unit", "32", "fonts.zef"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The numbers follow from the layout: slot 03 starts at 100 + 30000 = 30100 and ends at 35100,
    // which leaves 65536 - 35100 = 30436 bytes of fill. The unused slot 02 gets no row.
    EXPECT_EQ(run.out,
              "File: fonts.zef\n"
              "Slot     Offset     Length  TrueType  Font\n"
              "01          100      30000  yes       Tiny Sans Regular, 2 glyphs\n"
              "03        30100       5000  yes       Tiny Sans Regular, 2 glyphs\n"
              "Size: 65536 bytes (64.0 KB), 2 blocks of 32 KB\n"
              "Fill: 30436 zero bytes\n"
              "Layout: a download file\n");

    // Without --unit the block size is unknown, so unitKB, blocks and wholeBlocks are null, while
    // the layout can still be judged.
    const CliRun json = RunCli(dir.path(), {"info", "--json", "fonts.zef"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.out,
              "{\"file\":\"fonts.zef\",\"size\":65536,\"unitKB\":null,\"blocks\":null,"
              "\"wholeBlocks\":null,\"slots\":["
              "{\"slot\":1,\"offset\":100,\"length\":30000,\"truetype\":true,"
              "\"family\":\"Tiny Sans\",\"style\":\"Regular\",\"glyphs\":2,\"kanji\":false,"
              "\"reason\":null},"
              "{\"slot\":3,\"offset\":30100,\"length\":5000,\"truetype\":true,"
              "\"family\":\"Tiny Sans\",\"style\":\"Regular\",\"glyphs\":2,\"kanji\":false,"
              "\"reason\":null}],\"fillBytes\":30436,\"layout\":true,\"problem\":null}\n");
}

TEST_F(WorkedExample, InfoSaysWhatIsWrongWithADamagedFile) {
    struct Case {
        const char* name;
        std::function<void(std::string&)> change;
        const char* inOutput;
    };
    // Each change breaks one rule and leaves the rest intact. Byte 60000 lies in the fill, which
    // begins at 35100; a cut to 65000 removes only fill, so just the block count is wrong; 99
    // bytes is one short of the table. Slot 05 at 200 is compared with slot 03, the last used slot
    // before it, as slot 04 is empty.
    const Case cases[] = {
        {"first slot not at 100", [](std::string& f) { PutEntry(f, 1, 104); },
         "Layout: not a download file: slot 01, the first used slot, starts at 104, not at 100"},
        {"offsets descend", [](std::string& f) { PutEntry(f, 5, 200); },
         "Layout: not a download file: slot 05 starts at 200, not after slot 03 at 30100"},
        {"offset past the end", [](std::string& f) { PutEntry(f, 3, 70000); },
         "Layout: not a download file: slot 03 starts at 70000, past the end of the file "
         "(65536 bytes)"},
        {"fill not zero", [](std::string& f) { f[60000] = 1; },
         "Layout: not a download file: the zero fill after slot 03 holds a non-zero byte at "
         "60000"},
        {"cut inside the table", [](std::string& f) { f.resize(99); },
         "Layout: not a download file: shorter than the 100-byte offset table"},
        {"not whole blocks", [](std::string& f) { f.resize(65000); },
         "Size: 65000 bytes (63.5 KB), not a whole number of 32 KB blocks"},
        {"a slot that holds no font", [](std::string& f) { f.replace(30100, 4, "junk"); },
         "03        30100       5000  no        not a font\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = RunCli(dir.path(), {"info", "--unit", "32", Changed(c.change)});
        // A file that can be read but is wrong gives exit code 1 and a report on stdout; one that
        // cannot be read gives 2 and a message on stderr, as checked after the loop.
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.out.find(c.inOutput), std::string::npos) << run.out;
    }
    const CliRun missing = RunCli(dir.path(), {"info", "gone.zef"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("cannot read gone.zef"), std::string::npos) << missing.err;
}

TEST(FontBuild, RefusesEveryFileThatIsNotATrueTypeFont) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    // The last reason stops at the opening quote, so the test does not depend on which table is
    // found damaged first.
    const Case cases[] = {
        {"text", "root:x:0:0:root:/root:/bin/bash\n", "not a font"},
        {"CFF", TinyCffFont(), "PostScript (CFF) outlines, not TrueType"},
        {"collection", TinyCollection(), "a font collection: choose one font"},
        {"bitmap", TinyBitmapFont(), "a bitmap font"},
        {"cut short", TinyTrueType().substr(0, 300), "damaged: table '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.Write("good.ttf", TinyTrueType());
        const std::string bad = dir.Write("bad.ttf", c.bytes);
        // The output file exists beforehand, so the test can show that a refused build neither
        // overwrites nor removes it.
        dir.Write("fonts.zef", "an earlier file");
        // Slot 1 holds a good font, so the message has to name slot 03, and one acceptable font
        // must not lead to a partial file.
        const CliRun run = RunCli(dir.path(), {"build", "--unit", "1", "--output", "fonts.zef",
                                               "--slot", "1=good.ttf", "--slot", "3=" + bad});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("slot 03: " + bad + " is " + c.reason), std::string::npos)
            << run.err;
        EXPECT_EQ(ReadWholeFile(dir.File("fonts.zef")), "an earlier file");
    }
}

TEST(FontBuild, RawPacksAnyFileAndSaysSo) {
    TempDir dir;
    const std::string data(700, 'd');
    dir.Write("data.bin", data);
    const CliRun run = RunCli(dir.path(), {"build", "--raw", "--unit", "1", "--output", "fonts.zef",
                                           "--slot", "2=data.bin"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(LastLine(run.out), "COMPLETED");
    EXPECT_NE(run.err.find("--raw"), std::string::npos) << run.err;
    // Slot 2 is the first used slot, so its data starts at 100 although slot 1 is empty; 100 + 700
    // = 800 bytes are filled up to one block of 1024.
    const std::string file = ReadWholeFile(dir.File("fonts.zef"));
    ASSERT_EQ(file.size(), 1024u);
    EXPECT_EQ(file.substr(100, 700), data);
}

TEST(FontDownload, RefusesAFileThatIsNotADownloadFileBeforeAnyConnection) {
    TempDir dir;
    const std::string ini = dir.Write("Glyphon.ini", kIni);
    const std::string font = dir.Write("font.ttf", TinyTrueTypeOfSize(2000));
    CountingListener printer;
    const CliRun run =
        RunCli(dir.path(), {"download", "--ini", ini, "--printer", "LX-200", "--device", "LAN",
                            "--endpoint", printer.endpoint(), font});
    EXPECT_EQ(run.exitCode, 2);
    // The 256 comes from reading the font's first four bytes as a table entry: a TrueType file
    // begins 00 01 00 00, which is 256 with the low byte first.
    EXPECT_NE(run.err.find("font.ttf is not a download file: slot 01, the first used slot, "
                           "starts at 256, not at 100"),
              std::string::npos)
        << run.err;
    // The listener would have counted a connection even if no data followed, so 0 shows that the
    // file is checked before the printer is contacted.
    EXPECT_EQ(printer.Accepted(), 0);
}

TEST(FontDownload, RawSendsAnyFileAsItIs) {
    TempDir dir;
    TempDir store;
    const std::string ini = dir.Write("Glyphon.ini", kIni);
    const std::string font = dir.Write("font.ttf", TinyTrueTypeOfSize(2000));
    SimProcess sim({"--unit", "32", "--store", store.path()});
    ASSERT_TRUE(sim.Started()) << sim.Output();
    const CliRun run = RunCli(dir.path(), {"download", "--raw", "--ini", ini, "--printer", "LX-200",
                                           "--device", "LAN", "--endpoint", sim.endpoint(), font});
    EXPECT_EQ(run.exitCode, 0) << run.err << sim.Output();
    EXPECT_EQ(LastLine(run.out), "COMPLETED");
    // 2000 bytes are not a whole 32 KB block, yet the stored file equals the font: --raw sends it
    // without adding a table or fill. With a single printer the file lies directly in the store,
    // not in a folder per port.
    EXPECT_EQ(ReadWholeFile(store.File("download-1.zef")), ReadWholeFile(font));
}

}  // namespace
}  // namespace glyphon::test
