// SPDX-License-Identifier: Apache-2.0
// The USB kind of the port record: a printer found by its selection text (or named by its
// device path) and reached over the bulk endpoints of its printer interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "port/port_session.h"
#include "port/usb_backend.h"

namespace glyphon {

// Open: fails with ECANCELED when the owner has cancelled. The vendor digits of the token
// "ZEF" are read at each open: $GLYPHON_USB_VENDOR, else [USB] Vendor of port.settingsPath. A
// settings text that begins with two backslashes is opened as a path; any other is a selection
// text, and exactly one matching printer opens (its path then replaces the settings text); none or
// several fail with lastSystemError 0 and the record's openCause saying which, except that a
// single matching printer refused for lack of permission fails with EACCES and its path in the
// settings text. The record's openTarget names the printer tried ("USB printer 1-3").
//
// Write: pieces of at most 2048 bytes, a 10 ms pause after each; each piece may take up to
// `timeoutMs` (TimedOut, lastSystemError 0); a piece that moves fewer bytes is continued, and
// turns that move nothing for `timeoutMs` end in TimedOut too rather than loop for ever.
//
// Read: one bulk transfer of up to `capacity` bytes within `timeoutMs`; a transfer that ends
// with 0 bytes returns true with 0; nothing by the time-out is TimedOut.
//
// Every transfer has ended when Read or Write returns. One Read and one Write may run at once.
class UsbDriver final : public PortDriver {
  public:
    UsbDriver(UsbBackend& backend, Clock& clock) : backend_(backend), clock_(clock) {}

    bool Open(PortSession& port) override;
    bool Write(PortSession& port, const uint8_t* data, int32_t length, int32_t timeoutMs) override;
    bool Read(PortSession& port, uint8_t* buffer, int32_t capacity, int32_t& received,
              int32_t timeoutMs) override;
    void Close(PortSession& port) override;

  private:
    UsbBackend& backend_;
    Clock& clock_;
    std::unique_ptr<UsbPrinterDevice> device_;
};

// Largest piece of one bulk write, and the pause after each.
inline constexpr int32_t kUsbWritePieceBytes = 2048;
inline constexpr uint32_t kUsbWritePauseMs = 10;

// How texts name the printer at a device path: "USB printer 1-3" (its bus position), or the
// path itself when it names no position.
std::string UsbPrinterName(const std::string& path);

}  // namespace glyphon
