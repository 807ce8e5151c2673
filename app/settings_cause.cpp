// SPDX-License-Identifier: Apache-2.0
#include "app/settings_cause.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace glyphon {
namespace {

// strerror's words, starting in lower case as the rest of a sentence.
std::string ErrorWords(int error) {
    std::string words = std::strerror(error);
    if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z') {
        words[0] = static_cast<char>(words[0] - 'A' + 'a');
    }
    return words;
}

// "key \"Head\" of section [LX-200] in PATH (…)".
std::string KeyText(const std::string& key, const std::string& section, const std::string& path) {
    return "key \"" + key + "\" of section [" + section + "] in " + SettingsFileText(path);
}

}  // namespace

// The path is compared as text, and the first match decides: a path that GLYPHON_INI names is
// reported that way even if it is also the user's own file. Another spelling of the same file
// matches nothing and keeps the --ini wording.
std::string SettingsFileText(const std::string& path) {
    const char* named = std::getenv("GLYPHON_INI");
    std::string where = "named by --ini";
    // A variable that is set but empty counts as not set.
    if (named != nullptr && named[0] != '\0' && path == named) {
        where = "set by GLYPHON_INI";
    } else if (path == UserSettingsPath()) {
        where = "your own settings file";
    } else if (path == ExecutableFolder() + kSettingsFileName) {
        where = "the program's settings file";
    }
    return path + " (" + where + ")";
}

std::string SettingsFileProblem(const std::string& path) {
    if (path.empty()) {
        return "no settings file is named";
    }
    // The kind is settled before the open, so a missing file or a folder gets its own words
    // instead of a system error.
    switch (StatusOfPath(path).kind) {
        case FileKind::None:
            return SettingsFileText(path) + " does not exist";
        case FileKind::Folder:
            return SettingsFileText(path) + " is a folder, not a settings file";
        case FileKind::Other:
            return SettingsFileText(path) + " is not a regular file";
        case FileKind::Regular:
            break;
    }
    FileHandle file;
    int64_t size = 0;
    // The open is a trial for access rights and the like; nothing is read, and the contents are
    // not judged here.
    if (!OpenInputFile(path, file, size)) {
        return SettingsFileText(path) + " cannot be read: " + ErrorWords(errno);
    }
    return {};
}

// The key itself is not looked up: once the file proves readable, the answer rests on the caller
// having found no printer.
std::string NoPrinterCause(const std::string& path) {
    if (std::string problem = SettingsFileProblem(path); !problem.empty()) {
        return problem;
    }
    return SettingsFileText(path) + " lists no printer: key \"1\" of section [Printer] is " +
           "missing or empty";
}

std::string DownloadRefusalCause(DownloadRefusal refusal, const AppSettings& settings,
                                 int64_t fileSize) {
    const std::string& path = settings.settingsPath;
    const std::string& model = settings.printerModel;
    switch (refusal) {
        case DownloadRefusal::None:
            return {};
        case DownloadRefusal::FileError:
            // The size alone tells the two file errors apart: 0 or less is called empty, and a
            // positive size is reported as too large.
            if (fileSize <= 0) {
                return "the download file is empty";
            }
            return "the download file has " + std::to_string(fileSize) +
                   " bytes; a download file must stay below 2 GiB";
        case DownloadRefusal::NoUnit:
        case DownloadRefusal::SettingsError:
            // Both remaining refusals concern the settings, so they share the file check below. It
            // comes before the keys because a file that cannot be read would make every key look
            // missing.
            break;
    }
    if (std::string problem = SettingsFileProblem(path); !problem.empty()) {
        return problem;
    }
    if (refusal == DownloadRefusal::NoUnit) {
        return KeyText("Unit", model, path) + " is missing, not a number or below 1";
    }
    // The default of 0 makes a missing key look the same as a written 0, and the message covers
    // both.
    if (GetProfileInt(path, model, "Head", 0) == 0) {
        return KeyText("Head", model, path) + " is missing, not a number or 0";
    }
    // Reached by elimination, without reading Timeout. If Head is wrong as well, Head is the one
    // named, and Timeout comes up after that is mended.
    return KeyText("Timeout", model, path) + " is missing, not a number or below 1";
}

}  // namespace glyphon
