// SPDX-License-Identifier: Apache-2.0
// The USB backend on libusb-1.0.
//
// Each open printer has a libusb context of its own, handled on the io_context the printer was
// opened for: each of libusb's descriptors (its event and timer descriptors, the device node)
// is watched through a duplicate with an Asio readiness wait; when one is ready, libusb handles
// its events without waiting, the transfers' callbacks run right there and post the completion
// to the awaiting coroutine. libusb's own time-outs come through its timer descriptor. A cancel
// of the awaiting coroutine cancels the transfer in libusb, and the await still ends only with
// libusb's callback, when the buffer is free again. Every libusb call is made on that one
// thread, so there is no lock of ours anywhere.
//
// The other way, a thread per open printer running libusb's event loop and posting the
// completions, was measured against this one on the emulated bus (umockdev, tests/usb; 2 cores
// shared with other builds at a load average of 10 to 15; 30 rounds of each step; the
// figures of this way come from `bench_usb_download --libusb-events`):
//
//                                       descriptors on the loop   event thread
//   threads started by an open          1 (libusb's own monitor)  2
//   CPU of the process, open and idle   0.2 ms/s                  320-430 ms/s
//   CPU while a read waits              125-160 ms/s (*)          -
//   cancel -> await ended               median 1.2-1.7 ms         never (hung)
//   printer's bytes -> await ended      median 1.1-1.5 ms         never (hung)
//   bulk OUT round trip                 median 1.5-1.6 ms         never (hung)
//
// The event thread spins on the emulated node, which reads as always ready, even with no
// transfer; and its reaping beside a submit or a cancel on the loop's thread lost a request in
// the emulation (two threads in requests on one node), so the first transfer never ended. With
// every libusb call on the one thread, no two requests on a node ever meet; and no thread of
// ours is left to stop at a close.
// (*) The emulated node is a file that the system's readiness wait (epoll) refuses; such a
// descriptor is looked at every millisecond while a transfer is under way, which is where the
// CPU and the latency above come from. A real usbfs node reports its completions through its
// readiness and is never looked at on a timer.
#include <cerrno>

#include "port/usb_backend.h"

// The header declares zero-sized arrays, a common extension the pedantic warnings flag.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#include <libusb.h>
#pragma GCC diagnostic pop
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/cancellation_state.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "port/usb_selection.h"

namespace glyphon {
namespace {

constexpr std::size_t kMaxPortChain = 8;
constexpr int kUnwaitableTickMs = 1;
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

// ---- one transfer as an Asio operation ----

// How a transfer's operation ended: not submitted (`submitError`, a libusb code), or ended
// after libusb's callback, with whether a cancel was asked for on the way.
struct TransferOutcome {
    int submitError = 0;
    bool cancelRequested = false;
};

class TransferCallBase {
  public:
    virtual ~TransferCallBase() = default;
    // libusb's callback, from inside its event handling on the loop.
    virtual void Ended() = 0;
};

void LIBUSB_CALL OnTransferEnded(libusb_transfer* transfer) {
    static_cast<TransferCallBase*>(transfer->user_data)->Ended();
}

// A submitted transfer and the handler of the coroutine that awaits it. The handler always
// runs by a post on its executor, never inside libusb's event handling: the coroutine may
// submit, cancel or close the device again at once. A cancel through the handler's slot asks libusb
// to cancel; the operation still ends only with the callback, when the buffer is free.
template <typename Handler>
class TransferCall final : public TransferCallBase {
  public:
    TransferCall(Handler handler, libusb_transfer* transfer, const asio::any_io_executor& fallback)
        : handler_(std::move(handler)),
          transfer_(transfer),
          work_(
              asio::prefer(asio::any_io_executor(asio::get_associated_executor(handler_, fallback)),
                           asio::execution::outstanding_work.tracked)) {}

    void Start() {
        transfer_->user_data = static_cast<TransferCallBase*>(this);
        transfer_->callback = OnTransferEnded;
        const int submitted = libusb_submit_transfer(transfer_);
        if (submitted != 0) {
            asio::post(work_, [this, submitted] { Complete(submitted); });
            return;
        }
        auto slot = asio::get_associated_cancellation_slot(handler_);
        if (slot.is_connected()) {
            slot.assign([this](asio::cancellation_type) {
                cancelRequested_ = true;
                libusb_cancel_transfer(transfer_);  // NOT_FOUND when it has just ended: fine
            });
        }
    }

    void Ended() override {
        asio::post(work_, [this] { Complete(0); });
    }

  private:
    void Complete(int submitError) {
        asio::get_associated_cancellation_slot(handler_).clear();
        Handler handler = std::move(handler_);
        const TransferOutcome outcome{submitError, cancelRequested_};
        const asio::any_io_executor work = std::move(work_);
        delete this;
        std::move(handler)(outcome);
    }

    Handler handler_;
    libusb_transfer* transfer_;
    asio::any_io_executor work_;  // keeps the context running while libusb holds the transfer
    bool cancelRequested_ = false;
};

template <typename Token>
auto AsyncTransfer(libusb_transfer* transfer, const asio::any_io_executor& executor,
                   Token&& token) {
    return asio::async_initiate<Token, void(TransferOutcome)>(
        [transfer, executor](auto handler) {
            using Call = TransferCall<std::decay_t<decltype(handler)>>;
            (new Call(std::move(handler), transfer, executor))->Start();
        },
        token);
}

struct TransferFree {
    void operator()(libusb_transfer* transfer) const { libusb_free_transfer(transfer); }
};
using TransferPtr = std::unique_ptr<libusb_transfer, TransferFree>;

// ---- libusb's events on the io_context ----

// libusb's descriptors of one context (its event and timer descriptors, the device's node),
// each watched on the io_context through a duplicate: when one is ready, libusb handles what
// happened without waiting, and the transfers' callbacks run right there. libusb's time-outs
// come through its timer descriptor. Descriptors that libusb adds or removes later are taken
// up on the loop.
class PollfdWatch final : public std::enable_shared_from_this<PollfdWatch> {
  public:
    PollfdWatch(libusb_context* context, const asio::any_io_executor& executor)
        : context_(context), executor_(executor) {}

    // errno-style: 0, or why libusb cannot be watched this way.
    int32_t Start();
    void Stop();

    // Around each transfer: a descriptor that cannot be waited on is looked at on a short
    // timer, and only while a transfer is under way.
    void TransferStarted();
    void TransferEnded();

  private:
    struct Watched {
        Watched(const asio::any_io_executor& executor, int original, int copy)
            : fd(original), descriptor(executor, copy) {}
        int fd;
        asio::posix::stream_descriptor descriptor;
        bool removed = false;
        bool unwaitable = false;
    };

    void Add(int fd, short events);
    void Remove(int fd);
    void Arm(const std::shared_ptr<Watched>& watched, asio::posix::descriptor_base::wait_type type);
    void Handle();
    void Tick();
    static void LIBUSB_CALL Added(int fd, short events, void* user);
    static void LIBUSB_CALL Removed(int fd, void* user);

    libusb_context* context_;
    asio::any_io_executor executor_;
    std::vector<std::shared_ptr<Watched>> watched_;
    bool stopped_ = false;
    int unwaitable_ = 0;  // descriptors the system's readiness wait refuses
    int transfers_ = 0;   // under way
    asio::steady_timer tick_{executor_};
    bool ticking_ = false;
};

int32_t PollfdWatch::Start() {
    if (libusb_pollfds_handle_timeouts(context_) == 0) {
        return EOPNOTSUPP;  // time-outs would need a timer of their own
    }
    libusb_set_pollfd_notifiers(context_, &PollfdWatch::Added, &PollfdWatch::Removed, this);
    const libusb_pollfd** fds = libusb_get_pollfds(context_);
    if (fds == nullptr) {
        return ENOMEM;
    }
    for (const libusb_pollfd** each = fds; *each != nullptr; ++each) {
        Add((*each)->fd, (*each)->events);
    }
    libusb_free_pollfds(fds);
    return 0;
}

void PollfdWatch::Stop() {
    stopped_ = true;
    tick_.cancel();
    libusb_set_pollfd_notifiers(context_, nullptr, nullptr, nullptr);
    for (const auto& watched : watched_) {
        watched->removed = true;
        asio::error_code ignored;
        watched->descriptor.close(ignored);
    }
    watched_.clear();
}

void PollfdWatch::Add(int fd, short events) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0 || stopped_) {
        if (copy >= 0) {
            close(copy);
        }
        return;
    }
    auto watched = std::make_shared<Watched>(executor_, fd, copy);
    watched_.push_back(watched);
    if ((events & POLLIN) != 0) {
        Arm(watched, asio::posix::descriptor_base::wait_read);
    }
    if ((events & POLLOUT) != 0) {
        Arm(watched, asio::posix::descriptor_base::wait_write);
    }
}

void PollfdWatch::Remove(int fd) {
    for (auto it = watched_.begin(); it != watched_.end(); ++it) {
        if ((*it)->fd == fd) {
            (*it)->removed = true;
            unwaitable_ -= (*it)->unwaitable ? 1 : 0;
            asio::error_code ignored;
            (*it)->descriptor.close(ignored);
            watched_.erase(it);
            return;
        }
    }
}

void PollfdWatch::Arm(const std::shared_ptr<Watched>& watched,
                      asio::posix::descriptor_base::wait_type type) {
    watched->descriptor.async_wait(
        type, [self = shared_from_this(), watched, type](const asio::error_code& error) {
            if (error == asio::error::operation_aborted || self->stopped_ || watched->removed) {
                return;
            }
            if (error) {
                // A descriptor the system cannot wait on (a plain file, say) counts as always
                // ready: it is looked at on the timer instead.
                if (!watched->unwaitable) {
                    watched->unwaitable = true;
                    ++self->unwaitable_;
                }
                self->Tick();
                return;
            }
            self->Handle();
            if (!self->stopped_ && !watched->removed) {
                self->Arm(watched, type);
            }
        });
}

void PollfdWatch::Handle() {
    timeval none{0, 0};
    libusb_handle_events_timeout_completed(context_, &none, nullptr);
}

void PollfdWatch::TransferStarted() {
    ++transfers_;
    Tick();
}

void PollfdWatch::TransferEnded() {
    --transfers_;
}

void PollfdWatch::Tick() {
    if (ticking_ || stopped_ || unwaitable_ == 0 || transfers_ == 0) {
        return;
    }
    ticking_ = true;
    tick_.expires_after(std::chrono::milliseconds(kUnwaitableTickMs));
    tick_.async_wait([self = shared_from_this()](const asio::error_code& error) {
        self->ticking_ = false;
        if (error || self->stopped_) {
            return;
        }
        self->Handle();
        self->Tick();
    });
}

void LIBUSB_CALL PollfdWatch::Added(int fd, short events, void* user) {
    auto* watch = static_cast<PollfdWatch*>(user);
    asio::post(watch->executor_,
               [self = watch->shared_from_this(), fd, events] { self->Add(fd, events); });
}

void LIBUSB_CALL PollfdWatch::Removed(int fd, void* user) {
    auto* watch = static_cast<PollfdWatch*>(user);
    asio::post(watch->executor_, [self = watch->shared_from_this(), fd] { self->Remove(fd); });
}

// ---- an open printer ----

class LibusbPrinterDevice final : public UsbPrinterDevice {
  public:
    LibusbPrinterDevice(ContextPtr context, libusb_device_handle* handle,
                        const PrinterInterface& interface, const asio::any_io_executor& executor)
        : context_(std::move(context)),
          handle_(handle),
          interface_(interface),
          executor_(executor) {}

    // errno-style: 0, or why the device's events cannot be handled.
    int32_t StartEvents() {
        watch_ = std::make_shared<PollfdWatch>(context_.get(), executor_);
        return watch_->Start();
    }

    ~LibusbPrinterDevice() override {
        if (watch_) {
            watch_->Stop();
        }
        // With auto-detach on, the release gives the kernel driver back.
        libusb_release_interface(handle_, interface_.number);
        libusb_close(handle_);
    }

    asio::awaitable<UsbTransfer> BulkOut(const uint8_t* data, int32_t length,
                                         uint32_t timeoutMs) override {
        // libusb takes a writable buffer; an OUT transfer only reads it.
        co_return co_await Run(interface_.outEndpoint, const_cast<uint8_t*>(data), length,
                               timeoutMs);
    }

    asio::awaitable<UsbTransfer> BulkIn(uint8_t* buffer, int32_t capacity,
                                        uint32_t timeoutMs) override;

  private:
    UsbTransfer TakeLeftover(uint8_t* buffer, int32_t capacity) {
        const auto taken =
            std::min<std::size_t>(leftover_.size(), static_cast<std::size_t>(capacity));
        std::copy_n(leftover_.begin(), taken, buffer);
        leftover_.erase(leftover_.begin(), leftover_.begin() + static_cast<std::ptrdiff_t>(taken));
        return {UsbTransfer::Result::Completed, static_cast<int32_t>(taken), 0};
    }

    asio::awaitable<UsbTransfer> Run(uint8_t endpoint, uint8_t* buffer, int32_t length,
                                     uint32_t timeoutMs);
    UsbTransfer Ended(uint8_t endpoint, const libusb_transfer& transfer,
                      const TransferOutcome& outcome);

    ContextPtr context_;
    libusb_device_handle* handle_;
    PrinterInterface interface_;
    asio::any_io_executor executor_;
    std::shared_ptr<PollfdWatch> watch_;
    std::vector<uint8_t> staging_;  // one read at a time: the bytes of a whole packet
    std::vector<uint8_t> leftover_;
};

asio::awaitable<UsbTransfer> LibusbPrinterDevice::BulkIn(uint8_t* buffer, int32_t capacity,
                                                         uint32_t timeoutMs) {
    if (interface_.inEndpoint == 0) {
        co_return UsbTransfer{UsbTransfer::Result::Failed, 0, EOPNOTSUPP};
    }
    if (!leftover_.empty()) {
        co_return TakeLeftover(buffer, capacity);
    }
    // A device may send a whole packet whatever was asked for; read whole packets and keep
    // what does not fit for the next read instead of failing with an overflow.
    const int32_t packet = interface_.inPacketBytes;
    if (capacity % packet == 0) {
        co_return co_await Run(interface_.inEndpoint, buffer, capacity, timeoutMs);
    }
    staging_.resize(static_cast<std::size_t>((capacity / packet + 1) * packet));
    UsbTransfer outcome = co_await Run(interface_.inEndpoint, staging_.data(),
                                       static_cast<int32_t>(staging_.size()), timeoutMs);
    const int32_t got = std::max(0, outcome.transferred);
    const int32_t taken = std::min(got, capacity);
    std::copy_n(staging_.begin(), taken, buffer);
    leftover_.assign(staging_.begin() + taken, staging_.begin() + got);
    outcome.transferred = taken;
    co_return outcome;
}

asio::awaitable<UsbTransfer> LibusbPrinterDevice::Run(uint8_t endpoint, uint8_t* buffer,
                                                      int32_t length, uint32_t timeoutMs) {
    // A coroutine cancelled before this point would not hear of it again: start nothing.
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
        co_return UsbTransfer{UsbTransfer::Result::Cancelled, 0, ECANCELED};
    }
    TransferPtr transfer(libusb_alloc_transfer(0));
    if (!transfer) {
        co_return UsbTransfer{UsbTransfer::Result::Failed, 0, ENOMEM};
    }
    libusb_fill_bulk_transfer(transfer.get(), handle_, endpoint, buffer, length, nullptr, nullptr,
                              timeoutMs);
    watch_->TransferStarted();
    const TransferOutcome outcome =
        co_await AsyncTransfer(transfer.get(), executor_, asio::use_awaitable);
    watch_->TransferEnded();
    co_return Ended(endpoint, *transfer, outcome);
}

UsbTransfer LibusbPrinterDevice::Ended(uint8_t endpoint, const libusb_transfer& transfer,
                                       const TransferOutcome& outcome) {
    if (outcome.submitError != 0) {
        if (outcome.submitError == LIBUSB_ERROR_NO_DEVICE) {
            return {UsbTransfer::Result::NoDevice, 0, ENODEV};
        }
        if (outcome.submitError == LIBUSB_ERROR_PIPE) {
            libusb_clear_halt(handle_, endpoint);
            return {UsbTransfer::Result::Stalled, 0, EPIPE};
        }
        return {UsbTransfer::Result::Failed, 0, ErrnoFor(outcome.submitError)};
    }
    const int32_t moved = transfer.actual_length;
    switch (transfer.status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return {UsbTransfer::Result::Completed, moved, 0};
        case LIBUSB_TRANSFER_TIMED_OUT:
            return {UsbTransfer::Result::TimedOut, moved, 0};
        case LIBUSB_TRANSFER_CANCELLED:
            if (outcome.cancelRequested) {
                return {UsbTransfer::Result::Cancelled, moved, ECANCELED};
            }
            return {UsbTransfer::Result::TimedOut, moved, 0};
        case LIBUSB_TRANSFER_STALL:
            // Clearing the halt is one system call, no event handling.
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
                                           const asio::any_io_executor& executor,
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
                                         where, executor, systemError);
                }
            }
        }
        systemError = ENODEV;
        return nullptr;
    }

  private:
    static std::unique_ptr<UsbPrinterDevice> OpenInterface(
        ContextPtr context, libusb_device* device, const libusb_device_descriptor& descriptor,
        const PrinterInterface& interface, const UsbPrinterInfo& where,
        const asio::any_io_executor& executor, int32_t& systemError) {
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
        auto printer =
            std::make_unique<LibusbPrinterDevice>(std::move(context), handle, interface, executor);
        if (const int32_t error = printer->StartEvents(); error != 0) {
            systemError = error;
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
