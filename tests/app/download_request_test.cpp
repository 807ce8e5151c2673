// SPDX-License-Identifier: Apache-2.0
#include "app/download_request.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace glyphon {
namespace {

// Checks which settings text a device name leads to, and how PrepareDownload turns settings, a
// model's section and a file size into a SessionPlan or a refusal. The serial ports share one
// text, LAN has its own, USB gets a fixed one, and other names get an empty one.
TEST(DownloadRequest, PortSettingsTextByDevice) {
    AppSettings settings = StartSettings("/none/Glyphon.ini");
    settings.networkEndpoint = "127.0.0.1,9100";
    settings.serialSettings = "19200,E,7,1,1";
    EXPECT_EQ(PortSettingsTextFor("LAN", settings), "127.0.0.1,9100");
    EXPECT_EQ(PortSettingsTextFor("USB", settings), "ZEF");
    EXPECT_EQ(PortSettingsTextFor("COM1", settings), "19200,E,7,1,1");
    EXPECT_EQ(PortSettingsTextFor("COM2", settings), "19200,E,7,1,1");
    EXPECT_EQ(PortSettingsTextFor("COM9", settings), "19200,E,7,1,1");  // by prefix
    EXPECT_EQ(PortSettingsTextFor("FILE", settings), "");
    EXPECT_EQ(PortSettingsTextFor("LPT1", settings), "");
}

// One AppSettings and one SessionPlan serve all the calls below, and PrepareDownload writes to
// both, so each check of the settings depends on the call just before it.
TEST(DownloadRequest, ReadsComHeadTimeoutAndRefuses) {
    test::TempDir dir;
    // Each section after Good lacks or spoils a key. Several also have no "Com", which the NoCom
    // case shows to be accepted, so their refusals come from the timeout or the unit.
    AppSettings settings = StartSettings(dir.Write("Glyphon.ini",
                                                   "[Good]\nCom=38400,N,8,1,2\nHead=65536\n"
                                                   "Timeout=30000\nUnit=64\nWCB_0=30\n"
                                                   "[NoCom]\nHead=1\nTimeout=1\nUnit=1\n"
                                                   "[NoHead]\nCom=4800,N,8,1,0\nTimeout=5\n"
                                                   "Unit=1\n"
                                                   "[ZeroTimeout]\nHead=5\nTimeout=0\nUnit=1\n"
                                                   "[NegativeTimeout]\nHead=5\nTimeout=-1\n"
                                                   "Unit=1\n"
                                                   "[NoUnit]\nHead=5\nTimeout=5\n"
                                                   "[ZeroUnit]\nHead=5\nTimeout=5\nUnit=0\n"
                                                   "[Devices]\nCOM2=/dev/ttyUSB1\n"));
    SessionPlan parameters;
    settings.printerModel = "Good";
    settings.deviceName = "COM2";
    // 131073 bytes is one byte over 128 KB, and the size becomes 256 KB, not 129 KB or the 192 KB
    // of three 64 KB units.
    ASSERT_EQ(PrepareDownload(settings, 131073, parameters), DownloadRefusal::None);
    EXPECT_EQ(parameters.sizeKB, 256);
    EXPECT_EQ(parameters.head, 65536);
    EXPECT_EQ(parameters.timeoutMs, 30000);
    EXPECT_EQ(parameters.unitKB, 64);
    // The 30 is the section's WCB_0.
    EXPECT_EQ(parameters.blockLimit, 30);
    EXPECT_EQ(parameters.fileBytes, 131073);
    EXPECT_EQ(parameters.target.kind, PortKind::Serial);
    EXPECT_EQ(parameters.target.deviceName, "COM2");
    EXPECT_EQ(parameters.target.settingsText, "38400,N,8,1,2");  // the "Com" just read
    // Where the port leads is settled here, so that the open reads no settings file.
    EXPECT_EQ(parameters.target.devicePath, std::optional<std::string>("/dev/ttyUSB1"));
    // The caller's settings are changed along with the plan.
    EXPECT_EQ(settings.serialSettings, "38400,N,8,1,2");
    EXPECT_EQ(settings.unitKB, 64);

    // An empty file is refused like one that is too large; the upper limit itself is still
    // accepted.
    EXPECT_EQ(PrepareDownload(settings, 0, parameters), DownloadRefusal::FileError);
    EXPECT_EQ(PrepareDownload(settings, kMaxDownloadFileBytes, parameters), DownloadRefusal::None);
    EXPECT_EQ(PrepareDownload(settings, kMaxDownloadFileBytes + 1, parameters),
              DownloadRefusal::FileError);

    settings.printerModel = "NoCom";  // an empty "Com" replaces the serial settings too
    EXPECT_EQ(PrepareDownload(settings, 1, parameters), DownloadRefusal::None);
    EXPECT_EQ(settings.serialSettings, "");

    settings.printerModel = "NoHead";  // refused, but "Com" has been taken already
    EXPECT_EQ(PrepareDownload(settings, 1, parameters), DownloadRefusal::SettingsError);
    EXPECT_EQ(settings.serialSettings, "4800,N,8,1,0");

    settings.printerModel = "ZeroTimeout";
    EXPECT_EQ(PrepareDownload(settings, 1, parameters), DownloadRefusal::SettingsError);
    settings.printerModel = "NegativeTimeout";  // would otherwise wait about 49 days
    EXPECT_EQ(PrepareDownload(settings, 1, parameters), DownloadRefusal::SettingsError);

    // A missing unit and a unit of 0 count as the same thing, and get a refusal of their own
    // instead of SettingsError.
    for (const char* model : {"NoUnit", "ZeroUnit"}) {
        settings.printerModel = model;
        EXPECT_EQ(PrepareDownload(settings, 1, parameters), DownloadRefusal::NoUnit) << model;
    }
}

}  // namespace
}  // namespace glyphon
