// The checks and reads a download makes before it starts a session, shared by the main
// window and the command line.
#pragma once

#include <cstdint>
#include <string>

#include "app/app_settings.h"
#include "app/size_text.h"

namespace glyphon {

inline constexpr const char* kFileErrorText = "File Error, Please select a correct file.";
inline constexpr const char* kSettingsErrorText = "\"Glyphon.ini\" Error, Please reinstall.";
inline constexpr const char* kCopyErrorText = "CopyFile Error, Please execute again.";
inline constexpr const char* kConfirmDownloadText =
    "Make sure the printer is ready.\nAre you sure to start downloading?";
inline constexpr const char* kConfirmCancelText = "Are you sure to cancel?";

// The devices the program offers, in the order of its device list.
inline constexpr const char* kDeviceNames[] = {"USB", "LAN", "COM1", "COM2", "LPT1", "FILE"};
bool IsOfferedDevice(const std::string& deviceName);

// The port settings text a device opens with: the endpoint for "LAN", "ZEF" for "USB", the
// serial settings for "COM1" and "COM2", empty for anything else.
std::string PortSettingsTextFor(const std::string& deviceName, const AppSettings& settings);

enum class DownloadRefusal { None, FileError, SettingsError };

struct DownloadParameters {
    int32_t sizeKB = 0;  // the file size in KB counted up to a multiple of 128
    int32_t head = 0;
    int32_t timeoutMs = 0;
};

// Reads what a download of `fileSize` bytes needs for settings.printerModel: the size in KB
// (an empty file, or one too large for a data frame, is refused), "Com" into
// settings.serialSettings whatever it holds, and "Head" and "Timeout" (either 0 is refused).
DownloadRefusal PrepareDownload(AppSettings& settings, int64_t fileSize, DownloadParameters& out);

}  // namespace glyphon
