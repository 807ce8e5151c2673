// SPDX-License-Identifier: Apache-2.0
#include "app/download_request.h"

#include <climits>
#include <utility>

#include "platform/profile.h"
#include "protocol/prepared_download.h"
#include "types/size_text.h"

namespace glyphon {

// Turns the settings and a file size into a SessionPlan, or a refusal, before a session exists.
// PrepareDownload reads the chosen printer's section and then calls PortTargetFor, which resolves
// the device name with the text that PortSettingsTextFor picks for its kind. The caller's plan is
// filled only on success, but the unit and serial settings read on the way stay in AppSettings
// even after a refusal.
bool IsOfferedDevice(const std::string& deviceName) {
    for (const char* name : kDeviceNames) {
        if (deviceName == name) {
            return true;
        }
    }
    return false;
}

std::string PortSettingsTextFor(const std::string& deviceName, const AppSettings& settings) {
    switch (PortKindForDevice(deviceName)) {
        case PortKind::Network:
            return settings.networkEndpoint;
        case PortKind::Usb:
            return "ZEF";
        case PortKind::Serial:
            return settings.serialSettings;
        case PortKind::Parallel:
        case PortKind::None:
            break;
    }
    return {};
}

PortTarget PortTargetFor(const AppSettings& settings) {
    return ResolvePortTarget(settings.deviceName,
                             PortSettingsTextFor(settings.deviceName, settings),
                             settings.settingsPath);
}

DownloadRefusal PrepareDownload(AppSettings& settings, int64_t fileSize, SessionPlan& out) {
    const std::string& path = settings.settingsPath;
    const std::string& section = settings.printerModel;
    // Stored before it is checked, so after NoUnit the settings hold the refused value.
    settings.unitKB = GetProfileInt(path, section, "Unit", 0);
    if (settings.unitKB < 1) {
        return DownloadRefusal::NoUnit;
    }
    // A size beyond the largest download file is refused before anything is computed from it.
    if (fileSize <= 0 || fileSize > kMaxDownloadFileBytes) {
        return DownloadRefusal::FileError;
    }
    const int64_t sizeKB = DownloadSizeKB(fileSize);
    // Has to come before PortTargetFor below, which takes a serial device's port text from this
    // field.
    settings.serialSettings = GetProfileText(path, section, "Com");
    const int32_t head = GetProfileInt(path, section, "Head", 0);
    // A negative time-out would wrap to a wait of weeks; it is as unusable as 0.
    const int32_t timeoutMs = GetProfileInt(path, section, "Timeout", 0);
    // The head is refused only at 0, which is also what a missing key gives; the time-out must be
    // above 0.
    if (head == 0 || timeoutMs <= 0) {
        return DownloadRefusal::SettingsError;
    }
    SessionPlan plan;
    plan.target = PortTargetFor(settings);
    plan.fileBytes = fileSize;
    plan.sizeKB = static_cast<int32_t>(sizeKB);
    plan.head = head;
    plan.timeoutMs = timeoutMs;
    plan.unitKB = settings.unitKB;
    // A missing key gives the default limit. The file's block count is not compared with it here.
    plan.blockLimit = GetProfileInt(path, section, "WCB_0", kDefaultBlockLimit);
    out = std::move(plan);
    return DownloadRefusal::None;
}

std::string TooManyBlocksCause(int64_t fileBytes, int32_t unitKB, const std::string& model,
                               int32_t blockLimit) {
    const int64_t blocks = DownloadBlocks(fileBytes, unitKB);
    // A count of 1 gives "1 block; ", other counts the plural.
    return std::to_string(blocks) + (blocks == 1 ? " block; " : " blocks; ") + model +
           " takes at most " + std::to_string(blockLimit);
}

}  // namespace glyphon
