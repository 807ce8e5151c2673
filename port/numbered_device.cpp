// SPDX-License-Identifier: Apache-2.0
#include "port/numbered_device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/device_paths.h"
#include "port/port_session.h"

namespace glyphon {

namespace {

int Fail(PortSession& port, int32_t error) {
    FailOpen(port, error);
    return -1;
}

// What a file that is no printer port is, for the cause of the refusal; nothing for a
// character device or a FIFO, which may be one.
const char* NotAPortKind(mode_t mode) {
    if (S_ISCHR(mode) || S_ISFIFO(mode)) {
        return nullptr;
    }
    if (S_ISBLK(mode)) {
        return "a block device (a disk)";
    }
    if (S_ISREG(mode)) {
        return "a regular file";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a device";
}

int FailNotAPort(PortSession& port, const char* kind) {
    port.openCause = port.openTarget + " is " + kind + ", not a printer port";
    return Fail(port, ENODEV);
}

}  // namespace

int OpenNumberedDevice(PortSession& port, int32_t maxNumber, int accessFlags) {
    // The same rule as the path's: only digits after the letters ("COM1x" is no device).
    const int32_t number = DeviceNumber(port.deviceName);
    if (number < 1 || number > maxNumber) {
        port.openCause = "no such port " + port.deviceName;
        port.lastSystemError = 0;
        port.status = PortStatus::kBadSettings;
        return -1;
    }
    const std::optional<std::string>& path = port.devicePath;
    port.openTarget = path ? *path : port.deviceName;
    if (!path) {
        return Fail(port, ENOENT);
    }
    if (path->empty()) {
        return Fail(port, EINVAL);  // its variable is set but empty
    }
    // A disk named as a port is refused by what it is before it is even opened: opening one
    // may already wake the drive.
    struct stat named {};
    if (stat(path->c_str(), &named) == 0 && S_ISBLK(named.st_mode)) {
        return FailNotAPort(port, NotAPortKind(named.st_mode));
    }
    // Never O_CREAT or O_TRUNC: a path that is not a device must come out of this unchanged.
    const int fd = open(path->c_str(), accessFlags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return Fail(port, errno);
    }
    // Only a character device (a port, a terminal) or a FIFO standing in for one is a printer
    // port; writing to a regular file would overwrite it in place. Checked on the descriptor
    // itself, so the path cannot change between the check and the use.
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int32_t error = errno;
        close(fd);
        return Fail(port, error);
    }
    if (const char* kind = NotAPortKind(info.st_mode)) {
        close(fd);
        return FailNotAPort(port, kind);
    }
    // A lock that every program honouring it sees, root included.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int32_t error = errno == EWOULDBLOCK ? EBUSY : errno;
        close(fd);
        return Fail(port, error);
    }
    return fd;
}

}  // namespace glyphon
