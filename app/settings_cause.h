// SPDX-License-Identifier: Apache-2.0
// Why the settings file cannot serve, in words, for the details of the settings error in the
// window and for its message on the command line: which file (and where it was found), whether
// it is missing or unreadable, and which key of which section is wrong.
#pragma once

#include <cstdint>
#include <string>

#include "app/app_settings.h"
#include "app/download_request.h"

namespace glyphon {

// The settings file in a message: its path and where it came from, "… (set by GLYPHON_INI)",
// "… (your own settings file)", "… (the program's settings file)"; any other path was named on
// the command line ("… (named by --ini)").
std::string SettingsFileText(const std::string& path);

// Why the file at `path` cannot be read as settings ("… does not exist", "… cannot be read:
// permission denied", "… is a folder"); empty when it can.
std::string SettingsFileProblem(const std::string& path);

// Why the settings file lists no printer: a problem with the file itself, else that section
// [Printer] has no key "1".
std::string NoPrinterCause(const std::string& path);

// Why PrepareDownload refused a download of `fileSize` bytes for settings.printerModel: the
// file's problem, or the key that is missing or wrong ("Unit", "Head", "Timeout"), or for a
// FileError what is wrong with the size. Empty for DownloadRefusal::None.
std::string DownloadRefusalCause(DownloadRefusal refusal, const AppSettings& settings,
                                 int64_t fileSize);

}  // namespace glyphon
