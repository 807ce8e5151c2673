// SPDX-License-Identifier: Apache-2.0
#include "port/usb_driver.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include <asio/this_coro.hpp>

#include "platform/session_clock.h"
#include "port/usb_selection.h"

namespace glyphon {
// Finds the one printer the settings text picks and puts its path there; false (with the
// record's failure filled in) when there is not exactly one.
bool UsbDriver::Select(PortSession& port) {
    if (!port.usbVendorProblem.empty()) {
        // A mistyped vendor picks nothing rather than every printer.
        port.openCause = port.usbVendorProblem;
        return FailOpen(port, 0);
    }
    std::vector<std::string> paths;
    std::vector<std::string> denied;
    FindUsbDevicePaths(backend_, port.usbVendor, port.settingsText, paths, &denied);
    if (paths.size() == 1) {
        port.settingsText = paths.front();
        return true;
    }
    // A single printer that is there but refused is worth naming: the usual cause on a
    // desktop is a missing access rule.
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

asio::awaitable<bool> UsbDriver::Open(PortSession& port) {
    device_.reset();  // a driver opened twice holds one printer
    // The search and the open do not suspend the coroutine, so a cancel can only have come
    // before them.
    const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
    if (StepCancelled(cancel)) {
        co_return FailOpen(port, ECANCELED);
    }
    if (!IsUsbDevicePath(port.settingsText) && !Select(port)) {
        co_return false;
    }
    port.openTarget = UsbPrinterName(port.settingsText);
    const std::optional<UsbPrinterInfo> where = ParseUsbDevicePath(port.settingsText);
    if (!where) {
        co_return FailOpen(port, ENOENT);
    }
    int32_t error = 0;
    device_ = backend_.Open(*where, co_await asio::this_coro::executor, error);
    if (!device_) {
        co_return FailOpen(port, error != 0 ? error : EIO);
    }
    co_return true;
}

asio::awaitable<bool> UsbDriver::Write(PortSession& port, const uint8_t* data, int32_t length,
                                       int32_t timeoutMs) {
    if (!device_) {
        port.bytesWritten = 0;
        co_return FailStep(port, PortStatus::kWriteFailed, ENODEV);
    }
    const auto pieceMs = static_cast<uint32_t>(timeoutMs > 0 ? timeoutMs : 1);
    SessionClock::time_point lastProgress = SessionClock::now();
    co_return co_await WriteInPieces(
        port, data, length, kNoWriteLimit,
        [this, pieceMs, &lastProgress](const uint8_t* piece, int32_t size) {
            return OutPiece(piece, size, pieceMs, lastProgress);
        });
}

asio::awaitable<PieceEnd> UsbDriver::OutPiece(const uint8_t* data, int32_t length, uint32_t pieceMs,
                                              SessionClock::time_point& lastProgress) {
    const UsbTransfer outcome = co_await device_->BulkOut(data, length, pieceMs);
    // Bytes that went before a time-out or an error still count for the progress shown.
    const int32_t moved = std::max(0, std::min(outcome.transferred, length));
    switch (outcome.result) {
        case UsbTransfer::Result::Completed:
            break;
        case UsbTransfer::Result::TimedOut:
            co_return PieceEnd{moved, PortStatus::kTimedOut, 0};
        case UsbTransfer::Result::Cancelled:
            co_return PieceEnd{moved, PortStatus::kWriteFailed, ECANCELED};
        case UsbTransfer::Result::Stalled:
        case UsbTransfer::Result::NoDevice:
        case UsbTransfer::Result::Failed:
            co_return PieceEnd{moved, PortStatus::kWriteFailed,
                               outcome.systemError != 0 ? outcome.systemError : EIO};
    }
    const SessionClock::time_point now = SessionClock::now();
    if (moved > 0) {
        lastProgress = now;
    } else if (now - lastProgress >= Ms(pieceMs)) {
        // A printer that keeps taking nothing would otherwise be asked for ever.
        co_return PieceEnd{0, PortStatus::kTimedOut, 0};
    }
    co_return PieceEnd{moved, PortStatus::kOk, 0};
}

asio::awaitable<bool> UsbDriver::Read(PortSession& port, uint8_t* buffer, int32_t capacity,
                                      int32_t& received, int32_t timeoutMs) {
    received = 0;
    if (capacity <= 0) {
        co_return true;  // nothing asked, nothing to wait for
    }
    if (!device_) {
        co_return FailStep(port, PortStatus::kReadFailed, ENODEV);
    }
    const auto timeout = static_cast<uint32_t>(timeoutMs > 0 ? timeoutMs : 1);
    const UsbTransfer outcome = co_await device_->BulkIn(buffer, capacity, timeout);
    received = std::max(0, std::min(outcome.transferred, capacity));
    switch (outcome.result) {
        case UsbTransfer::Result::Completed:
            co_return true;  // also with 0 bytes: the printer sent an empty packet
        case UsbTransfer::Result::TimedOut:
            if (received > 0) {
                co_return true;  // some came before the time ran out
            }
            port.status = PortStatus::kTimedOut;
            co_return false;
        case UsbTransfer::Result::Cancelled:
            received = 0;
            co_return FailStep(port, PortStatus::kReadFailed, ECANCELED);
        case UsbTransfer::Result::Stalled:
        case UsbTransfer::Result::NoDevice:
        case UsbTransfer::Result::Failed:
            break;
    }
    received = 0;
    co_return FailStep(port, PortStatus::kReadFailed,
                       outcome.systemError != 0 ? outcome.systemError : EIO);
}

asio::awaitable<void> UsbDriver::Close(PortSession&) {
    device_.reset();
    co_return;
}

std::string UsbPrinterName(const std::string& path) {
    const std::string position = UsbBusPositionOf(path);
    return position.empty() ? path : "USB printer " + position;
}

}  // namespace glyphon
