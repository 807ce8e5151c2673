// SPDX-License-Identifier: Apache-2.0
// The serial settings text ("9600,N,8,1,0"), read and checked without touching a device, and
// the line settings it stands for.
#pragma once

#ifndef _WIN32
#include <termios.h>
#endif

#include <cstdint>
#include <optional>
#include <string>

namespace glyphon {

// The five fields of a serial settings text, read with the pattern "%d,%c,%d,%d,%d": the parity
// letter must follow the first comma at once, and flow control is 0 when the text stops after
// the stop bits. Nothing for a text whose first four fields cannot all be read or hold a value
// outside the accepted ones (baud 2400 to 115200 in the usual steps, parity N, E or O, 7 or 8
// data bits, 1 or 2 stop bits). Any flow-control number is accepted.
struct SerialSettings {
    int32_t baud = 9600;
    char parity = 'N';
    int32_t dataBits = 8;
    int32_t stopBits = 1;
    int32_t flowControl = 0;
};
std::optional<SerialSettings> ParseSerialSettings(const std::string& text);

// The longest gap between two received bytes before a read turn hands over what it has:
// 100 ms at 9600 baud and below, 10 ms above.
int32_t InterByteGapMs(int32_t baud);

// The termios settings the serial settings text stands for, starting from `current` (the
// device's own settings): a raw, binary line with the text's speed, character size, parity and
// stop bits and its flow control. The DTR and RTS lines are held asserted in every mode (the
// driver raises them after applying this); see the source for what each setting becomes.
#ifndef _WIN32
termios BuildSerialLine(const SerialSettings& settings, const termios& current);
#endif

}  // namespace glyphon
