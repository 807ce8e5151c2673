// SPDX-License-Identifier: Apache-2.0
#include "support/fake_usb.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>

#include <asio/cancellation_state.hpp>
#include <asio/this_coro.hpp>

#include "port/port_steps.h"
#include "port/timed_step.h"

namespace glyphon::test {
namespace {

// Plays USB printers from scripts: a test attaches printers to the backend and queues steps or
// input bytes, and the code under test lists, opens and transfers through the backend interface. A
// device passes each bulk call to the backend, which takes a step if one is queued, sleeps in one
// shared wait routine, turns the way the wait ended into a transfer result and records it. Changes
// to a printer cancel the listed timers, so that waiting transfers look at its state again. One
// backend mutex, not recursive, guards the queues and counters, so it is released before a wait, a
// callback or a helper that locks.
constexpr const char* kVariable = "GLYPHON_USB_VENDOR";
// Later than any real deadline: min(due, deadline) then picks the deadline, and due > deadline
// reports the time-out.
constexpr SessionClock::time_point kNever = SessionClock::time_point::max();

}  // namespace

UsbVendorEnvironment::UsbVendorEnvironment(const char* value) {
    if (const char* old = std::getenv(kVariable); old != nullptr) {
        wasSet_ = true;
        // Copied before the variable is changed, because setenv and unsetenv may invalidate the
        // pointer getenv returned.
        saved_ = old;
    }
    if (value != nullptr) {
        setenv(kVariable, value, 1);
    } else {
        unsetenv(kVariable);
    }
}

UsbVendorEnvironment::~UsbVendorEnvironment() {
    // The flag tells a variable that was set to an empty value from one that was not set; the
    // saved string alone could not.
    if (wasSet_) {
        setenv(kVariable, saved_.c_str(), 1);
    } else {
        unsetenv(kVariable);
    }
}

// ---- FakeUsbPrinter: the test's side, all under the backend's lock ----

void FakeUsbPrinter::ScriptOut(std::vector<FakeUsbStep> steps) {
    std::lock_guard lock(backend_.mutex_);
    // Appends, so steps from repeated calls run one after another.
    outSteps_.insert(outSteps_.end(), steps.begin(), steps.end());
}

void FakeUsbPrinter::ScriptIn(std::vector<FakeUsbStep> steps) {
    std::lock_guard lock(backend_.mutex_);
    inSteps_.insert(inSteps_.end(), steps.begin(), steps.end());
}

void FakeUsbPrinter::Deliver(std::vector<uint8_t> bytes, uint32_t afterMs) {
    {
        std::lock_guard lock(backend_.mutex_);
        const SessionClock::time_point ready = SessionClock::now() + Ms(afterMs);
        // Keeps pending_ sorted by ready time, with equal times in the order delivered: with
        // chunks due at 10, 20 and 20, a new one due at 20 goes last. InBytes relies on this when
        // it looks at the front chunk alone.
        auto at = std::upper_bound(
            pending_.begin(), pending_.end(), ready,
            [](SessionClock::time_point when, const Pending& p) { return when < p.ready; });
        pending_.insert(at, Pending{ready, std::move(bytes)});
    }
    // Outside the block above, because Wake takes the same mutex.
    Wake();
}

void FakeUsbPrinter::Unplug() {
    // Set before Wake, so that a woken wait already finds it. It is atomic because the waits'
    // conditions read it without the lock.
    unplugged_ = true;
    Wake();
}

void FakeUsbPrinter::Wake() {
    std::lock_guard lock(backend_.mutex_);
    for (SessionTimer* timer : waiting_) {
        // Cancelling ends the timer's wait early but not the transfer: WaitUntil goes round its
        // loop and tests its condition again.
        timer->cancel();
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
    // Hands over this device's own count, which is above 0 if the device goes while one of its
    // transfers is still suspended. The backend must outlive its devices.
    ~Device() override { backend_.Closed(printer_, inFlight_); }

    asio::awaitable<UsbTransfer> BulkOut(const uint8_t* data, int32_t length,
                                         uint32_t timeoutMs) override {
        // A coroutine cancelled before it got here would not hear of it again.
        const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
        // Returns before the backend is reached: no scripted step is used up and no transfer is
        // recorded.
        if (StepCancelled(cancel)) {
            co_return UsbTransfer{UsbTransfer::Result::Cancelled, 0, ECANCELED};
        }
        // Counts for this device alone; the printer's inFlight_ counts across the devices open on
        // it.
        ++inFlight_;
        const UsbTransfer outcome = co_await backend_.Out(printer_, data, length, timeoutMs);
        --inFlight_;
        co_return outcome;
    }

    asio::awaitable<UsbTransfer> BulkIn(uint8_t* buffer, int32_t capacity,
                                        uint32_t timeoutMs) override {
        // A coroutine cancelled before it got here would not hear of it again.
        const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
        if (StepCancelled(cancel)) {
            co_return UsbTransfer{UsbTransfer::Result::Cancelled, 0, ECANCELED};
        }
        ++inFlight_;
        const UsbTransfer outcome = co_await backend_.In(printer_, buffer, capacity, timeoutMs);
        --inFlight_;
        co_return outcome;
    }

  private:
    FakeUsbBackend& backend_;
    FakeUsbPrinter& printer_;
    int inFlight_ = 0;
};

// ---- FakeUsbBackend ----

FakeUsbBackend::FakeUsbBackend() : origin_(SessionClock::now()) {}

FakeUsbBackend::~FakeUsbBackend() = default;

FakeUsbPrinter& FakeUsbBackend::Attach(uint16_t vendorId, uint16_t productId,
                                       const std::string& serial, const std::string& busPosition,
                                       UsbAccess access) {
    std::lock_guard lock(mutex_);
    // Plain new, because the constructor is private and make_unique could not call it. Holding
    // printers by pointer keeps the returned reference valid when the vector grows.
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
        // Denied and busy printers stay in the list, with their access in the info; Open is what
        // refuses them.
        if (!printer->unplugged_.load()) {
            listed.push_back(printer->info);
        }
    }
    return listed;
}

// The first plugged-in printer that matches decides: if it refuses, later ones are not tried.
// Vendor, product and bus position must be equal, while the serial number counts only if the
// caller gives one. The executor is not used, since each wait takes that of the coroutine awaiting
// it.
std::unique_ptr<UsbPrinterDevice> FakeUsbBackend::Open(const UsbPrinterInfo& where,
                                                       const asio::any_io_executor&,
                                                       int32_t& systemError) {
    std::lock_guard lock(mutex_);
    for (const auto& printer : printers_) {
        const UsbPrinterInfo& info = printer->info;
        if (printer->unplugged_.load() || info.vendorId != where.vendorId ||
            info.productId != where.productId || info.busPosition != where.busPosition ||
            (!where.serialNumber.empty() && info.serialNumber != where.serialNumber)) {
            continue;
        }
        // Access is tested before openError, so its error wins when both are set. Neither refusal
        // counts as an open.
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
        // Marks a detach only if a kernel driver is configured; Closed undoes it once the last
        // device is gone.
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

// Takes no lock, which lets Record call it while holding the mutex; origin_ does not change after
// construction. Part milliseconds are cut off.
uint64_t FakeUsbBackend::Now() const {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SessionClock::now() - origin_)
            .count());
}

// Sleeps until the next moment that could matter, then checks again. The condition is tested
// before the deadline, so something that becomes true exactly at the deadline still counts as
// Ready. It is called without the lock, because InBytes' condition locks for itself.
asio::awaitable<FakeUsbBackend::WaitEnd> FakeUsbBackend::WaitUntil(
    FakeUsbPrinter& printer, SessionClock::time_point deadline, std::function<bool()> ready) {
    SessionTimer timer(co_await asio::this_coro::executor);
    struct Listed {  // the printer's changes wake this wait while it lasts
        FakeUsbBackend& backend;
        FakeUsbPrinter& printer;
        SessionTimer* timer;
        // Also runs if the coroutine is destroyed while suspended. Being declared after the timer,
        // this object is destroyed first, so Wake cannot find a pointer to a dead timer.
        ~Listed() {
            std::lock_guard lock(backend.mutex_);
            std::erase(printer.waiting_, timer);
        }
    };
    {
        std::lock_guard lock(mutex_);
        printer.waiting_.push_back(&timer);
    }
    const Listed listed{*this, printer, &timer};
    for (;;) {
        if (ready()) {
            co_return WaitEnd::Ready;
        }
        const SessionClock::time_point now = SessionClock::now();
        if (now >= deadline) {
            co_return WaitEnd::Deadline;
        }
        SessionClock::time_point wake = deadline;
        {
            std::lock_guard lock(mutex_);
            for (const auto& pending : printer.pending_) {
                // Chunks that have already arrived are skipped: their past time would make the
                // timer expire at once, over and over, in a wait that does not end on input. At
                // 100 with a deadline of 500 and chunks due at 50, 150 and 300, the wait sleeps
                // until 150.
                if (pending.ready > now) {
                    wake = std::min(wake, pending.ready);
                }
            }
        }
        timer.expires_at(wake);
        // The result is ignored, since expiry and a cancel from Wake both just lead to another
        // look. The coroutine's cancellation state below is what tells a real cancel apart.
        co_await timer.async_wait(kUseTuple);
        // A coroutine cancelled before it got here would not hear of it again.
        const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
        if (StepCancelled(cancel)) {
            co_return WaitEnd::Cancelled;
        }
    }
}

// The caller fixes the start time; the end is stamped here, so transfers are stored in the order
// they ended. It locks, so call it without the mutex.
void FakeUsbBackend::Record(FakeUsbPrinter& printer, FakeUsbTransferRecord record,
                            const UsbTransfer& outcome) {
    std::lock_guard lock(mutex_);
    record.end = Now();
    record.outcome = outcome;
    printer.transfers_.push_back(record);
}

asio::awaitable<UsbTransfer> FakeUsbBackend::Out(FakeUsbPrinter& printer, const uint8_t* data,
                                                 int32_t length, uint32_t timeoutMs) {
    const FakeUsbTransferRecord record{true, Now(), 0, length, timeoutMs, {}};
    // Tested before a step is taken, so a transfer on an unplugged printer leaves the script as it
    // was.
    if (printer.unplugged_.load()) {
        const UsbTransfer gone{UsbTransfer::Result::NoDevice, 0, ENODEV};
        Record(printer, record, gone);
        co_return gone;
    }
    // With the script used up, the default step stands: no delay, all bytes, Completed.
    FakeUsbStep step;
    {
        std::lock_guard lock(mutex_);
        if (!printer.outSteps_.empty()) {
            step = printer.outSteps_.front();
            printer.outSteps_.pop_front();
        }
        printer.mostInFlight_ = std::max(printer.mostInFlight_, ++printer.inFlight_);
    }
    const SessionClock::time_point start = SessionClock::now();
    const SessionClock::time_point deadline = start + Ms(timeoutMs);
    const SessionClock::time_point due = step.never ? kNever : start + Ms(step.delayMs);
    // The condition covers the unplug alone; reaching the step's end or the time-out both come
    // back as Deadline and are told apart below.
    const WaitEnd end = co_await WaitUntil(printer, std::min(due, deadline),
                                           [&] { return printer.unplugged_.load(); });
    // For an outcome other than full success, -1 means nothing was taken. Larger values are
    // capped: 100 scripted for a 64-byte transfer gives 64.
    const int32_t some = step.bytes < 0 ? 0 : std::min(step.bytes, length);
    UsbTransfer outcome;
    if (end == WaitEnd::Cancelled) {
        outcome = {UsbTransfer::Result::Cancelled, 0, ECANCELED};
    } else if (printer.unplugged_.load()) {
        outcome = {UsbTransfer::Result::NoDevice, 0, ENODEV};
    } else if (due > deadline) {
        outcome = {UsbTransfer::Result::TimedOut, some, 0};
    } else if (step.result == UsbTransfer::Result::Completed) {
        outcome = {step.result, step.bytes < 0 ? length : some, 0};
    } else {
        outcome = {step.result, some, step.systemError};
    }
    std::function<void(const uint8_t*, int32_t)> callback;
    {
        std::lock_guard lock(mutex_);
        printer.received_.insert(printer.received_.end(), data, data + outcome.transferred);
        --printer.inFlight_;
        // Copied so that it can run after the lock is released: it may call Deliver or Unplug,
        // which lock.
        callback = printer.onReceived_;
    }
    // Recorded before the callback, which can therefore already see this transfer and its bytes.
    Record(printer, record, outcome);
    if (outcome.transferred > 0 && callback) {
        callback(data, outcome.transferred);
    }
    co_return outcome;
}

asio::awaitable<UsbTransfer> FakeUsbBackend::In(FakeUsbPrinter& printer, uint8_t* buffer,
                                                int32_t capacity, uint32_t timeoutMs) {
    const FakeUsbTransferRecord record{false, Now(), 0, capacity, timeoutMs, {}};
    if (printer.unplugged_.load()) {
        const UsbTransfer gone{UsbTransfer::Result::NoDevice, 0, ENODEV};
        Record(printer, record, gone);
        co_return gone;
    }
    // Optional, unlike in Out, because having no step selects a different path: reading delivered
    // bytes.
    std::optional<FakeUsbStep> step;
    {
        std::lock_guard lock(mutex_);
        if (!printer.inSteps_.empty()) {
            step = printer.inSteps_.front();
            printer.inSteps_.pop_front();
        }
        printer.mostInFlight_ = std::max(printer.mostInFlight_, ++printer.inFlight_);
    }
    const SessionClock::time_point deadline = SessionClock::now() + Ms(timeoutMs);
    const UsbTransfer outcome = step ? co_await InStep(printer, *step, deadline)
                                     : co_await InBytes(printer, buffer, capacity, deadline);
    {
        std::lock_guard lock(mutex_);
        --printer.inFlight_;
    }
    Record(printer, record, outcome);
    co_return outcome;
}

// Leaves the buffer and the pending bytes alone, so delivered data waits for a later read. A step
// with the default result completes with 0 bytes.
asio::awaitable<UsbTransfer> FakeUsbBackend::InStep(FakeUsbPrinter& printer,
                                                    const FakeUsbStep& step,
                                                    SessionClock::time_point deadline) {
    const SessionClock::time_point due =
        step.never ? kNever : SessionClock::now() + Ms(step.delayMs);
    const WaitEnd end = co_await WaitUntil(printer, std::min(due, deadline),
                                           [&] { return printer.unplugged_.load(); });
    if (end == WaitEnd::Cancelled) {
        co_return UsbTransfer{UsbTransfer::Result::Cancelled, 0, ECANCELED};
    }
    if (printer.unplugged_.load()) {
        co_return UsbTransfer{UsbTransfer::Result::NoDevice, 0, ENODEV};
    }
    if (due > deadline) {
        co_return UsbTransfer{UsbTransfer::Result::TimedOut, 0, 0};
    }
    co_return UsbTransfer{step.result, 0, step.systemError};
}

asio::awaitable<UsbTransfer> FakeUsbBackend::InBytes(FakeUsbPrinter& printer, uint8_t* buffer,
                                                     int32_t capacity,
                                                     SessionClock::time_point deadline) {
    auto dataReady = [&] {
        std::lock_guard lock(mutex_);
        return !printer.pending_.empty() && printer.pending_.front().ready <= SessionClock::now();
    };
    const WaitEnd end = co_await WaitUntil(
        printer, deadline, [&] { return printer.unplugged_.load() || dataReady(); });
    if (end == WaitEnd::Cancelled) {
        co_return UsbTransfer{UsbTransfer::Result::Cancelled, 0, ECANCELED};
    }
    // An unplug wins over bytes that have already arrived.
    if (printer.unplugged_.load()) {
        co_return UsbTransfer{UsbTransfer::Result::NoDevice, 0, ENODEV};
    }
    if (end == WaitEnd::Deadline) {
        co_return UsbTransfer{UsbTransfer::Result::TimedOut, 0, 0};
    }
    // Ready without an unplug means the front chunk exists and is due, as TakeBytes requires.
    co_return TakeBytes(printer, buffer, capacity);
}

// Takes from one chunk per read, even if the next is due too. A 5-byte chunk read with capacity 3
// gives 3 bytes, then 2; two 4-byte chunks take two reads even with capacity 64.
UsbTransfer FakeUsbBackend::TakeBytes(FakeUsbPrinter& printer, uint8_t* buffer, int32_t capacity) {
    std::lock_guard lock(mutex_);
    std::vector<uint8_t>& bytes = printer.pending_.front().bytes;
    const auto taken = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(capacity));
    std::copy_n(bytes.begin(), taken, buffer);
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    // Used-up chunks go at once, so the front is the next one to read.
    if (bytes.empty()) {
        printer.pending_.pop_front();
    }
    return {UsbTransfer::Result::Completed, static_cast<int32_t>(taken), 0};
}

void FakeUsbBackend::Closed(FakeUsbPrinter& printer, int deviceInFlight) {
    std::lock_guard lock(mutex_);
    ++printer.closes_;
    --printer.openNow_;
    if (deviceInFlight > 0) {
        ++printer.closedDuringTransfer_;
    }
    // With two devices open on one printer, closing the first leaves the kernel driver detached.
    if (printer.openNow_ == 0) {
        printer.detached_ = false;  // the kernel driver is given back
    }
}

}  // namespace glyphon::test
