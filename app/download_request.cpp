#include "app/download_request.h"

#include <climits>

#include "app/size_text.h"
#include "platform/profile.h"

namespace glyphon {

bool IsOfferedDevice(const std::string& deviceName) {
    for (const char* name : kDeviceNames) {
        if (deviceName == name) {
            return true;
        }
    }
    return false;
}

std::string PortSettingsTextFor(const std::string& deviceName, const AppSettings& settings) {
    if (deviceName == "LAN") {
        return settings.networkEndpoint;
    }
    if (deviceName == "USB") {
        return "ZEF";
    }
    if (deviceName == "COM1" || deviceName == "COM2") {
        return settings.serialSettings;
    }
    return {};
}

DownloadRefusal PrepareDownload(AppSettings& settings, int64_t fileSize, DownloadParameters& out) {
    // A size beyond the largest download file is refused before anything is computed from it.
    if (fileSize <= 0 || fileSize > kMaxDownloadFileBytes) {
        return DownloadRefusal::FileError;
    }
    const int64_t sizeKB = DownloadSizeKB(fileSize);
    const std::string& path = settings.settingsPath;
    const std::string& section = settings.printerModel;
    settings.serialSettings = GetProfileText(path, section, "Com");
    const int32_t head = GetProfileInt(path, section, "Head", 0);
    const int32_t timeoutMs = GetProfileInt(path, section, "Timeout", 0);
    if (head == 0 || timeoutMs == 0) {
        return DownloadRefusal::SettingsError;
    }
    out.sizeKB = static_cast<int32_t>(sizeKB);
    out.head = head;
    out.timeoutMs = timeoutMs;
    return DownloadRefusal::None;
}

}  // namespace glyphon
