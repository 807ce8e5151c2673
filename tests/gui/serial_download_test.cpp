// SPDX-License-Identifier: Apache-2.0
// One whole download from the main window over COM1 to the printer simulator's serial line, in
// real time: COM1 leads to the simulator's pseudo-terminal through the settings file.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/glyphon_dlg.h"
#include "gui/gui_test_support.h"
#include "platform/paths.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace glyphon::test {
namespace {

TEST(SerialDownloadTest, Com1DownloadToTheSimulatorCompletes) {
    TempDir dir;
    const std::string store = dir.File("printer");
    ASSERT_TRUE(CreateFolder(store));
    SimProcess sim({"--serial", "--unit", "64", "--store", store});
    ASSERT_TRUE(sim.Started()) << sim.Output();
    unsetenv("GLYPHON_DEVICE_COM1");

    // A short time-out: a serial printer's end is waited for that long when its 56 is late.
    AppSettings settings =
        StartSettings(dir.Write("Glyphon.ini",
                                "[Printer]\n1=LX-200\n[LX-200]\nUnit=64\nHead=65536\nTimeout=300\n"
                                "Com=115200,N,8,1,0\n[Devices]\nCOM1=" +
                                    sim.linePath() + "\n"));
    ScriptedOperator op;
    CGlyphonDlg main(settings, op, {}, dir.path());
    main.Create();
    ShowActive(main);

    std::string content(2 * 65536, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 29 + i / 991);
    }
    const std::string path = dir.Write("fonts.zef", content);
    op.ChooseOpen(path);
    main.SendCommand(kCmdFileOpen);
    ASSERT_TRUE(ChooseItem(main, kIdDevice, "COM1"));
    op.Answer({MessageAnswer::Ok});
    main.SendCommand(kIdDownload);
    ASSERT_TRUE(main.activeDownload);

    ASSERT_TRUE(PumpUntil([&] { return !main.activeDownload; }, 60000)) << sim.Output();
    EXPECT_EQ(op.MessageTexts().back(), "COMPLETED") << op.messages.back().details << "\n"
                                                     << sim.Output();
    EXPECT_EQ(ReadWholeFile(store + "/download-1.zef"), content);
}

}  // namespace
}  // namespace glyphon::test
