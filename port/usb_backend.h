// SPDX-License-Identifier: Apache-2.0
// The USB layer under the USB kind of the port record: list the printers that are attached,
// open one, move bytes over its bulk endpoints. One implementation talks to libusb; tests put a
// scripted one in its place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace glyphon {

// Whether a listed printer could be opened for this program just now.
enum class UsbAccess {
    Ok,      // opened and its printer interface is free (a kernel printer driver is fine)
    Denied,  // the system refused the open: no permission on the device node
    Busy,    // another program has claimed the printer interface
    Failed,  // any other failure (`systemError` says which)
};

// One printer-class interface of an attached device.
struct UsbPrinterInfo {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serialNumber;  // empty when the device has none or it could not be read
    // Where the device sits: bus number, '-', the port chain joined by '.' ("1-3", "2-1.4").
    // A device with more than one printer interface adds ":<configuration>.<interface>" for
    // each but its first.
    std::string busPosition;
    int interfaceNumber = 0;
    UsbAccess access = UsbAccess::Ok;
    int32_t systemError = 0;  // errno-style code when `access` is not Ok
};

// How one bulk transfer ended. `transferred` counts the bytes moved, also after a time-out, a
// cancel or an error, when some had already gone.
struct UsbTransfer {
    enum class Result { Completed, TimedOut, Cancelled, Stalled, NoDevice, Failed };
    Result result = Result::Completed;
    int32_t transferred = 0;
    int32_t systemError = 0;  // errno-style: for Stalled, NoDevice, Failed; ECANCELED
};

// One open printer with its printer interface claimed. Its transfers complete on the executor
// it was opened for (the session's io_context); it is used and destroyed there only.
class UsbPrinterDevice {
  public:
    // Releases the interface, gives a detached kernel driver back and closes the device. No
    // transfer may be in progress.
    virtual ~UsbPrinterDevice() = default;

    // A transfer ends when the device completes it, at `timeoutMs` (TimedOut), or at once when
    // the awaiting coroutine is cancelled through its cancellation slot, or was already
    // (Cancelled). In every case the device has let go of the buffer when the await returns.
    // One BulkOut and one BulkIn may be under way at once. `length` and `capacity` are at
    // least 1; `timeoutMs` at least 1.
    virtual asio::awaitable<UsbTransfer> BulkOut(const uint8_t* data, int32_t length,
                                                 uint32_t timeoutMs) = 0;
    virtual asio::awaitable<UsbTransfer> BulkIn(uint8_t* buffer, int32_t capacity,
                                                uint32_t timeoutMs) = 0;
};

class UsbBackend {
  public:
    virtual ~UsbBackend() = default;

    // Every printer-class interface of the attached devices, each with a trial open's outcome.
    virtual std::vector<UsbPrinterInfo> ListPrinters() = 0;

    // Opens the device at `where.busPosition` when it still carries `where`'s vendor and
    // product numbers (and serial number, when `where` has one), detaches a kernel driver from
    // its printer interface and claims it; its transfers will complete on `executor`. It runs
    // on the caller's thread and waits only for the device's answer to a descriptor request
    // (the serial number; libusb gives it at most a second). On failure returns nothing and
    // sets `systemError` (errno-style: EACCES, EBUSY, ENODEV, ...).
    virtual std::unique_ptr<UsbPrinterDevice> Open(const UsbPrinterInfo& where,
                                                   const asio::any_io_executor& executor,
                                                   int32_t& systemError) = 0;
};

// The USB backend of this system: libusb, or SetupAPI and the printer class driver on Windows.
UsbBackend& SystemUsbBackend();

}  // namespace glyphon
