// SPDX-License-Identifier: Apache-2.0
// The values the program holds for the whole run, and the settings file's shared reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "types/frame_codes.h"

namespace glyphon {

struct AppSettings {
    std::string settingsPath;
    std::string printerModel;  // also the section of the chosen printer
    FrameCodes frameCodes;
    std::string deviceName = "COM1";
    std::string networkEndpoint;
    std::string serialSettings = "9600,N,8,1,0";
    int32_t unitKB = 0;
};

inline constexpr const char* kSettingsFileName = "Glyphon.ini";
inline constexpr const char* kDefaultSerialSettings = "9600,N,8,1,0";
inline constexpr int kDefaultNetworkPort = 8000;

// The endpoint every run starts with: $GLYPHON_ENDPOINT when set, else a private address on
// port 8000 (which nothing in the project's tests may ever connect to).
std::string DefaultNetworkEndpoint();

// Section "Code", keys "1".."3", defaults 123, 124, 125; the low 8 bits of each value.
FrameCodes ReadFrameCodes(const std::string& settingsPath);

// The start values of a run whose settings file lies at `settingsPath`.
AppSettings StartSettings(const std::string& settingsPath);

// Where the settings file was found, for messages that say which file was read.
enum class SettingsSource {
    Environment,  // $GLYPHON_INI
    User,         // the user's own, $XDG_CONFIG_HOME/glyphon/Glyphon.ini
    Program,      // Glyphon.ini beside the running executable
};

struct SettingsLocation {
    std::string path;
    SettingsSource source = SettingsSource::Program;
};

// The user's own settings file: $XDG_CONFIG_HOME/glyphon/Glyphon.ini, with ~/.config for an
// unset, empty or relative $XDG_CONFIG_HOME. On Windows: glyphon\Glyphon.ini in the user's local
// application data folder.
std::string UserSettingsPath();

// The settings file the programs read when none is named on their command line, first found
// wins: $GLYPHON_INI when set (taken as given, so that a mistyped path shows as an error
// instead of another file being read quietly), else the user's own file when it exists, else
// Glyphon.ini beside the executable (in the package a link to /etc/glyphon/Glyphon.ini).
SettingsLocation FindSettingsFile();

// FindSettingsFile().path.
std::string DefaultSettingsPath();

// The printer models of section "Printer": keys "1" to "99" in order, up to the first missing
// or empty one.
std::vector<std::string> ReadPrinterList(const std::string& settingsPath);

}  // namespace glyphon
