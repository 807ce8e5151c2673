// SPDX-License-Identifier: Apache-2.0
#include "app/app_settings.h"

#include <cstdlib>
#include <utility>

#include "app/network_endpoint.h"
#include "platform/file_status.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace glyphon {

namespace {
// Supplies the values a run starts with and finds the settings file behind them. FindSettingsFile
// picks the path, and StartSettings builds an AppSettings around it, with the frame codes from the
// file and the endpoint from the environment or the private default. ReadPrinterList gives the
// model names, which also name the printers' sections in the same file. The unit and serial
// settings set here are start values that PrepareDownload later replaces from the chosen printer's
// section.
constexpr const char* kPrivateDefaultAddress = "192.168.200.99";
constexpr int kMaxPrinterKeys = 99;
}  // namespace

std::string DefaultNetworkEndpoint() {
    if (const char* fromEnvironment = std::getenv("GLYPHON_ENDPOINT");
        fromEnvironment != nullptr && fromEnvironment[0] != '\0') {
        // A printer URI pasted from the spooler's list works here too.
        const UriReading uri = ReadPrinterUri(fromEnvironment);
        // Text that does not read as a socket URI is passed on as it stands, with no check here.
        return uri.form == UriForm::Socket ? uri.endpoint : std::string(fromEnvironment);
    }
    return std::string(kPrivateDefaultAddress) + "," + std::to_string(kDefaultNetworkPort);
}

FrameCodes ReadFrameCodes(const std::string& settingsPath) {
    FrameCodes codes;
    // The mask wraps values outside a byte: 379 gives 123 (379 - 256), and -1 gives 255.
    codes.start = static_cast<uint8_t>(GetProfileInt(settingsPath, "Code", "1", 123) & 0xFF);
    codes.endCommand = static_cast<uint8_t>(GetProfileInt(settingsPath, "Code", "2", 124) & 0xFF);
    codes.endFrame = static_cast<uint8_t>(GetProfileInt(settingsPath, "Code", "3", 125) & 0xFF);
    return codes;
}

AppSettings StartSettings(const std::string& settingsPath) {
    AppSettings settings;
    settings.settingsPath = settingsPath;
    settings.frameCodes = ReadFrameCodes(settingsPath);
    settings.printerModel.clear();
    settings.deviceName = "COM1";
    settings.serialSettings = kDefaultSerialSettings;
    settings.networkEndpoint = DefaultNetworkEndpoint();
    settings.unitKB = 0;
    return settings;
}

namespace {
// An environment variable's value, or "" when it is unset.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}
}  // namespace

std::string UserSettingsPath() {
#ifdef _WIN32
    return LocalAppDataFolder() + "\\glyphon\\" + kSettingsFileName;
#endif
    std::string base = Environment("XDG_CONFIG_HOME");
    if (base.empty() || base.front() != '/') {
        base = HomeFolderPath() + "/.config";
    }
    // Trailing slashes go so that the join below adds just one: "/cfg//" leads to
    // "/cfg/glyphon/Glyphon.ini".
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    return base + "/glyphon/" + kSettingsFileName;
}

SettingsLocation FindSettingsFile() {
    if (std::string named = Environment("GLYPHON_INI"); !named.empty()) {
        return {std::move(named), SettingsSource::Environment};
    }
    // The kind is tested, not mere existence, so a folder of that name falls through to the
    // program's own file.
    if (std::string user = UserSettingsPath(); StatusOfPath(user).kind == FileKind::Regular) {
        return {std::move(user), SettingsSource::User};
    }
    // No separator is added here, so the folder text has to end with its own.
    return {ExecutableFolder() + kSettingsFileName, SettingsSource::Program};
}

std::string DefaultSettingsPath() {
    return FindSettingsFile().path;
}

std::vector<std::string> ReadPrinterList(const std::string& settingsPath) {
    std::vector<std::string> models;
    for (int key = 1; key <= kMaxPrinterKeys; ++key) {
        std::string name = GetProfileText(settingsPath, "Printer", std::to_string(key));
        // A gap ends the list: with keys 1, 2 and 4 set, key 4 is not reached.
        if (name.empty()) {
            break;
        }
        models.push_back(std::move(name));
    }
    return models;
}

}  // namespace glyphon
