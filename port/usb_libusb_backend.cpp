// SPDX-License-Identifier: Apache-2.0
// The USB backend on libusb-1.0.
//
// Each open printer has a libusb context of its own and one thread that handles that context's
// events. Transfers are asynchronous: the calling thread submits one and sleeps on a condition
// variable until its callback has run, so a read on one thread and a write on another never
// wait for each other (two synchronous transfers on one context can), and nothing spins. libusb
// ends a transfer at its own time-out; should the callback still be late, the caller cancels
// and waits for it, so a transfer has always ended when the call returns.
#include <cerrno>

#include "port/usb_backend.h"

// The header declares zero-sized arrays, a common extension the pedantic warnings flag.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#include <libusb.h>
#pragma GCC diagnostic pop
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "port/usb_selection.h"

namespace glyphon {
namespace {

constexpr uint32_t kLateCallbackGraceMs = 1000;  // past libusb's own time-out
constexpr long kEventWaitUs = 100000;            // the event thread looks at its stop flag
constexpr std::size_t kMaxPortChain = 8;
constexpr uint16_t kFallbackPacketBytes = 64;

int32_t ErrnoFor(int error) {
    switch (error) {
        case LIBUSB_ERROR_IO:
            return EIO;
        case LIBUSB_ERROR_INVALID_PARAM:
            return EINVAL;
        case LIBUSB_ERROR_ACCESS:
            return EACCES;
        case LIBUSB_ERROR_NO_DEVICE:
            return ENODEV;
        case LIBUSB_ERROR_NOT_FOUND:
            return ENOENT;
        case LIBUSB_ERROR_BUSY:
            return EBUSY;
        case LIBUSB_ERROR_TIMEOUT:
            return ETIMEDOUT;
        case LIBUSB_ERROR_OVERFLOW:
            return EOVERFLOW;
        case LIBUSB_ERROR_PIPE:
            return EPIPE;
        case LIBUSB_ERROR_INTERRUPTED:
            return EINTR;
        case LIBUSB_ERROR_NO_MEM:
            return ENOMEM;
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return EOPNOTSUPP;
        default:
            return EIO;
    }
}

struct ContextExit {
    void operator()(libusb_context* context) const { libusb_exit(context); }
};
using ContextPtr = std::unique_ptr<libusb_context, ContextExit>;

ContextPtr MakeContext() {
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) {
        return nullptr;
    }
    return ContextPtr(context);
}

struct DeviceListFree {
    void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};

// The printer interface of a device and the endpoints it talks through.
struct PrinterInterface {
    int configuration = 1;
    int number = 0;
    int altSetting = 0;
    uint8_t outEndpoint = 0;
    uint8_t inEndpoint = 0;  // 0: a printer that only receives
    uint16_t inPacketBytes = kFallbackPacketBytes;
};

// Printer-class interfaces with a bulk OUT endpoint; per interface the first alternate setting
// that also has a bulk IN endpoint, else the first with OUT alone.
std::vector<PrinterInterface> PrinterInterfaces(libusb_device* device) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0 &&
        libusb_get_config_descriptor(device, 0, &config) != 0) {
        return {};
    }
    std::vector<PrinterInterface> found;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        std::optional<PrinterInterface> outOnly;
        std::optional<PrinterInterface> both;
        for (int a = 0; a < interface.num_altsetting && !both; ++a) {
            const libusb_interface_descriptor& setting = interface.altsetting[a];
            if (setting.bInterfaceClass != LIBUSB_CLASS_PRINTER) {
                continue;
            }
            PrinterInterface candidate;
            candidate.configuration = config->bConfigurationValue;
            candidate.number = setting.bInterfaceNumber;
            candidate.altSetting = setting.bAlternateSetting;
            for (int e = 0; e < setting.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
                if ((endpoint.bmAttributes & 0x03) != LIBUSB_TRANSFER_TYPE_BULK) {
                    continue;
                }
                const bool in = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
                if (in && candidate.inEndpoint == 0) {
                    candidate.inEndpoint = endpoint.bEndpointAddress;
                    candidate.inPacketBytes = endpoint.wMaxPacketSize & 0x07FF;
                    if (candidate.inPacketBytes == 0) {
                        candidate.inPacketBytes = kFallbackPacketBytes;
                    }
                } else if (!in && candidate.outEndpoint == 0) {
                    candidate.outEndpoint = endpoint.bEndpointAddress;
                }
            }
            if (candidate.outEndpoint == 0) {
                continue;
            }
            if (candidate.inEndpoint != 0) {
                both = candidate;
            } else if (!outOnly) {
                outOnly = candidate;
            }
        }
        if (both || outOnly) {
            found.push_back(both ? *both : *outOnly);
        }
    }
    libusb_free_config_descriptor(config);
    return found;
}

std::string DevicePosition(libusb_device* device) {
    uint8_t ports[kMaxPortChain];
    const int count = libusb_get_port_numbers(device, ports, static_cast<int>(kMaxPortChain));
    std::string text = std::to_string(libusb_get_bus_number(device)) + "-";
    if (count <= 0) {
        return text + "0";
    }
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            text += '.';
        }
        text += std::to_string(ports[i]);
    }
    return text;
}

std::string InterfacePosition(const std::string& device, const PrinterInterface& interface,
                              bool first) {
    if (first) {
        return device;
    }
    return device + ":" + std::to_string(interface.configuration) + "." +
           std::to_string(interface.number);
}

// The serial number the kernel read when the device arrived; readable without opening it.
std::string SysfsSerial(const std::string& position) {
    std::ifstream file("/sys/bus/usb/devices/" + position + "/serial");
    std::string serial;
    std::getline(file, serial);
    return serial;
}

std::string DescriptorSerial(libusb_device_handle* handle, uint8_t index) {
    if (index == 0) {
        return {};
    }
    unsigned char text[256];
    const int length = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text);
    if (length <= 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

// Whether this program could claim the interface now. A kernel printer driver counts as free:
// the open detaches it for the session.
UsbAccess TrialClaim(libusb_device_handle* handle, int number, int32_t& error) {
    if (libusb_kernel_driver_active(handle, number) == 1) {
        return UsbAccess::Ok;
    }
    const int claimed = libusb_claim_interface(handle, number);
    if (claimed == 0) {
        libusb_release_interface(handle, number);
        return UsbAccess::Ok;
    }
    error = ErrnoFor(claimed);
    if (claimed == LIBUSB_ERROR_BUSY) {
        return UsbAccess::Busy;
    }
    return claimed == LIBUSB_ERROR_ACCESS ? UsbAccess::Denied : UsbAccess::Failed;
}

struct TransferWait {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
};

void LIBUSB_CALL OnTransferEnded(libusb_transfer* transfer) {
    auto* wait = static_cast<TransferWait*>(transfer->user_data);
    std::lock_guard<std::mutex> lock(wait->mutex);
    wait->done = true;
    wait->ended.notify_all();  // under the lock: the waiter cannot return and free it first
}

class LibusbPrinterDevice final : public UsbPrinterDevice {
  public:
    LibusbPrinterDevice(ContextPtr context, libusb_device_handle* handle,
                        const PrinterInterface& interface)
        : context_(std::move(context)), handle_(handle), interface_(interface) {}

    // False when no thread could be started for the events.
    bool StartEvents() {
        try {
            events_ = std::thread([this] { HandleEvents(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    ~LibusbPrinterDevice() override {
        if (events_.joinable()) {
            stop_ = true;
            libusb_interrupt_event_handler(context_.get());
            events_.join();
        }
        // With auto-detach on, the release gives the kernel driver back.
        libusb_release_interface(handle_, interface_.number);
        libusb_close(handle_);
    }

    UsbTransfer BulkOut(const uint8_t* data, int32_t length, uint32_t timeoutMs) override {
        // libusb takes a writable buffer; an OUT transfer only reads it.
        return Run(interface_.outEndpoint, const_cast<uint8_t*>(data), length, timeoutMs);
    }

    UsbTransfer BulkIn(uint8_t* buffer, int32_t capacity, uint32_t timeoutMs) override {
        if (interface_.inEndpoint == 0) {
            return {UsbTransfer::Result::Failed, 0, EOPNOTSUPP};
        }
        std::lock_guard<std::mutex> lock(readMutex_);
        if (!leftover_.empty()) {
            return TakeLeftover(buffer, capacity);
        }
        // A device may send a whole packet whatever was asked for; read whole packets and keep
        // what does not fit for the next read instead of failing with an overflow.
        const int32_t packet = interface_.inPacketBytes;
        if (capacity % packet == 0) {
            return Run(interface_.inEndpoint, buffer, capacity, timeoutMs);
        }
        staging_.resize(static_cast<std::size_t>((capacity / packet + 1) * packet));
        UsbTransfer outcome = Run(interface_.inEndpoint, staging_.data(),
                                  static_cast<int32_t>(staging_.size()), timeoutMs);
        const int32_t got = std::max(0, outcome.transferred);
        const int32_t taken = std::min(got, capacity);
        std::copy_n(staging_.begin(), taken, buffer);
        leftover_.assign(staging_.begin() + taken, staging_.begin() + got);
        outcome.transferred = taken;
        return outcome;
    }

  private:
    UsbTransfer TakeLeftover(uint8_t* buffer, int32_t capacity) {
        const auto taken =
            std::min<std::size_t>(leftover_.size(), static_cast<std::size_t>(capacity));
        std::copy_n(leftover_.begin(), taken, buffer);
        leftover_.erase(leftover_.begin(), leftover_.begin() + static_cast<std::ptrdiff_t>(taken));
        return {UsbTransfer::Result::Completed, static_cast<int32_t>(taken), 0};
    }

    void HandleEvents() {
        while (!stop_.load()) {
            timeval wait{0, kEventWaitUs};
            libusb_handle_events_timeout_completed(context_.get(), &wait, nullptr);
        }
    }

    UsbTransfer Run(uint8_t endpoint, uint8_t* buffer, int32_t length, uint32_t timeoutMs) {
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        if (transfer == nullptr) {
            return {UsbTransfer::Result::Failed, 0, ENOMEM};
        }
        TransferWait wait;
        libusb_fill_bulk_transfer(transfer, handle_, endpoint, buffer, length, OnTransferEnded,
                                  &wait, timeoutMs);
        const int submitted = libusb_submit_transfer(transfer);
        if (submitted != 0) {
            libusb_free_transfer(transfer);
            if (submitted == LIBUSB_ERROR_NO_DEVICE) {
                return {UsbTransfer::Result::NoDevice, 0, ENODEV};
            }
            if (submitted == LIBUSB_ERROR_PIPE) {
                libusb_clear_halt(handle_, endpoint);
                return {UsbTransfer::Result::Stalled, 0, EPIPE};
            }
            return {UsbTransfer::Result::Failed, 0, ErrnoFor(submitted)};
        }
        {
            std::unique_lock<std::mutex> lock(wait.mutex);
            const auto limit = std::chrono::milliseconds(timeoutMs + kLateCallbackGraceMs);
            if (!wait.ended.wait_for(lock, limit, [&] { return wait.done; })) {
                lock.unlock();
                libusb_cancel_transfer(transfer);
                lock.lock();
                wait.ended.wait(lock, [&] { return wait.done; });
            }
        }
        const libusb_transfer_status status = transfer->status;
        const int32_t moved = transfer->actual_length;
        libusb_free_transfer(transfer);
        switch (status) {
            case LIBUSB_TRANSFER_COMPLETED:
                return {UsbTransfer::Result::Completed, moved, 0};
            case LIBUSB_TRANSFER_TIMED_OUT:
            case LIBUSB_TRANSFER_CANCELLED:
                return {UsbTransfer::Result::TimedOut, moved, 0};
            case LIBUSB_TRANSFER_STALL:
                // Clearing the halt is one system call, no event handling: safe beside the
                // event thread and a transfer on the other endpoint.
                libusb_clear_halt(handle_, endpoint);
                return {UsbTransfer::Result::Stalled, moved, EPIPE};
            case LIBUSB_TRANSFER_NO_DEVICE:
                return {UsbTransfer::Result::NoDevice, moved, ENODEV};
            case LIBUSB_TRANSFER_OVERFLOW:
                return {UsbTransfer::Result::Failed, moved, EOVERFLOW};
            case LIBUSB_TRANSFER_ERROR:
                break;
        }
        return {UsbTransfer::Result::Failed, moved, EIO};
    }

    ContextPtr context_;
    libusb_device_handle* handle_;
    PrinterInterface interface_;
    std::atomic<bool> stop_{false};
    std::thread events_;
    std::mutex readMutex_;  // one read at a time; guards the staging and leftover bytes
    std::vector<uint8_t> staging_;
    std::vector<uint8_t> leftover_;
};

class LibusbBackend final : public UsbBackend {
  public:
    std::vector<UsbPrinterInfo> ListPrinters() override {
        std::vector<UsbPrinterInfo> printers;
        ContextPtr context = MakeContext();
        if (!context) {
            return printers;
        }
        libusb_device** raw = nullptr;
        const ssize_t count = libusb_get_device_list(context.get(), &raw);
        if (count < 0) {
            return printers;
        }
        std::unique_ptr<libusb_device*, DeviceListFree> list(raw);
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device* device = raw[i];
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(device, &descriptor) != 0) {
                continue;
            }
            const std::vector<PrinterInterface> interfaces = PrinterInterfaces(device);
            if (interfaces.empty()) {
                continue;
            }
            const std::string position = DevicePosition(device);
            libusb_device_handle* handle = nullptr;
            const int opened = libusb_open(device, &handle);
            std::string serial =
                opened == 0 ? DescriptorSerial(handle, descriptor.iSerialNumber) : std::string();
            if (serial.empty()) {
                serial = SysfsSerial(position);
            }
            for (std::size_t k = 0; k < interfaces.size(); ++k) {
                UsbPrinterInfo info;
                info.vendorId = descriptor.idVendor;
                info.productId = descriptor.idProduct;
                info.serialNumber = serial;
                info.busPosition = InterfacePosition(position, interfaces[k], k == 0);
                info.interfaceNumber = interfaces[k].number;
                if (opened != 0) {
                    info.access =
                        opened == LIBUSB_ERROR_ACCESS ? UsbAccess::Denied : UsbAccess::Failed;
                    info.systemError = ErrnoFor(opened);
                } else {
                    info.access = TrialClaim(handle, interfaces[k].number, info.systemError);
                }
                printers.push_back(info);
            }
            if (handle != nullptr) {
                libusb_close(handle);
            }
        }
        return printers;
    }

    std::unique_ptr<UsbPrinterDevice> Open(const UsbPrinterInfo& where,
                                           int32_t& systemError) override {
        ContextPtr context = MakeContext();
        if (!context) {
            systemError = EIO;
            return nullptr;
        }
        libusb_device** raw = nullptr;
        const ssize_t count = libusb_get_device_list(context.get(), &raw);
        if (count < 0) {
            systemError = ErrnoFor(static_cast<int>(count));
            return nullptr;
        }
        std::unique_ptr<libusb_device*, DeviceListFree> list(raw);
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device* device = raw[i];
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(device, &descriptor) != 0 ||
                descriptor.idVendor != where.vendorId || descriptor.idProduct != where.productId) {
                continue;
            }
            const std::string position = DevicePosition(device);
            const std::vector<PrinterInterface> interfaces = PrinterInterfaces(device);
            for (std::size_t k = 0; k < interfaces.size(); ++k) {
                if (InterfacePosition(position, interfaces[k], k == 0) == where.busPosition) {
                    return OpenInterface(std::move(context), device, descriptor, interfaces[k],
                                         where, systemError);
                }
            }
        }
        systemError = ENODEV;
        return nullptr;
    }

  private:
    static std::unique_ptr<UsbPrinterDevice> OpenInterface(
        ContextPtr context, libusb_device* device, const libusb_device_descriptor& descriptor,
        const PrinterInterface& interface, const UsbPrinterInfo& where, int32_t& systemError) {
        libusb_device_handle* handle = nullptr;
        const int opened = libusb_open(device, &handle);
        if (opened != 0) {
            systemError = ErrnoFor(opened);
            return nullptr;
        }
        auto fail = [&](int32_t error) -> std::unique_ptr<UsbPrinterDevice> {
            libusb_close(handle);
            systemError = error;
            return nullptr;
        };
        // A path names one device: another one in the same socket is not it.
        if (!where.serialNumber.empty()) {
            UsbPrinterInfo found = where;
            found.serialNumber = DescriptorSerial(handle, descriptor.iSerialNumber);
            if (UsbDevicePath(found) != UsbDevicePath(where)) {
                return fail(ENODEV);
            }
        }
        libusb_set_auto_detach_kernel_driver(handle, 1);
        const int claimed = libusb_claim_interface(handle, interface.number);
        if (claimed != 0) {
            return fail(ErrnoFor(claimed));
        }
        if (interface.altSetting != 0) {
            const int set =
                libusb_set_interface_alt_setting(handle, interface.number, interface.altSetting);
            if (set != 0) {
                libusb_release_interface(handle, interface.number);
                return fail(ErrnoFor(set));
            }
        }
        auto printer = std::make_unique<LibusbPrinterDevice>(std::move(context), handle, interface);
        if (!printer->StartEvents()) {
            systemError = EAGAIN;
            return nullptr;  // the device's own destructor releases and closes
        }
        return printer;
    }
};

}  // namespace

UsbBackend& SystemUsbBackend() {
    static LibusbBackend backend;
    return backend;
}

}  // namespace glyphon
