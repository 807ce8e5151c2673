#include "app/download_request.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace glyphon {
namespace {

TEST(DownloadRequest, PortSettingsTextByDevice) {
    AppSettings settings = StartSettings("/none/Glyphon.ini");
    settings.networkEndpoint = "127.0.0.1,9100";
    settings.serialSettings = "19200,E,7,1,1";
    EXPECT_EQ(PortSettingsTextFor("LAN", settings), "127.0.0.1,9100");
    EXPECT_EQ(PortSettingsTextFor("USB", settings), "ZEF");
    EXPECT_EQ(PortSettingsTextFor("COM1", settings), "19200,E,7,1,1");
    EXPECT_EQ(PortSettingsTextFor("COM2", settings), "19200,E,7,1,1");
    EXPECT_EQ(PortSettingsTextFor("LPT1", settings), "");
}

TEST(DownloadRequest, ReadsComHeadTimeoutAndRefuses) {
    test::TempDir dir;
    AppSettings settings = StartSettings(dir.Write("Glyphon.ini",
                                                   "[Good]\nCom=38400,N,8,1,2\nHead=65536\n"
                                                   "Timeout=30000\n"
                                                   "[NoCom]\nHead=1\nTimeout=1\n"
                                                   "[NoHead]\nCom=4800,N,8,1,0\nTimeout=5\n"
                                                   "[ZeroTimeout]\nHead=5\nTimeout=0\n"));
    DownloadParameters parameters;
    settings.printerModel = "Good";
    ASSERT_EQ(PrepareDownload(settings, 131073, parameters), DownloadRefusal::None);
    EXPECT_EQ(parameters.sizeKB, 256);
    EXPECT_EQ(parameters.head, 65536);
    EXPECT_EQ(parameters.timeoutMs, 30000);
    EXPECT_EQ(settings.serialSettings, "38400,N,8,1,2");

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
}

}  // namespace
}  // namespace glyphon
