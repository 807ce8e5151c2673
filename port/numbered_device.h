// SPDX-License-Identifier: Apache-2.0
// The open that the serial and parallel kinds share: the device file that a COM<n> or LPT<n>
// name leads to, taken for this program alone.
#pragma once

#include <cstdint>

#include "port/port_session.h"

namespace glyphon {

// The device numbers each kind accepts: COM1 to COM256, LPT1 to LPT9.
inline constexpr int32_t kMaxSerialDeviceNumber = 256;
inline constexpr int32_t kMaxParallelDeviceNumber = 9;

// Opens the device non-blocking, never as the controlling terminal and without waiting for a
// carrier or a reader, then takes an exclusive lock (a held lock reads as EBUSY). Returns the
// descriptor, or -1 with nothing left open and the record's status set: kBadSettings (error 0)
// when the name's number is outside 1..maxNumber, else kOpenFailed with the reason: EINVAL when
// the name's GLYPHON_DEVICE_ variable is set but empty, ENODEV when the path is neither a
// character device nor a FIFO (a regular file, say, which is left as it was), else the system's.
#ifdef _WIN32
// Windows: the same rules on the handle of the port's path (\\.\COM<n>, \\.\LPT<n> or what
// the variable or the settings file named when the plan was made), opened for overlapped I/O and
// not shared (a port another program holds reads as EBUSY). Returns the handle, or nullptr as
// above; ENODEV when the path is not a character device or a pipe standing in for one.
void* OpenNumberedDevice(PortSession& port, int32_t maxNumber, bool forReading);
#else
int OpenNumberedDevice(PortSession& port, int32_t maxNumber, int accessFlags);
#endif

}  // namespace glyphon
