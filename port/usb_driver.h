// SPDX-License-Identifier: Apache-2.0
// The USB kind of the port record: a printer found by its selection text (or named by its
// device path) and reached over the bulk endpoints of its printer interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/session_clock.h"
#include "port/port_session.h"
#include "port/port_steps.h"
#include "port/usb_backend.h"

namespace glyphon {

// Open: fails with ECANCELED when the awaiting coroutine has been cancelled. The vendor digits
// of the token "ZEF" are the target's (port.usbVendor); a malformed vendor
// (port.usbVendorProblem) fails a search with openCause saying so. A settings text that begins
// with two backslashes is opened as a path; any other is a selection text, and exactly one
// matching printer opens (its path then replaces the settings text); none or several fail with
// lastSystemError 0 and the record's openCause saying which, except that a single matching
// printer refused for lack of permission fails with EACCES and its path in the settings text.
// The record's openTarget names the printer tried ("USB printer 1-3"). The search and the open
// are quick and do not wait.
//
// Write: pieces of at most kWritePieceBytes, a pause of kWritePiecePauseMs after each (the
// shared WriteInPieces of the serial and parallel kinds); each piece may take up to `timeoutMs`
// (TimedOut, lastSystemError 0); a piece that moves fewer bytes is continued, and turns that
// move nothing for `timeoutMs` end in TimedOut too rather than loop for ever.
//
// Read: one bulk transfer of up to `capacity` bytes within `timeoutMs`; a transfer that ends
// with 0 bytes returns true with 0; nothing by the time-out is TimedOut.
//
// A cancel of the awaiting coroutine ends the transfer under way at once (WriteFailed or
// ReadFailed, ECANCELED). Every transfer has ended when Read or Write returns. One Read and one
// Write may be under way at once.
class UsbDriver final : public PortDriver {
  public:
    explicit UsbDriver(UsbBackend& backend) : backend_(backend) {}

    asio::awaitable<bool> Open(PortSession& port) override;
    asio::awaitable<bool> Write(PortSession& port, const uint8_t* data, int32_t length,
                                int32_t timeoutMs) override;
    asio::awaitable<bool> Read(PortSession& port, uint8_t* buffer, int32_t capacity,
                               int32_t& received, int32_t timeoutMs) override;
    asio::awaitable<void> Close(PortSession& port) override;

  private:
    bool Select(PortSession& port);
    // One bulk transfer of a write; `lastProgress` is when a piece last moved a byte.
    asio::awaitable<PieceEnd> OutPiece(const uint8_t* data, int32_t length, uint32_t pieceMs,
                                       SessionClock::time_point& lastProgress);

    UsbBackend& backend_;
    std::unique_ptr<UsbPrinterDevice> device_;
};

// How texts name the printer at a device path: "USB printer 1-3" (its bus position), or the
// path itself when it names no position.
std::string UsbPrinterName(const std::string& path);

}  // namespace glyphon
