#include "app/main_dialog_logic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "app/size_text.h"
#include "platform/paths.h"

namespace glyphon {

std::string FileDateText(int64_t modifiedSeconds) {
    const auto seconds = static_cast<time_t>(modifiedSeconds);
    tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        return {};
    }
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02d/%4d %02d:%02d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year + 1900, local.tm_hour, local.tm_min);
    return text;
}

std::string SendBlockText(int64_t fileSize, int32_t unitKB) {
    return std::to_string(BlockCount(fileSize, unitKB));
}

std::string SendBlockTextForPrinter(int64_t fileSize, int32_t unitKB) {
    if (unitKB > 0 && fileSize > 0) {
        return SendBlockText(fileSize, unitKB);
    }
    return {};
}

std::optional<FileInfoTexts> FileInfoTextsFor(const std::string& path, int32_t unitKB) {
    const std::optional<FileInfo> info = QueryFileInfo(path);
    if (!info) {
        return std::nullopt;
    }
    FileInfoTexts texts;
    texts.size = info->size;
    texts.name = path;
    texts.sizeText = FormatSize(info->size);
    texts.dateText = FileDateText(info->modifiedSeconds);
    texts.sendBlockText = SendBlockText(info->size, unitKB);
    return texts;
}

DeviceControls ControlsForDevice(const std::string& deviceName) {
    DeviceControls controls;
    controls.configurationEnabled = deviceName == kDeviceLan;
    controls.changeBlocksEnabled = deviceName != kDeviceFile;
    return controls;
}

std::string ProgressText(int64_t fileSize, int32_t percent) {
    return FormatProgress(fileSize * percent / 100, fileSize);
}

namespace {

bool WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool CopyContent(int in, int out) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(n))) {
            return false;
        }
    }
}

}  // namespace

bool CopyFileReplacing(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty()) {
        return false;
    }
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    struct stat sourceStat {};
    if (fstat(in, &sourceStat) != 0 || !S_ISREG(sourceStat.st_mode)) {
        close(in);
        return false;
    }
    // The temporary file is created like any new file, so that the umask decides its mode.
    std::string temporary;
    int out = -1;
    for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
        temporary = to + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out < 0 && errno != EEXIST) {
            break;
        }
    }
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = CopyContent(in, out) && fsync(out) == 0;
    close(in);
    ok = close(out) == 0 && ok;
    if (ok && rename(temporary.c_str(), to.c_str()) == 0) {
        return true;
    }
    unlink(temporary.c_str());
    return false;
}

}  // namespace glyphon
