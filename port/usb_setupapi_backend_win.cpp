// SPDX-License-Identifier: Apache-2.0
// The USB backend on Windows: the printers are the device interfaces of the USB printer class
// (SetupAPI), each reached through the printer class driver's handle with overlapped reads and
// writes (Asio's stream_handle). Windows' own interface path has the form of the program's path
// text (\\?\usb#vid_1a2b&pid_00ff#SERIAL#{class}): its last segment stands where the bus
// position stands on other systems.
#include <windows.h>
#include <winsock2.h>

#include <initguid.h>
#include <setupapi.h>
#include <usbprint.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <tuple>

#include <asio/buffer.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/windows/stream_handle.hpp>

#include "platform/session_clock.h"
#include "platform/win32_text.h"
#include "port/timed_step.h"
#include "port/usb_backend.h"
#include "port/usb_selection.h"

namespace glyphon {
namespace {

// The vendor, product and serial number written in an interface path, and its last segment.
std::optional<UsbPrinterInfo> InfoFromInterfacePath(const std::string& path) {
    // \\?\usb#vid_XXXX&pid_YYYY#SERIAL#{GUID}
    std::string lower = path;
    // The folded copy is used for searching. Folding ASCII letters keeps the length, so offsets
    // found in it also hold in `path`, from which the serial number is cut with its case intact.
    for (char& c : lower) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    const std::size_t vid = lower.find("#vid_");
    const std::size_t pid = lower.find("&pid_");
    // "#vid_" is five characters and the number four, so the product tag must start exactly nine
    // after the vendor tag.
    if (vid == std::string::npos || pid == std::string::npos || pid != vid + 9) {
        return std::nullopt;
    }
    unsigned vendor = 0;
    unsigned product = 0;
    // "%4x" reads at most four digits, so both values stay within 0xffff and the casts to 16 bits
    // lose nothing.
    if (std::sscanf(lower.c_str() + vid, "#vid_%4x&pid_%4x", &vendor, &product) != 2) {
        return std::nullopt;
    }
    const std::size_t serialStart = lower.find('#', pid);
    const std::size_t last = lower.rfind('#');
    // Two separate '#' are needed after the product number. In "...&pid_00ff#AB12#{class}" the
    // serial number is "AB12" and the last segment "{class}". A further '#' between them would
    // stay in the serial number until UsbDevicePath replaces it.
    if (serialStart == std::string::npos || last <= serialStart) {
        return std::nullopt;
    }
    UsbPrinterInfo info;
    info.vendorId = static_cast<uint16_t>(vendor);
    info.productId = static_cast<uint16_t>(product);
    info.serialNumber = path.substr(serialStart + 1, last - serialStart - 1);
    info.busPosition = path.substr(last + 1);
    return info;
}

// The interface paths of every attached USB printer.
std::vector<std::string> PrinterInterfacePaths() {
    std::vector<std::string> paths;
    HDEVINFO set = ::SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USBPRINT, nullptr, nullptr,
                                          DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    // A failed query gives the same empty list as a machine with no printer attached.
    if (set == INVALID_HANDLE_VALUE) {
        return paths;
    }
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA item{};
        // SetupAPI identifies the structure version by cbSize, so it must be filled in before the
        // call.
        item.cbSize = sizeof item;
        if (!::SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USBPRINT, index,
                                           &item)) {
            break;  // ERROR_NO_MORE_ITEMS
        }
        // The call without a buffer is expected to fail and serves to report the size needed. If
        // it reports nothing, size stays 0 and the item is skipped below.
        DWORD size = 0;
        ::SetupDiGetDeviceInterfaceDetailW(set, &item, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            continue;
        }
        std::vector<uint8_t> buffer(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        // This is the size of the fixed structure, not of the buffer; SetupAPI refuses the call
        // when the whole buffer size stands here.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (::SetupDiGetDeviceInterfaceDetailW(set, &item, detail, size, nullptr, nullptr)) {
            paths.push_back(Narrow(detail->DevicePath));
        }
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return paths;
}

// The handle must be overlapped because stream_handle completes its operations through an I/O
// completion port. Failure shows as INVALID_HANDLE_VALUE, and callers read GetLastError straight
// away, before another call can replace it.
HANDLE OpenPrinter(const std::string& path) {
    return ::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

// The distinction matters to SelectUsbDevicePaths, which reports Denied printers to the user of
// the search and leaves Busy and Failed ones out.
UsbAccess AccessFor(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
            return UsbAccess::Denied;
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return UsbAccess::Busy;
        default:
            return UsbAccess::Failed;
    }
}

// Once the handle is assigned, stream_ owns it and the destructor closes it. The constructor drops
// the error of the assignment, so IsOpen is the way to learn that it failed and must be asked
// before the first transfer.
class HandlePrinter final : public UsbPrinterDevice {
  public:
    HandlePrinter(const asio::any_io_executor& executor, HANDLE handle) : stream_(executor) {
        asio::error_code ignored;
        stream_.assign(handle, ignored);
    }
    ~HandlePrinter() override {
        asio::error_code ignored;
        stream_.close(ignored);
    }
    bool IsOpen() const { return stream_.is_open(); }

    asio::awaitable<UsbTransfer> BulkOut(const uint8_t* data, int32_t length,
                                         uint32_t timeoutMs) override {
        // With `deferred` nothing starts here; Transfer launches the write together with its
        // timer. One write may take fewer bytes than asked, so callers must go by `transferred`. A
        // negative length would turn into a huge size in the cast.
        co_return co_await Transfer(
            stream_.async_write_some(asio::buffer(data, static_cast<std::size_t>(length)),
                                     asio::experimental::deferred),
            timeoutMs);
    }
    asio::awaitable<UsbTransfer> BulkIn(uint8_t* buffer, int32_t capacity,
                                        uint32_t timeoutMs) override {
        co_return co_await Transfer(
            stream_.async_read_some(asio::buffer(buffer, static_cast<std::size_t>(capacity)),
                                    asio::experimental::deferred),
            timeoutMs);
    }

  private:
    // The transfer raced with its time-out; the loser is cancelled (CancelIoEx underneath) and
    // waited for, so the buffer is free again when this returns.
    template <typename Operation>
    static asio::awaitable<UsbTransfer> Transfer(Operation operation, uint32_t timeoutMs) {
        // The object refers to state shared with the coroutine, so asking it after the wait also
        // shows a cancellation that arrived during the wait.
        const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
        SessionTimer timer(co_await asio::this_coro::executor);
        timer.expires_after(Ms(timeoutMs));
        // The tuple holds the order of completion, the transfer's error, its byte count and the
        // timer's error. The transfer is operation 0 and the timer operation 1, so a first entry
        // of 1 in the order means that the time ran out first.
        const auto ended = co_await asio::experimental::make_parallel_group(
                               std::move(operation), timer.async_wait(asio::experimental::deferred))
                               .async_wait(asio::experimental::wait_for_one(), kUseTuple);
        UsbTransfer end;
        const asio::error_code error = std::get<1>(ended);
        end.transferred = static_cast<int32_t>(std::get<2>(ended));
        // The order of the tests matters. An outside cancellation ends both operations, so neither
        // their order nor their errors mean much then. A time-out cancels the transfer, whose
        // error would otherwise be read as Failed. The byte count is kept in every case.
        if (cancel.cancelled() != asio::cancellation_type::none) {
            end.result = UsbTransfer::Result::Cancelled;
            end.systemError = ECANCELED;
        } else if (std::get<0>(ended)[0] == 1) {
            end.result = UsbTransfer::Result::TimedOut;
        } else if (!error) {
            end.result = UsbTransfer::Result::Completed;
        } else if (error.value() == ERROR_DEVICE_NOT_CONNECTED ||
                   error.value() == ERROR_FILE_NOT_FOUND || error == asio::error::eof) {
            end.result = UsbTransfer::Result::NoDevice;
            end.systemError = ENODEV;
        } else {
            end.result = UsbTransfer::Result::Failed;
            end.systemError = ErrnoFromWin32(static_cast<uint32_t>(error.value()));
        }
        co_return end;
    }

    asio::windows::stream_handle stream_;
};

class SetupApiBackend final : public UsbBackend {
  public:
    std::vector<UsbPrinterInfo> ListPrinters() override {
        std::vector<UsbPrinterInfo> printers;
        for (const std::string& path : PrinterInterfacePaths()) {
            std::optional<UsbPrinterInfo> info = InfoFromInterfacePath(path);
            if (!info) {
                continue;
            }
            // Opening is the test of access. The handle is closed at once, since Open gets its own
            // later and a lingering one could stand in its way.
            HANDLE trial = OpenPrinter(path);
            if (trial == INVALID_HANDLE_VALUE) {
                const DWORD error = ::GetLastError();
                info->access = AccessFor(error);
                info->systemError = ErrnoFromWin32(error);
            } else {
                ::CloseHandle(trial);
            }
            printers.push_back(std::move(*info));
        }
        return printers;
    }

    // `systemError` is written only when nullptr is returned. The first interface that matches
    // decides the outcome; if it cannot be opened, no other is tried.
    std::unique_ptr<UsbPrinterDevice> Open(const UsbPrinterInfo& where,
                                           const asio::any_io_executor& executor,
                                           int32_t& systemError) override {
        // The printer must still be attached under the same numbers and serial number.
        const std::string wanted = UsbDevicePath(where);
        for (const std::string& path : PrinterInterfacePaths()) {
            const std::optional<UsbPrinterInfo> info = InfoFromInterfacePath(path);
            // Both sides go through UsbDevicePath, so characters replaced in the serial number
            // compare equal and the case of the hex digits plays no part. The serial number and
            // last segment must agree in case.
            if (!info || UsbDevicePath(*info) != wanted) {
                continue;
            }
            HANDLE handle = OpenPrinter(path);
            if (handle == INVALID_HANDLE_VALUE) {
                const DWORD error = ::GetLastError();
                // Both errors that AccessFor counts as Busy become the one value EBUSY.
                systemError = AccessFor(error) == UsbAccess::Busy ? EBUSY : ErrnoFromWin32(error);
                return nullptr;
            }
            auto printer = std::make_unique<HandlePrinter>(executor, handle);
            if (!printer->IsOpen()) {
                systemError = EIO;
                return nullptr;
            }
            return printer;
        }
        systemError = ENODEV;
        return nullptr;
    }
};

}  // namespace

UsbBackend& SystemUsbBackend() {
    // Built on the first call, which C++ makes safe across threads, and shared by all callers. The
    // backend has no fields: each listing and each opening enumerates the interfaces anew.
    static SetupApiBackend backend;
    return backend;
}

}  // namespace glyphon
