// The open that the serial and parallel kinds share: the device file that a COM<n> or LPT<n>
// name leads to, taken for this program alone.
#pragma once

#include <cstdint>

#include "port/port_session.h"

namespace glyphon {

struct NumberedDeviceOpen {
    int fd = -1;
    bool badNumber = false;  // the name's number is outside 1..maxNumber; nothing was opened
    int32_t error = 0;       // errno-style reason when fd is -1 and the number was good
};

// Opens the device non-blocking, never as the controlling terminal and without waiting for a
// carrier or a reader, then takes an exclusive lock (a held lock reads as EBUSY). On failure
// nothing stays open.
NumberedDeviceOpen OpenNumberedDevice(const PortSession& port, int32_t maxNumber, int accessFlags);

}  // namespace glyphon
