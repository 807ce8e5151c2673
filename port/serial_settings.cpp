// SPDX-License-Identifier: Apache-2.0
#include "port/serial_settings.h"

#include <cstdio>

namespace glyphon {
namespace {

// The speeds a settings text may ask for.
bool KnownBaud(int32_t baud) {
    switch (baud) {
        case 2400:
        case 4800:
        case 9600:
        case 19200:
        case 38400:
        case 57600:
        case 115200:
            return true;
        default:
            return false;
    }
}

#ifndef _WIN32
constexpr cc_t kXonChar = 0x11;
constexpr cc_t kXoffChar = 0x13;

bool SpeedFor(int32_t baud, speed_t& speed) {
    switch (baud) {
        case 2400:
            speed = B2400;
            return true;
        case 4800:
            speed = B4800;
            return true;
        case 9600:
            speed = B9600;
            return true;
        case 19200:
            speed = B19200;
            return true;
        case 38400:
            speed = B38400;
            return true;
        case 57600:
            speed = B57600;
            return true;
        case 115200:
            speed = B115200;
            return true;
        default:
            return false;
    }
}
#endif

}  // namespace

std::optional<SerialSettings> ParseSerialSettings(const std::string& text) {
    SerialSettings settings;
    // The pattern's %c takes the character right after the comma, a blank included, so
    // "9600, N,8,1,0" fails on the parity check below as it should.
    int baud = 0;
    int dataBits = 0;
    int stopBits = 0;
    int flow = 0;
    const int fields = std::sscanf(text.c_str(), "%d,%c,%d,%d,%d", &baud, &settings.parity,
                                   &dataBits, &stopBits, &flow);
    if (fields < 4) {
        return std::nullopt;
    }
    settings.baud = baud;
    settings.dataBits = dataBits;
    settings.stopBits = stopBits;
    settings.flowControl = fields == 5 ? flow : 0;
    if (!KnownBaud(settings.baud)) {
        return std::nullopt;
    }
    if (settings.parity != 'N' && settings.parity != 'E' && settings.parity != 'O') {
        return std::nullopt;
    }
    if (settings.dataBits != 7 && settings.dataBits != 8) {
        return std::nullopt;
    }
    if (settings.stopBits != 1 && settings.stopBits != 2) {
        return std::nullopt;
    }
    return settings;
}

int32_t InterByteGapMs(int32_t baud) {
    return baud <= 9600 ? 100 : 10;
}

// The line settings on Linux:
// - raw and binary (cfmakeraw): no echo, no line editing, no character translation, no null
//   stripping, no signals from received bytes; the receiver on (CREAD) and the modem status
//   lines ignored (CLOCAL), so no carrier is waited for and a lost carrier hangs nothing up;
// - speed, character size (CS7, CS8), parity (PARENB, PARODD) and stop bits (CSTOPB) as the
//   text says; parity checking (INPCK) on for "E" and "O". A byte with a parity error then
//   reads as 0 (no error character and no marking are configured);
// - no read timer in the line discipline (VTIME 0) and VMIN 1: the driver's descriptor is
//   non-blocking, so a read with nothing there fails as "would block" (and the driver waits
//   for the line with Asio) instead of returning 0, which would read as the line's end.
// The flow-control number asks for:
//   mode   DTR        RTS        output waits for CTS and DSR   XON/XOFF both ways
//   0      handshake  on         yes                            yes
//   1, 3   on         on         yes                            yes
//   2      on         handshake  no                             no
//   4      handshake  on         no                             no
//   other  on         on         no                             no
// and becomes:
// - "waits for CTS" -> CRTSCTS. Linux ties it to RTS: with CRTSCTS the driver lowers RTS
//   itself while its receive buffer is full, where the mode asks RTS to be held on.
// - "waits for DSR": termios has no DSR flow control; not applied.
// - DTR "handshake": no Linux counterpart; DTR is held asserted instead.
// - RTS "handshake" without CTS (mode 2): Linux offers RTS flow control only together with
//   waiting for CTS, which this mode must not do (a printer that leaves CTS low would stall
//   every write), so RTS is held asserted.
// - XON/XOFF -> IXON and IXOFF with VSTART 0x11 and VSTOP 0x13, IXANY off (only XON resumes
//   output). The kernel decides when it sends XOFF and XON: the 100 and 500 byte thresholds
//   and the 10060/4096 byte queue sizes cannot be set.
// - The end-of-file and event characters (0x0A in modes 0, 1, 3) mean nothing to a raw line
//   and nothing waits for them: not applied.
#ifndef _WIN32
termios BuildSerialLine(const SerialSettings& settings, const termios& current) {
    termios line = current;
    cfmakeraw(&line);
    line.c_cflag |= CLOCAL | CREAD;
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    line.c_cflag |= settings.dataBits == 7 ? CS7 : CS8;
    line.c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR | PARMRK | IXON | IXOFF | IXANY);
    if (settings.parity != 'N') {
        line.c_cflag |= PARENB;
        line.c_iflag |= INPCK;
        if (settings.parity == 'O') {
            line.c_cflag |= PARODD;
        }
    }
    if (settings.stopBits == 2) {
        line.c_cflag |= CSTOPB;
    }
    speed_t speed = B9600;
    SpeedFor(settings.baud, speed);
    cfsetispeed(&line, speed);
    cfsetospeed(&line, speed);

    const int32_t mode = settings.flowControl;
    if (mode == 0 || mode == 1 || mode == 3) {
        line.c_cflag |= CRTSCTS;
        line.c_iflag |= IXON | IXOFF;
    }
    line.c_cc[VSTART] = kXonChar;
    line.c_cc[VSTOP] = kXoffChar;
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    return line;
}
#endif

}  // namespace glyphon
