// SPDX-License-Identifier: Apache-2.0
#include "port/usb_driver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "port/usb_selection.h"

namespace glyphon {
namespace {

bool FailOpen(PortSession& port, int32_t error) {
    port.lastSystemError = error;
    port.status = PortStatus::kOpenFailed;
    return false;
}

}  // namespace

bool UsbDriver::Open(PortSession& port) {
    device_.reset();  // a driver opened twice holds one printer
    // Nothing here waits for long (a search and one open); a cancel is honoured before each.
    if (port.Cancelled()) {
        return FailOpen(port, ECANCELED);
    }
    if (!IsUsbDevicePath(port.settingsText)) {
        std::vector<std::string> paths;
        std::vector<std::string> denied;
        FindUsbDevicePaths(backend_, UsbVendorDigits(port.settingsPath), port.settingsText, paths,
                           &denied);
        if (paths.size() != 1) {
            // A single printer that is there but refused is worth naming: the usual cause on
            // a desktop is a missing access rule.
            if (paths.empty() && denied.size() == 1) {
                port.settingsText = denied.front();
                port.openTarget = UsbPrinterName(port.settingsText);
                return FailOpen(port, EACCES);
            }
            port.openCause = paths.empty()
                                 ? "no USB printer is picked by \"" + port.settingsText + "\""
                                 : std::to_string(paths.size()) + " USB printers are picked by \"" +
                                       port.settingsText + "\", and USB opens only one";
            return FailOpen(port, 0);
        }
        port.settingsText = paths.front();
    }
    port.openTarget = UsbPrinterName(port.settingsText);
    const std::optional<UsbPrinterInfo> where = ParseUsbDevicePath(port.settingsText);
    if (!where) {
        return FailOpen(port, ENOENT);
    }
    if (port.Cancelled()) {
        return FailOpen(port, ECANCELED);
    }
    int32_t error = 0;
    device_ = backend_.Open(*where, error);
    if (!device_) {
        return FailOpen(port, error != 0 ? error : EIO);
    }
    return true;
}

bool UsbDriver::Write(PortSession& port, const uint8_t* data, int32_t length, int32_t timeoutMs) {
    port.bytesWritten = 0;
    const auto pieceTimeout = static_cast<uint32_t>(timeoutMs > 0 ? timeoutMs : 1);
    int32_t sent = 0;
    uint32_t lastProgress = clock_.TickCount();
    while (sent < length) {
        const int32_t piece = std::min(length - sent, kUsbWritePieceBytes);
        const UsbTransfer outcome = device_->BulkOut(data + sent, piece, pieceTimeout);
        // Bytes that went before a time-out or an error still count for the progress shown.
        const int32_t moved = std::max(0, std::min(outcome.transferred, piece));
        sent += moved;
        port.bytesWritten += moved;
        switch (outcome.result) {
            case UsbTransfer::Result::Completed:
                break;
            case UsbTransfer::Result::TimedOut:
                port.lastSystemError = 0;
                port.status = PortStatus::kTimedOut;
                return false;
            case UsbTransfer::Result::Stalled:
            case UsbTransfer::Result::NoDevice:
            case UsbTransfer::Result::Failed:
                port.lastSystemError = outcome.systemError != 0 ? outcome.systemError : EIO;
                port.status = PortStatus::kWriteFailed;
                return false;
        }
        const uint32_t now = clock_.TickCount();
        if (moved > 0) {
            lastProgress = now;
        } else if (ElapsedMs(lastProgress, now) >= pieceTimeout) {
            // A printer that keeps taking nothing would otherwise be asked for ever.
            port.lastSystemError = 0;
            port.status = PortStatus::kTimedOut;
            return false;
        }
        clock_.Sleep(kUsbWritePauseMs);
    }
    port.status = PortStatus::kOk;
    return true;
}

bool UsbDriver::Read(PortSession& port, uint8_t* buffer, int32_t capacity, int32_t& received,
                     int32_t timeoutMs) {
    received = 0;
    if (capacity <= 0) {
        return true;  // nothing asked, nothing to wait for
    }
    const auto timeout = static_cast<uint32_t>(timeoutMs > 0 ? timeoutMs : 1);
    const UsbTransfer outcome = device_->BulkIn(buffer, capacity, timeout);
    received = std::max(0, std::min(outcome.transferred, capacity));
    switch (outcome.result) {
        case UsbTransfer::Result::Completed:
            return true;  // also with 0 bytes: the printer sent an empty packet
        case UsbTransfer::Result::TimedOut:
            if (received > 0) {
                return true;  // some came before the time ran out
            }
            port.status = PortStatus::kTimedOut;
            return false;
        case UsbTransfer::Result::Stalled:
        case UsbTransfer::Result::NoDevice:
        case UsbTransfer::Result::Failed:
            received = 0;
            port.lastSystemError = outcome.systemError != 0 ? outcome.systemError : EIO;
            port.status = PortStatus::kReadFailed;
            return false;
    }
    return false;
}

void UsbDriver::Close(PortSession&) {
    device_.reset();
}

std::string UsbPrinterName(const std::string& path) {
    const std::string position = UsbBusPositionOf(path);
    return position.empty() ? path : "USB printer " + position;
}

}  // namespace glyphon
