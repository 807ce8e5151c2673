// SPDX-License-Identifier: Apache-2.0
#include "app/app_settings.h"
#include "app/settings_cause.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/paths.h"

#include "support/temp_dir.h"

namespace glyphon {
namespace {

// Checks what is read from the settings file, how that file is found, and how a problem with it is
// put into words. Small settings files are written to temporary folders and read back through the
// functions under test. The lookup depends on environment variables, which are global to the
// process, so the lookup tests set them through ScopedEnvironment, whose destructor restores them.
// Its object must therefore be alive while the lookup or the message functions run.
TEST(FrameCodes, DefaultsAndLowEightBits) {
    test::TempDir dir;
    const FrameCodes none = ReadFrameCodes(dir.File("missing.ini"));
    EXPECT_EQ(none.start, 123);
    EXPECT_EQ(none.endCommand, 124);
    EXPECT_EQ(none.endFrame, 125);

    const FrameCodes codes = ReadFrameCodes(dir.Write("Glyphon.ini", "[code]\n1=379\n2=2\n3=-1\n"));
    // 379 is 256 + 123, so only 123 remains; in the same way -1 becomes 255 below.
    EXPECT_EQ(codes.start, 123);  // 379 & 0xFF
    EXPECT_EQ(codes.endCommand, 2);
    EXPECT_EQ(codes.endFrame, 255);
}

// Keys are read upwards from 1 until one is missing. With 1, 2 and 4 present, the entry of key 4
// is lost, and a list that begins at 2 is empty.
TEST(PrinterList, StopsAtFirstGapAndNeverReadsKey100) {
    test::TempDir dir;
    EXPECT_EQ(ReadPrinterList(dir.Write("a.ini", "[Printer]\n1=A\n2=B\n4=D\n")),
              (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(ReadPrinterList(dir.Write("b.ini", "[Printer]\n2=B\n")).empty());
    EXPECT_TRUE(ReadPrinterList(dir.File("none.ini")).empty());

    // Keys 1 to 100 without a gap: the list must end because of its limit of 99 entries, not
    // because a key is missing.
    std::string many = "[Printer]\n";
    for (int key = 1; key <= 100; ++key) {
        many += std::to_string(key) + "=P" + std::to_string(key) + "\n";
    }
    const std::vector<std::string> list = ReadPrinterList(dir.Write("c.ini", many));
    ASSERT_EQ(list.size(), 99u);
    EXPECT_EQ(list.back(), "P99");
}

TEST(StartSettings, StartValuesAndEndpoint) {
    // A value inherited from the caller's environment would replace the built-in endpoint that is
    // checked first.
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
    // The second call already sees the new value, so the variable is read on each call and not
    // kept from the first.
    EXPECT_EQ(StartSettings("/x/Glyphon.ini").networkEndpoint, "127.0.0.1,9100");
    unsetenv("GLYPHON_ENDPOINT");
}

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnvironment {
  public:
    // A null value unsets the variable. List a name only once: the old values are put back in list
    // order, so for a repeated name the last entry would restore what the first one had set.
    ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            // Saved before the change, with the text copied, since setenv may invalidate the
            // pointer from getenv. The flag keeps a variable that was unset apart from one that
            // was empty.
            saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
            if (value != nullptr) {
                setenv(name, value, 1);
            } else {
                unsetenv(name);
            }
        }
    }
    ~ScopedEnvironment() {
        for (const Saved& saved : saved_) {
            if (saved.set) {
                setenv(saved.name, saved.value.c_str(), 1);
            } else {
                unsetenv(saved.name);
            }
        }
    }

  private:
    struct Saved {
        // Only the pointer is kept, so the name must outlive this object; the tests pass string
        // literals.
        const char* name;
        bool set;
        std::string value;
    };
    std::vector<Saved> saved_;
};

TEST(StartSettings, SettingsFileLiesBesideTheExecutableWhateverTheCurrentFolder) {
    test::TempDir home;  // no user settings file in it
    const ScopedEnvironment environment{
        {"GLYPHON_INI", nullptr}, {"XDG_CONFIG_HOME", nullptr}, {"HOME", home.path().c_str()}};
    const std::string before = DefaultSettingsPath();
    const std::string cwd = std::filesystem::current_path().string();
    // The working directory is changed between two lookups; a path built from it would differ
    // between them. It is put back before the checks, because later tests share it.
    std::filesystem::current_path("/");
    const std::string after = DefaultSettingsPath();
    std::filesystem::current_path(cwd);
    EXPECT_EQ(before, after);
    EXPECT_TRUE(after.starts_with("/")) << after;
    EXPECT_TRUE(after.ends_with("/Glyphon.ini")) << after;
    // 11 is the length of "Glyphon.ini"; cutting it off leaves the folder with its final slash,
    // where the test program itself must lie.
    EXPECT_TRUE(std::filesystem::exists(after.substr(0, after.size() - 11) + "app_tests"));
}

TEST(SettingsLookup, EnvironmentThenUserFileThenBesideTheProgram) {
    test::TempDir home;
    test::TempDir xdg;
    const std::string homeFile = home.path() + "/.config/glyphon/Glyphon.ini";
    const std::string xdgFile = xdg.path() + "/glyphon/Glyphon.ini";
    // No file of this name is written: a path from GLYPHON_INI is returned even though nothing
    // exists there.
    const std::string named = home.File("named.ini");
    const std::string beside = ExecutableFolder() + "Glyphon.ini";
    std::filesystem::create_directories(home.path() + "/.config/glyphon");
    std::filesystem::create_directories(xdg.path() + "/glyphon");
    home.Write(".config/glyphon/Glyphon.ini", "[Printer]\n1=Home\n");

    struct Case {
        const char* what;
        const char* glyphonIni;  // nullptr: unset
        std::string xdgConfigHome;
        bool xdgFileExists;
        std::string expected;
        SettingsSource source;
    };
    // The user's file in the home folder exists in all of these cases. An absolute XDG_CONFIG_HOME
    // replaces ~/.config altogether, so when it holds no file the search goes on beside the
    // program and not in the home folder. A relative one is treated as unset.
    const Case cases[] = {
        {"the user's file under ~/.config", nullptr, "", false, homeFile, SettingsSource::User},
        {"GLYPHON_INI comes first", named.c_str(), "", false, named, SettingsSource::Environment},
        {"an empty GLYPHON_INI counts as unset", "", "", false, homeFile, SettingsSource::User},
        {"XDG_CONFIG_HOME is honoured", nullptr, xdg.path(), true, xdgFile, SettingsSource::User},
        {"XDG_CONFIG_HOME without a file: beside the program", nullptr, xdg.path(), false, beside,
         SettingsSource::Program},
        {"a relative XDG_CONFIG_HOME is ignored", nullptr, "relative/dir", false, homeFile,
         SettingsSource::User},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what an earlier case may have written, so that the cases do not depend on their
        // order; removing a file that is not there is no error.
        std::filesystem::remove(xdgFile);
        if (c.xdgFileExists) {
            xdg.Write("glyphon/Glyphon.ini", "[Printer]\n1=Xdg\n");
        }
        // Lives for one pass of the loop, so the next case starts from the original environment.
        // An empty text in the case means unset here.
        const ScopedEnvironment environment{
            {"GLYPHON_INI", c.glyphonIni},
            {"XDG_CONFIG_HOME", c.xdgConfigHome.empty() ? nullptr : c.xdgConfigHome.c_str()},
            {"HOME", home.path().c_str()}};
        const SettingsLocation found = FindSettingsFile();
        EXPECT_EQ(found.path, c.expected);
        EXPECT_EQ(found.source, c.source);
        EXPECT_EQ(DefaultSettingsPath(), c.expected);
    }

    // Without any user file the program's own file is read; a folder of that name is no file.
    std::filesystem::remove(homeFile);
    // The file had to be removed first, as a folder cannot be created under a name that a file
    // holds.
    std::filesystem::create_directories(homeFile);
    const ScopedEnvironment environment{
        {"GLYPHON_INI", nullptr}, {"XDG_CONFIG_HOME", nullptr}, {"HOME", home.path().c_str()}};
    EXPECT_EQ(FindSettingsFile().path, beside);
}

// The details of "\"Glyphon.ini\" Error, Please reinstall.": which file, where it was found, and
// whether it is missing or which key is wrong.
TEST(SettingsCause, NamesTheFileWhereItCameFromAndTheWrongKey) {
    test::TempDir home;
    test::TempDir dir;
    const std::string named = dir.Write("named.ini", "[Other]\n1=x\n");
    const std::string userFile = home.path() + "/.config/glyphon/Glyphon.ini";
    std::filesystem::create_directories(home.path() + "/.config/glyphon");
    home.Write(".config/glyphon/Glyphon.ini", "[Printer]\n1=LX\n[LX]\nUnit=64\nHead=x\n");
    const std::string beside = ExecutableFolder() + kSettingsFileName;
    const std::string missing = dir.File("missing.ini");
    const ScopedEnvironment environment{{"GLYPHON_INI", named.c_str()},
                                        {"XDG_CONFIG_HOME", nullptr},
                                        {"HOME", home.path().c_str()}};

    // The origin is told from the path alone: the value of GLYPHON_INI, the user's file and the
    // program's file are recognised, and a path that is none of them is put down to --ini. The
    // user's file is recognised although GLYPHON_INI is set to another one.
    EXPECT_EQ(SettingsFileText(named), named + " (set by GLYPHON_INI)");
    EXPECT_EQ(SettingsFileText(userFile), userFile + " (your own settings file)");
    EXPECT_EQ(SettingsFileText(beside), beside + " (the program's settings file)");
    EXPECT_EQ(SettingsFileText(missing), missing + " (named by --ini)");

    // No printer: the file is missing, a folder, or has no key "1" in [Printer].
    EXPECT_EQ(NoPrinterCause(missing), missing + " (named by --ini) does not exist");
    EXPECT_EQ(NoPrinterCause(dir.path()),
              dir.path() + " (named by --ini) is a folder, not a settings file");
    EXPECT_EQ(NoPrinterCause(named), named +
                                         " (set by GLYPHON_INI) lists no printer: key \"1\" of "
                                         "section [Printer] is missing or empty");
    EXPECT_EQ(NoPrinterCause(userFile), userFile +
                                            " (your own settings file) lists no printer: "
                                            "key \"1\" of section [Printer] is missing or "
                                            "empty");

    // A plan refused by the printer's section: the key that is wrong.
    AppSettings settings = StartSettings(userFile);
    settings.printerModel = "LX";
    const std::string section = "key \"%s\" of section [LX] in " + userFile +
                                " (your own settings file) is missing, not a number or ";
    // Puts the key's name in place of the two characters "%s" and appends the end of the sentence.
    // The placeholder comes before the path in the text, so the first match is the right one.
    const auto key = [&](const char* name, const char* rest) {
        std::string text = section;
        text.replace(text.find("%s"), 2, name);
        return text + rest;
    };
    // Head is "x" and Timeout is missing too, yet Head is the one reported: it is checked first.
    EXPECT_EQ(DownloadRefusalCause(DownloadRefusal::SettingsError, settings, 10), key("Head", "0"));
    // The file is rewritten while the settings object stays the same, so the cause comes from the
    // file as it is now. With Head valid, the check moves on to Timeout.
    home.Write(".config/glyphon/Glyphon.ini", "[LX]\nUnit=64\nHead=1\nTimeout=-5\n");
    EXPECT_EQ(DownloadRefusalCause(DownloadRefusal::SettingsError, settings, 10),
              key("Timeout", "below 1"));
    // The refusal itself decides the key here: Unit is still 64 in the file, but NoUnit names it
    // all the same.
    EXPECT_EQ(DownloadRefusalCause(DownloadRefusal::NoUnit, settings, 10), key("Unit", "below 1"));
    EXPECT_EQ(DownloadRefusalCause(DownloadRefusal::FileError, settings, 0),
              "the download file is empty");
    EXPECT_EQ(DownloadRefusalCause(DownloadRefusal::None, settings, 10), "");
    // A settings file that went away since the start says so, whatever the refusal.
    settings.settingsPath = missing;
    EXPECT_EQ(DownloadRefusalCause(DownloadRefusal::NoUnit, settings, 10),
              missing + " (named by --ini) does not exist");
}

}  // namespace
}  // namespace glyphon
