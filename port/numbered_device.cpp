#include "port/numbered_device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/device_paths.h"

namespace glyphon {

namespace {

int Fail(PortSession& port, int32_t status, int32_t error) {
    port.lastSystemError = error;
    port.status = status;
    return -1;
}

}  // namespace

int OpenNumberedDevice(PortSession& port, int32_t maxNumber, int accessFlags) {
    // The same rule as the path's: only digits after the letters ("COM1x" is no device).
    const int32_t number = DeviceNumber(port.deviceName);
    if (number < 1 || number > maxNumber) {
        return Fail(port, PortStatus::kBadSettings, 0);
    }
    const std::optional<std::string> path = SystemPathForDevice(port.deviceName, port.settingsPath);
    if (!path) {
        return Fail(port, PortStatus::kOpenFailed, ENOENT);
    }
    const int fd = open(path->c_str(), accessFlags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return Fail(port, PortStatus::kOpenFailed, errno);
    }
    // A lock that every program honouring it sees, root included.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int32_t error = errno == EWOULDBLOCK ? EBUSY : errno;
        close(fd);
        return Fail(port, PortStatus::kOpenFailed, error);
    }
    return fd;
}

}  // namespace glyphon
