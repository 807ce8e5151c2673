// SPDX-License-Identifier: Apache-2.0
// The serial settings text ("Com" of a printer, or --serial) and the device names COM<n> and
// LPT<n>: read and turned into line settings without a device.
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/device_paths.h"
#include "port/serial_settings.h"

using namespace glyphon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<SerialSettings> settings = ParseSerialSettings(text);
    if (settings) {
        const SerialSettings& s = *settings;
        if ((s.parity != 'N' && s.parity != 'E' && s.parity != 'O') ||
            (s.dataBits != 7 && s.dataBits != 8) || (s.stopBits != 1 && s.stopBits != 2) ||
            s.baud < 2400 || s.baud > 115200) {
            std::abort();  // only accepted values come out
        }
        const termios line = BuildSerialLine(s, termios{});
        (void)line;
        if (InterByteGapMs(s.baud) <= 0) {
            std::abort();
        }
    }
    const int32_t number = DeviceNumber(text);
    if (number < 0 || number > 10000) {
        std::abort();
    }
    return 0;
}
