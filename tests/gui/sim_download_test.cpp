// SPDX-License-Identifier: Apache-2.0
// One whole download from the main window to the printer simulator over loopback, in real
// time: the progress text on the way, "COMPLETED" at the end, and the file in the printer.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/glyphon_dlg.h"
#include "gui/gui_test_support.h"
#include "platform/paths.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace glyphon::test {
namespace {

// The steps build on each other: the file is opened, the device chosen, the box answered, and only
// then is the download started. The assertion on activeDownload right after the command matters,
// because the wait below ends as soon as that member is empty and would pass at once for a
// download that never began.
TEST(SimDownloadTest, LanDownloadToTheSimulatorCompletes) {
    TempDir dir;
    const std::string store = dir.File("printer");
    ASSERT_TRUE(CreateFolder(store));
    SimProcess sim({"--unit", "64", "--store", store, "--once"});
    ASSERT_TRUE(sim.Started()) << sim.Output();

    // Unit=64 matches the simulator's "--unit 64", so both ends count in the same block size.
    AppSettings settings = StartSettings(dir.Write(
        "Glyphon.ini", "[Printer]\n1=LX-200\n[LX-200]\nUnit=64\nHead=65536\nTimeout=30000\n"));
    settings.networkEndpoint = sim.endpoint();  // 127.0.0.1 and the simulator's port
    ScriptedOperator op;
    CGlyphonDlg main(settings, op, {}, dir.path());
    main.Create();
    ShowActive(main);

    // Three blocks of 65536 bytes make 196608 bytes, the 192.0 KB in the progress texts checked
    // below.
    std::string content(3 * 65536, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        // The low byte of i * 31 repeats every 256 bytes, so alone it would make all blocks equal.
        // Adding i / 997 shifts the pattern: block 0 starts with 0, block 1 with 65536 / 997 = 65.
        // Swapped or repeated blocks therefore fail the final comparison.
        content[i] = static_cast<char>(i * 31 + i / 997);
    }
    const std::string path = dir.Write("fonts.zef", content);
    op.ChooseOpen(path);
    main.SendCommand(kCmdFileOpen);
    ASSERT_TRUE(ChooseItem(main, kIdDevice, "LAN"));
    op.Answer({MessageAnswer::Ok});
    main.SendCommand(kIdDownload);
    ASSERT_TRUE(main.activeDownload);

    std::vector<std::string> progress;
    const bool ended = PumpUntil(
        [&] {
            // The condition runs once per turn of the message loop, so it doubles as a sampler. A
            // text is stored only when it differs from the last one, and it is read before the end
            // is tested, so the last turn counts too.
            const std::string text = main.ControlText(kIdProgressText);
            if (progress.empty() || progress.back() != text) {
                progress.push_back(text);
            }
            return !main.activeDownload;
        },
        60000);
    ASSERT_TRUE(ended) << sim.Output();
    EXPECT_EQ(op.MessageTexts().back(), "COMPLETED") << sim.Output();
    EXPECT_EQ(op.messages.back().icon, MessageIcon::Information);
    EXPECT_EQ(progress.front(), "0.0/192.0 KB");
    EXPECT_EQ(main.ControlText(kIdProgressText), "192.0/192.0 KB");
    // 95 % of 192.0 KB is 182.4 KB.
    EXPECT_NE(std::find(progress.begin(), progress.end(), "182.4/192.0 KB"), progress.end())
        << "the wait for the printer's end at 95 % shows";
    EXPECT_EQ(ReadWholeFile(store + "/download-1.zef"), content);
    EXPECT_EQ(main.ControlText(kIdCancel), "&Exit");
}

}  // namespace
}  // namespace glyphon::test
