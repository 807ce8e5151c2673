#include "port/numbered_device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/device_paths.h"
#include "port/serial_settings.h"

namespace glyphon {

NumberedDeviceOpen OpenNumberedDevice(const PortSession& port, int32_t maxNumber, int accessFlags) {
    NumberedDeviceOpen result;
    const int32_t number = DeviceNumber(port.deviceName);
    if (number < 1 || number > maxNumber) {
        result.badNumber = true;
        return result;
    }
    const std::optional<std::string> path = SystemPathForDevice(port.deviceName, port.settingsPath);
    if (!path) {
        result.error = ENOENT;
        return result;
    }
    const int fd = open(path->c_str(), accessFlags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    // A lock that every program honouring it sees, root included.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result.error = errno == EWOULDBLOCK ? EBUSY : errno;
        close(fd);
        return result;
    }
    result.fd = fd;
    return result;
}

}  // namespace glyphon
