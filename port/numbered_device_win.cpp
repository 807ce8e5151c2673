// SPDX-License-Identifier: Apache-2.0
// Windows form of numbered_device.cpp: the port's handle, opened without sharing for overlapped
// I/O (Asio's serial_port and stream_handle wait on it).
#include "port/numbered_device.h"

#include <windows.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/device_paths.h"  // DeviceNumber
#include "platform/win32_text.h"

namespace glyphon {

namespace {

void* Fail(PortSession& port, int32_t error) {
    FailOpen(port, error);
    return nullptr;
}

}  // namespace

void* OpenNumberedDevice(PortSession& port, int32_t maxNumber, bool forReading) {
    const int32_t number = DeviceNumber(port.deviceName);
    if (number < 1 || number > maxNumber) {
        port.openCause = "no such port " + port.deviceName;
        port.lastSystemError = 0;
        port.status = PortStatus::kBadSettings;
        return nullptr;
    }
    const std::optional<std::string>& path = port.devicePath;
    port.openTarget = path ? *path : port.deviceName;
    if (!path) {
        return Fail(port, ENOENT);
    }
    if (path->empty()) {
        return Fail(port, EINVAL);  // its variable is set but empty
    }
    // No sharing: a second opener, in this program or another, is refused. Never created or
    // truncated: a path that is not a device comes out of this unchanged.
    const DWORD access = forReading ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
    HANDLE handle = ::CreateFileW(Widen(*path).c_str(), access, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A port that another program holds answers "access denied".
        return Fail(port, error == ERROR_ACCESS_DENIED ? EBUSY : ErrnoFromWin32(error));
    }
    // Only a character device (a port) or a pipe standing in for one is a printer port;
    // writing to a file would overwrite it in place. Checked on the handle itself.
    const DWORD type = ::GetFileType(handle);
    if (type != FILE_TYPE_CHAR && type != FILE_TYPE_PIPE) {
        ::CloseHandle(handle);
        port.openCause = port.openTarget + " is " +
                         (type == FILE_TYPE_DISK ? "a file" : "not a device") +
                         ", not a printer port";
        return Fail(port, ENODEV);
    }
    return handle;
}

}  // namespace glyphon
