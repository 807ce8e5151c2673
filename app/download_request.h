// SPDX-License-Identifier: Apache-2.0
// The checks and reads a download makes before it starts a session, shared by the main
// window and the command line.
#pragma once

#include <cstdint>
#include <string>

#include "app/app_settings.h"
#include "protocol/session_plan.h"
#include "types/size_text.h"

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

// The port settings text a device opens with, by its kind: the endpoint for the network kind,
// "ZEF" for USB, the serial settings for every "COM" device, empty for anything else.
std::string PortSettingsTextFor(const std::string& deviceName, const AppSettings& settings);
// Where settings.deviceName leads with those settings: its port settings text, and the paths
// and USB vendor of the settings file and the environment.
PortTarget PortTargetFor(const AppSettings& settings);

// NoUnit: the printer's "Unit" is missing or below 1, so it has no block size to count with.
enum class DownloadRefusal { None, NoUnit, FileError, SettingsError };

// Makes the plan for a download of `fileSize` bytes to settings.deviceName for
// settings.printerModel. Reads "Unit" into settings.unitKB (below 1 is refused), the size in KB
// (an empty file, or one too large for a data frame, is refused), "Com" into
// settings.serialSettings whatever it holds, "Head" and "Timeout" (0 or below is refused) and
// "WCB_0".
DownloadRefusal PrepareDownload(AppSettings& settings, int64_t fileSize, SessionPlan& out);

// Why a download file is too big for a printer model, in numbers, the same way wherever a
// file is refused for its blocks: "34 blocks; LX-200 takes at most 30". The blocks are counted
// as the download counts them (DownloadBlocks); the check itself is HasTooManyBlocks, in
// protocol/prepared_download.h.
std::string TooManyBlocksCause(int64_t fileBytes, int32_t unitKB, const std::string& model,
                               int32_t blockLimit);

}  // namespace glyphon
