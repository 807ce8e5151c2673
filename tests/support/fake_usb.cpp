// SPDX-License-Identifier: Apache-2.0
#include "support/fake_usb.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>

namespace glyphon::test {
namespace {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
constexpr const char* kVariable = "GLYPHON_USB_VENDOR";

uint64_t SteadyMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

UsbVendorEnvironment::UsbVendorEnvironment(const char* value) {
    if (const char* old = std::getenv(kVariable); old != nullptr) {
        wasSet_ = true;
        saved_ = old;
    }
    if (value != nullptr) {
        setenv(kVariable, value, 1);
    } else {
        unsetenv(kVariable);
    }
}

UsbVendorEnvironment::~UsbVendorEnvironment() {
    if (wasSet_) {
        setenv(kVariable, saved_.c_str(), 1);
    } else {
        unsetenv(kVariable);
    }
}

// ---- FakeUsbPrinter: the test's side, all under the backend's lock ----

void FakeUsbPrinter::ScriptOut(std::vector<FakeUsbStep> steps) {
    std::lock_guard lock(backend_.mutex_);
    outSteps_.insert(outSteps_.end(), steps.begin(), steps.end());
}

void FakeUsbPrinter::ScriptIn(std::vector<FakeUsbStep> steps) {
    std::lock_guard lock(backend_.mutex_);
    inSteps_.insert(inSteps_.end(), steps.begin(), steps.end());
}

void FakeUsbPrinter::Deliver(std::vector<uint8_t> bytes, uint32_t afterMs) {
    std::lock_guard lock(backend_.mutex_);
    const uint64_t ready = backend_.Now() + afterMs;
    auto at = std::upper_bound(pending_.begin(), pending_.end(), ready,
                               [](uint64_t when, const Pending& p) { return when < p.ready; });
    pending_.insert(at, Pending{ready, std::move(bytes)});
    backend_.changed_.notify_all();
}

void FakeUsbPrinter::Unplug() {
    std::lock_guard lock(backend_.mutex_);
    unplugged_ = true;
    backend_.changed_.notify_all();
}

void FakeUsbPrinter::UnplugAt(uint64_t when) {
    if (backend_.fakeClock_ != nullptr) {
        backend_.fakeClock_->At(when, [this] { unplugged_ = true; });
    }
}

void FakeUsbPrinter::OnReceived(std::function<void(const uint8_t*, int32_t)> callback) {
    std::lock_guard lock(backend_.mutex_);
    onReceived_ = std::move(callback);
}

std::vector<uint8_t> FakeUsbPrinter::Received() const {
    std::lock_guard lock(backend_.mutex_);
    return received_;
}

std::vector<FakeUsbTransferRecord> FakeUsbPrinter::Transfers() const {
    std::lock_guard lock(backend_.mutex_);
    return transfers_;
}

int FakeUsbPrinter::Opens() const {
    std::lock_guard lock(backend_.mutex_);
    return opens_;
}

int FakeUsbPrinter::Closes() const {
    std::lock_guard lock(backend_.mutex_);
    return closes_;
}

int FakeUsbPrinter::OpenNow() const {
    std::lock_guard lock(backend_.mutex_);
    return openNow_;
}

int FakeUsbPrinter::MostInFlight() const {
    std::lock_guard lock(backend_.mutex_);
    return mostInFlight_;
}

int FakeUsbPrinter::ClosedDuringTransfer() const {
    std::lock_guard lock(backend_.mutex_);
    return closedDuringTransfer_;
}

bool FakeUsbPrinter::KernelDriverBound() const {
    std::lock_guard lock(backend_.mutex_);
    return kernelDriver && !detached_;
}

// ---- the open device ----

class FakeUsbBackend::Device final : public UsbPrinterDevice {
  public:
    Device(FakeUsbBackend& backend, FakeUsbPrinter& printer)
        : backend_(backend), printer_(printer) {}
    ~Device() override { backend_.Closed(printer_, inFlight_.load()); }

    UsbTransfer BulkOut(const uint8_t* data, int32_t length, uint32_t timeoutMs) override {
        ++inFlight_;
        const UsbTransfer outcome = backend_.Out(printer_, data, length, timeoutMs);
        --inFlight_;
        return outcome;
    }
    UsbTransfer BulkIn(uint8_t* buffer, int32_t capacity, uint32_t timeoutMs) override {
        ++inFlight_;
        const UsbTransfer outcome = backend_.In(printer_, buffer, capacity, timeoutMs);
        --inFlight_;
        return outcome;
    }

  private:
    FakeUsbBackend& backend_;
    FakeUsbPrinter& printer_;
    std::atomic<int> inFlight_{0};
};

// ---- FakeUsbBackend ----

FakeUsbBackend::FakeUsbBackend(Clock& clock)
    : clock_(clock), fakeClock_(dynamic_cast<FakeClock*>(&clock)) {}

FakeUsbBackend::~FakeUsbBackend() = default;

FakeUsbPrinter& FakeUsbBackend::Attach(uint16_t vendorId, uint16_t productId,
                                       const std::string& serial, const std::string& busPosition,
                                       UsbAccess access) {
    std::lock_guard lock(mutex_);
    printers_.push_back(std::unique_ptr<FakeUsbPrinter>(new FakeUsbPrinter(*this)));
    FakeUsbPrinter& printer = *printers_.back();
    printer.info.vendorId = vendorId;
    printer.info.productId = productId;
    printer.info.serialNumber = serial;
    printer.info.busPosition = busPosition;
    printer.info.access = access;
    printer.info.systemError =
        access == UsbAccess::Denied ? EACCES : (access == UsbAccess::Busy ? EBUSY : 0);
    return printer;
}

std::vector<UsbPrinterInfo> FakeUsbBackend::ListPrinters() {
    std::lock_guard lock(mutex_);
    ++listCalls_;
    std::vector<UsbPrinterInfo> listed;
    for (const auto& printer : printers_) {
        if (!printer->unplugged_.load()) {
            listed.push_back(printer->info);
        }
    }
    return listed;
}

std::unique_ptr<UsbPrinterDevice> FakeUsbBackend::Open(const UsbPrinterInfo& where,
                                                       int32_t& systemError) {
    std::lock_guard lock(mutex_);
    for (const auto& printer : printers_) {
        const UsbPrinterInfo& info = printer->info;
        if (printer->unplugged_.load() || info.vendorId != where.vendorId ||
            info.productId != where.productId || info.busPosition != where.busPosition ||
            (!where.serialNumber.empty() && info.serialNumber != where.serialNumber)) {
            continue;
        }
        if (info.access == UsbAccess::Denied || info.access == UsbAccess::Busy) {
            systemError = info.systemError;
            return nullptr;
        }
        if (printer->openError != 0) {
            systemError = printer->openError;
            return nullptr;
        }
        ++printer->opens_;
        ++printer->openNow_;
        printer->detached_ = printer->kernelDriver;
        return std::make_unique<Device>(*this, *printer);
    }
    systemError = ENODEV;
    return nullptr;
}

int FakeUsbBackend::ListCalls() const {
    std::lock_guard lock(mutex_);
    return listCalls_;
}

uint64_t FakeUsbBackend::Now() const {
    return fakeClock_ != nullptr ? fakeClock_->Now() : SteadyMs();
}

bool FakeUsbBackend::WaitUntil(std::unique_lock<std::mutex>& lock, uint64_t deadline,
                               const std::function<bool()>& ready) {
    while (!ready()) {
        const uint64_t now = Now();
        if (now >= deadline) {
            return false;
        }
        if (fakeClock_ != nullptr) {
            // Virtual time moves only while every participant sleeps: look again each ms.
            lock.unlock();
            clock_.Sleep(1);
            lock.lock();
        } else {
            // Delivered bytes that fall due later wake the wait by their own time.
            uint64_t wake = deadline;
            for (const auto& printer : printers_) {
                for (const auto& pending : printer->pending_) {
                    if (pending.ready > now) {
                        wake = std::min(wake, pending.ready);
                    }
                }
            }
            changed_.wait_for(lock, std::chrono::milliseconds(wake - now));
        }
    }
    return true;
}

UsbTransfer FakeUsbBackend::Out(FakeUsbPrinter& printer, const uint8_t* data, int32_t length,
                                uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    FakeUsbTransferRecord record{true, Now(), 0, length, timeoutMs, {}};
    UsbTransfer outcome;
    int32_t moved = 0;
    if (printer.unplugged_.load()) {
        outcome = {UsbTransfer::Result::NoDevice, 0, ENODEV};
    } else {
        FakeUsbStep step;
        if (!printer.outSteps_.empty()) {
            step = printer.outSteps_.front();
            printer.outSteps_.pop_front();
        }
        printer.mostInFlight_ = std::max(printer.mostInFlight_, ++printer.inFlight_);
        const uint64_t deadline = record.start + timeoutMs;
        const uint64_t due = step.never ? kNever : record.start + step.delayMs;
        WaitUntil(lock, std::min(due, deadline), [&] { return printer.unplugged_.load(); });
        const int32_t some = step.bytes < 0 ? 0 : std::min(step.bytes, length);
        if (printer.unplugged_.load()) {
            outcome = {UsbTransfer::Result::NoDevice, 0, ENODEV};
        } else if (due > deadline) {
            outcome = {UsbTransfer::Result::TimedOut, some, 0};
        } else if (step.result == UsbTransfer::Result::Completed) {
            outcome = {step.result, step.bytes < 0 ? length : some, 0};
        } else {
            outcome = {step.result, some, step.systemError};
        }
        moved = outcome.transferred;
        printer.received_.insert(printer.received_.end(), data, data + moved);
        --printer.inFlight_;
    }
    record.end = Now();
    record.outcome = outcome;
    printer.transfers_.push_back(record);
    const auto callback = printer.onReceived_;
    lock.unlock();
    if (moved > 0 && callback) {
        callback(data, moved);
    }
    return outcome;
}

UsbTransfer FakeUsbBackend::In(FakeUsbPrinter& printer, uint8_t* buffer, int32_t capacity,
                               uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    FakeUsbTransferRecord record{false, Now(), 0, capacity, timeoutMs, {}};
    UsbTransfer outcome;
    if (printer.unplugged_.load()) {
        outcome = {UsbTransfer::Result::NoDevice, 0, ENODEV};
    } else {
        printer.mostInFlight_ = std::max(printer.mostInFlight_, ++printer.inFlight_);
        const uint64_t deadline = record.start + timeoutMs;
        if (!printer.inSteps_.empty()) {
            const FakeUsbStep step = printer.inSteps_.front();
            printer.inSteps_.pop_front();
            const uint64_t due = step.never ? kNever : record.start + step.delayMs;
            WaitUntil(lock, std::min(due, deadline), [&] { return printer.unplugged_.load(); });
            if (printer.unplugged_.load()) {
                outcome = {UsbTransfer::Result::NoDevice, 0, ENODEV};
            } else if (due > deadline) {
                outcome = {UsbTransfer::Result::TimedOut, 0, 0};
            } else {
                outcome = {step.result, 0, step.systemError};
            }
        } else {
            auto dataReady = [&] {
                return !printer.pending_.empty() && printer.pending_.front().ready <= Now();
            };
            WaitUntil(lock, deadline, [&] { return printer.unplugged_.load() || dataReady(); });
            if (printer.unplugged_.load()) {
                outcome = {UsbTransfer::Result::NoDevice, 0, ENODEV};
            } else if (dataReady()) {
                std::vector<uint8_t>& bytes = printer.pending_.front().bytes;
                const auto taken =
                    std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(capacity));
                std::copy_n(bytes.begin(), taken, buffer);
                bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
                if (bytes.empty()) {
                    printer.pending_.pop_front();
                }
                outcome = {UsbTransfer::Result::Completed, static_cast<int32_t>(taken), 0};
            } else {
                outcome = {UsbTransfer::Result::TimedOut, 0, 0};
            }
        }
        --printer.inFlight_;
    }
    record.end = Now();
    record.outcome = outcome;
    printer.transfers_.push_back(record);
    return outcome;
}

void FakeUsbBackend::Closed(FakeUsbPrinter& printer, int deviceInFlight) {
    std::lock_guard lock(mutex_);
    ++printer.closes_;
    --printer.openNow_;
    if (deviceInFlight > 0) {
        ++printer.closedDuringTransfer_;
    }
    if (printer.openNow_ == 0) {
        printer.detached_ = false;  // the kernel driver is given back
    }
}

}  // namespace glyphon::test
