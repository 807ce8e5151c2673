#include "app/app_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

namespace glyphon {
namespace {

TEST(FrameCodes, DefaultsAndLowEightBits) {
    test::TempDir dir;
    const FrameCodes none = ReadFrameCodes(dir.File("missing.ini"));
    EXPECT_EQ(none.start, 123);
    EXPECT_EQ(none.endCommand, 124);
    EXPECT_EQ(none.endFrame, 125);

    const FrameCodes codes = ReadFrameCodes(dir.Write("Glyphon.ini", "[code]\n1=379\n2=2\n3=-1\n"));
    EXPECT_EQ(codes.start, 123);  // 379 & 0xFF
    EXPECT_EQ(codes.endCommand, 2);
    EXPECT_EQ(codes.endFrame, 255);
}

TEST(PrinterList, StopsAtFirstGapAndNeverReadsKey100) {
    test::TempDir dir;
    EXPECT_EQ(ReadPrinterList(dir.Write("a.ini", "[Printer]\n1=A\n2=B\n4=D\n")),
              (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(ReadPrinterList(dir.Write("b.ini", "[Printer]\n2=B\n")).empty());
    EXPECT_TRUE(ReadPrinterList(dir.File("none.ini")).empty());

    std::string many = "[Printer]\n";
    for (int key = 1; key <= 100; ++key) {
        many += std::to_string(key) + "=P" + std::to_string(key) + "\n";
    }
    const std::vector<std::string> list = ReadPrinterList(dir.Write("c.ini", many));
    ASSERT_EQ(list.size(), 99u);
    EXPECT_EQ(list.back(), "P99");
}

TEST(StartSettings, StartValuesAndEndpoint) {
    unsetenv("GLYPHON_ENDPOINT");
    const AppSettings settings = StartSettings("/x/Glyphon.ini");
    EXPECT_EQ(settings.settingsPath, "/x/Glyphon.ini");
    EXPECT_EQ(settings.printerModel, "");
    EXPECT_EQ(settings.deviceName, "COM1");
    EXPECT_EQ(settings.serialSettings, "9600,N,8,1,0");
    EXPECT_EQ(settings.unitKB, 0);
    // The built-in default is a private address on port 8000 (never connected to in tests).
    EXPECT_TRUE(settings.networkEndpoint.ends_with(",8000")) << settings.networkEndpoint;

    setenv("GLYPHON_ENDPOINT", "127.0.0.1,9100", 1);
    EXPECT_EQ(StartSettings("/x/Glyphon.ini").networkEndpoint, "127.0.0.1,9100");
    unsetenv("GLYPHON_ENDPOINT");
}

TEST(StartSettings, SettingsFileLiesBesideTheExecutableWhateverTheCurrentFolder) {
    const std::string before = DefaultSettingsPath();
    const std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path("/");
    const std::string after = DefaultSettingsPath();
    std::filesystem::current_path(cwd);
    EXPECT_EQ(before, after);
    EXPECT_TRUE(after.starts_with("/")) << after;
    EXPECT_TRUE(after.ends_with("/Glyphon.ini")) << after;
    EXPECT_TRUE(std::filesystem::exists(after.substr(0, after.size() - 11) + "app_tests"));
}

}  // namespace
}  // namespace glyphon
