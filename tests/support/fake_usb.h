// SPDX-License-Identifier: Apache-2.0
// A scripted stand-in for the USB backend: printers that are "attached" with the vendor,
// product, serial number, bus position and access a test chooses, and bulk transfers that end
// as scripted: after a delay, short, stalled, failed, never (until their time-out), or cut by
// an unplug or a cancel of the awaiting coroutine.
//
// Every wait is a timer on the session clock: on test::VirtualTime the transfers run in
// virtual time, elsewhere (the benchmark) in real time, without polling. The transfers run on
// the io_context the device was opened for; the test's calls that change a printer (Deliver,
// Unplug, the script) belong on that context's thread too. The printers' records may be read
// from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/session_clock.h"
#include "port/usb_backend.h"

namespace glyphon::test {

// How one transfer ends. Used for bulk OUT (in order, one step per transfer) and for bulk IN
// (a scripted step comes before any delivered bytes).
struct FakeUsbStep {
    uint32_t delayMs = 0;  // the transfer ends this long after it started
    int32_t bytes = -1;    // OUT: bytes taken (-1 all); IN: ignored (a step reads nothing)
    UsbTransfer::Result result = UsbTransfer::Result::Completed;
    int32_t systemError = 0;
    bool never = false;  // does not end by itself: only its time-out (or an unplug) ends it
};

struct FakeUsbTransferRecord {
    bool out = true;
    uint64_t start = 0;  // milliseconds on the session clock since the backend was made
    uint64_t end = 0;
    int32_t length = 0;  // asked for
    uint32_t timeoutMs = 0;
    UsbTransfer outcome;
};

class FakeUsbBackend;

// Sets $GLYPHON_USB_VENDOR (or unsets it for nullptr) for the life of the object, so that a
// test's vendor digits come from where the test says. Create it before any thread starts.
class UsbVendorEnvironment {
  public:
    explicit UsbVendorEnvironment(const char* value = nullptr);
    ~UsbVendorEnvironment();
    UsbVendorEnvironment(const UsbVendorEnvironment&) = delete;
    UsbVendorEnvironment& operator=(const UsbVendorEnvironment&) = delete;

  private:
    bool wasSet_ = false;
    std::string saved_;
};

class FakeUsbPrinter {
  public:
    // Bulk OUT steps, taken one per transfer; once used up every transfer takes all at once.
    void ScriptOut(std::vector<FakeUsbStep> steps);
    // Bulk IN steps, taken one per read before any delivered bytes are read.
    void ScriptIn(std::vector<FakeUsbStep> steps);
    // Bytes that become readable `afterMs` from now; a read takes at most its capacity and
    // leaves the rest for the next.
    void Deliver(std::vector<uint8_t> bytes, uint32_t afterMs = 0);
    // Pulled out now: transfers in progress end with NoDevice, it is no longer listed and no
    // longer opens.
    void Unplug();

    // Called with the bytes of every OUT transfer that took some, after the transfer has
    // ended and before its await returns; may call Deliver and Unplug.
    void OnReceived(std::function<void(const uint8_t*, int32_t)> callback);

    // What the printer has taken, in order.
    std::vector<uint8_t> Received() const;
    std::vector<FakeUsbTransferRecord> Transfers() const;
    int Opens() const;
    int Closes() const;
    int OpenNow() const;
    int MostInFlight() const;  // largest number of transfers in progress at once
    // Devices closed while one of their transfers was in progress (should stay 0).
    int ClosedDuringTransfer() const;
    bool KernelDriverBound() const;  // given back after the last close

    UsbPrinterInfo info;
    int32_t openError = 0;      // a scripted failure of the open (errno-style), 0 for none
    bool kernelDriver = false;  // a kernel printer driver is bound until an open detaches it

  private:
    friend class FakeUsbBackend;
    explicit FakeUsbPrinter(FakeUsbBackend& backend) : backend_(backend) {}

    struct Pending {
        SessionClock::time_point ready;
        std::vector<uint8_t> bytes;
    };

    void Wake();

    FakeUsbBackend& backend_;
    std::deque<FakeUsbStep> outSteps_;
    std::deque<FakeUsbStep> inSteps_;
    std::deque<Pending> pending_;
    std::atomic<bool> unplugged_{false};
    std::function<void(const uint8_t*, int32_t)> onReceived_;
    std::vector<SessionTimer*> waiting_;  // the timers of the transfers in progress
    std::vector<uint8_t> received_;
    std::vector<FakeUsbTransferRecord> transfers_;
    int opens_ = 0;
    int closes_ = 0;
    int openNow_ = 0;
    int inFlight_ = 0;
    int mostInFlight_ = 0;
    int closedDuringTransfer_ = 0;
    bool detached_ = false;
};

class FakeUsbBackend final : public UsbBackend {
  public:
    FakeUsbBackend();
    ~FakeUsbBackend() override;

    // Attaches a printer. Addresses stay valid as long as the backend lives.
    FakeUsbPrinter& Attach(uint16_t vendorId, uint16_t productId, const std::string& serial,
                           const std::string& busPosition, UsbAccess access = UsbAccess::Ok);

    std::vector<UsbPrinterInfo> ListPrinters() override;
    std::unique_ptr<UsbPrinterDevice> Open(const UsbPrinterInfo& where,
                                           const asio::any_io_executor& executor,
                                           int32_t& systemError) override;

    int ListCalls() const;
    // Milliseconds on the session clock since the backend was made (the records' time).
    uint64_t Now() const;

  private:
    friend class FakeUsbPrinter;
    class Device;
    enum class WaitEnd { Ready, Deadline, Cancelled };

    // Waits on the session clock until `ready()` holds or `deadline` comes; a change to the
    // printer looks again at once.
    asio::awaitable<WaitEnd> WaitUntil(FakeUsbPrinter& printer, SessionClock::time_point deadline,
                                       std::function<bool()> ready);
    asio::awaitable<UsbTransfer> Out(FakeUsbPrinter& printer, const uint8_t* data, int32_t length,
                                     uint32_t timeoutMs);
    asio::awaitable<UsbTransfer> In(FakeUsbPrinter& printer, uint8_t* buffer, int32_t capacity,
                                    uint32_t timeoutMs);
    asio::awaitable<UsbTransfer> InStep(FakeUsbPrinter& printer, const FakeUsbStep& step,
                                        SessionClock::time_point deadline);
    asio::awaitable<UsbTransfer> InBytes(FakeUsbPrinter& printer, uint8_t* buffer, int32_t capacity,
                                         SessionClock::time_point deadline);
    UsbTransfer TakeBytes(FakeUsbPrinter& printer, uint8_t* buffer, int32_t capacity);
    void Record(FakeUsbPrinter& printer, FakeUsbTransferRecord record, const UsbTransfer& outcome);
    void Closed(FakeUsbPrinter& printer, int deviceInFlight);

    SessionClock::time_point origin_;
    mutable std::mutex mutex_;  // guards every printer's state
    std::vector<std::unique_ptr<FakeUsbPrinter>> printers_;
    int listCalls_ = 0;
};

}  // namespace glyphon::test
