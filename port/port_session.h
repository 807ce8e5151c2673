// SPDX-License-Identifier: Apache-2.0
// One open byte-stream connection to a printer, whichever device kind carries it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/task.h"
#include "platform/waits.h"

namespace glyphon {

enum class PortKind : int32_t { None = 0, Serial = 1, Network = 2, Parallel = 3, Usb = 4 };

// Outcome of the last port operation (diagnostic; callers act only on true or false).
namespace PortStatus {
inline constexpr int32_t kNone = 0;
inline constexpr int32_t kOk = 1;
inline constexpr int32_t kWriting = 2;
inline constexpr int32_t kReading = 3;
inline constexpr int32_t kBadSettings = 100;
inline constexpr int32_t kOpenFailed = 101;
inline constexpr int32_t kReadFailed = 102;
inline constexpr int32_t kWriteFailed = 103;
inline constexpr int32_t kTimedOut = 110;
}  // namespace PortStatus

// The longest an open may take to reach the printer: what the original platform gives a TCP
// connect before it gives up (about 21 s). A printer that is switched off never answers, so
// without a bound the system's own retries would hold the open for minutes.
inline constexpr int32_t kPortOpenLimitMs = 21000;

// The kind by the first three characters of a device name, compared exactly:
// "COM", "LAN", "LPT", "USB" in that order; None for anything else ("FILE" among them).
PortKind PortKindForDevice(const std::string& deviceName);

struct PortSession;

// The words for the two refusals an operator can act on; every text that names them uses these.
inline constexpr const char* kPermissionDeniedText = "permission denied";
inline constexpr const char* kInUseText = "in use by another program";

// A system error met while opening `target`, in words: "connection refused by 127.0.0.1,9",
// "no such device /dev/ttyUSB0", "permission denied on /dev/lp0: add the user to the lp group"
// (the hint only with an `accessGroup`), "too many open files in this program". Negative codes
// are failed address lookups. Empty for 0 and for a cancelled open (ECANCELED).
std::string OpenFailureCause(int32_t error, const std::string& target,
                             const std::string& accessGroup = {});

// The open, write, read and close steps of one device kind. A driver lives from a successful
// open to the close of its record. Read and Write may run at the same time on two threads.
class PortDriver {
  public:
    virtual ~PortDriver() = default;
    // On success sets nothing in the record; the record marks itself open. On failure sets
    // `status` (kOpenFailed or kBadSettings) and `lastSystemError`. An open that waits for the
    // device ends within port.openLimitMs, and at once when port.cancelFlag is set (its waits
    // sleep on the signal's wakeup); a cancelled open fails with lastSystemError ECANCELED. The
    // driver keeps its own handle (socket, file descriptor, device handle) as its own member.
    virtual bool Open(PortSession& port) = 0;
    // Sets port.bytesWritten from 0 upward; ends with status kOk, kWriteFailed or kTimedOut.
    virtual bool Write(PortSession& port, const uint8_t* data, int32_t length,
                       int32_t timeoutMs) = 0;
    virtual bool Read(PortSession& port, uint8_t* buffer, int32_t capacity, int32_t& received,
                      int32_t timeoutMs) = 0;
    virtual void Close(PortSession& port) = 0;

    // The same steps waiting through `waits`, so that they can run on an event loop. A kind
    // that has no such form blocks in its plain steps (it is then served by threads only).
    virtual Task<bool> OpenOn(PortSession& port, Waits& waits);
    virtual Task<bool> WriteOn(PortSession& port, Waits& waits, const uint8_t* data, int32_t length,
                               int32_t timeoutMs);
    virtual Task<bool> ReadOn(PortSession& port, Waits& waits, uint8_t* buffer, int32_t capacity,
                              int32_t& received, int32_t timeoutMs);
    virtual Task<void> CloseOn(PortSession& port, Waits& waits);
};

// Makes the driver for a device kind; tests put a scripted one in its place.
class PortDriverFactory {
  public:
    virtual ~PortDriverFactory() = default;
    virtual std::unique_ptr<PortDriver> Create(PortKind kind, Clock& clock) = 0;
};

// The drivers of this system: network on sockets, serial on termios, parallel on a write-only
// device file (USB as it is built).
PortDriverFactory& SystemPortDrivers();

struct PortSession {
    explicit PortSession(PortDriverFactory& drivers = SystemPortDrivers(),
                         Clock& clock = SystemClock());
    ~PortSession();  // closes first
    PortSession(const PortSession&) = delete;
    PortSession& operator=(const PortSession&) = delete;

    bool Open(const std::string& device, const std::string& settings);
    // True only when all `length` bytes went out within the kind's time-out rule.
    bool Write(const uint8_t* data, int32_t length, int32_t timeoutMs);
    // True when some bytes arrived; `received` then holds their count.
    bool Read(uint8_t* buffer, int32_t capacity, int32_t& received, int32_t timeoutMs);
    bool Close();
    // The same three waiting through `waits` (an event loop's, or blocking ones).
    Task<bool> OpenOn(Waits& waits, std::string device, std::string settings);
    Task<bool> WriteOn(Waits& waits, const uint8_t* data, int32_t length, int32_t timeoutMs);
    Task<bool> ReadOn(Waits& waits, uint8_t* buffer, int32_t capacity, int32_t& received,
                      int32_t timeoutMs);
    Task<bool> CloseOn(Waits& waits);

    std::string deviceName;
    std::string settingsText;  // the USB kind replaces it with the device path it found
    // The settings file whose [Devices] section may say where COM<n> and LPT<n> lead; set by
    // the owner before Open, empty for none.
    std::string settingsPath;
    std::atomic<int32_t> lastSystemError{0};
    std::atomic<int32_t> status{PortStatus::kNone};
    std::atomic<int32_t> requestLength{0};
    std::atomic<int32_t> bytesWritten{0};
    std::atomic<PortKind> kind{PortKind::None};
    std::atomic<int32_t> isOpen{0};
    // Why the last open failed, for the operator (DescribeOpenFailure): what was being opened
    // ("127.0.0.1,9100", "/dev/ttyUSB0", "USB printer 1-3"), and the cause in words where no
    // system error code tells it. Emptied when an open starts; the driver fills them.
    std::string openTarget;
    std::string openCause;

    // Set by the owner before Open. Setting `*cancelFlag` ends an open under way at once (its
    // waits sleep on the signal's wakeup); the signal must outlive the record's opens. Without
    // one nothing cancels.
    const CancelSignal* cancelFlag = nullptr;
    bool Cancelled() const { return cancelFlag != nullptr && cancelFlag->load() != 0; }
    // Sleeps `ms` on the record's clock, or less when a cancel comes; false on a cancel.
    bool SleepUnlessCancelled(uint32_t ms);
    // How long one open may wait for the device; tests shorten it.
    int32_t openLimitMs = kPortOpenLimitMs;

    PortDriverFactory& drivers;
    Clock& clock;
    std::unique_ptr<PortDriver> driver;  // the open kind's steps; none while closed

  private:
    void MarkClosed();
};

// The cause of the record's last failed open, in words; empty when it is not known or the open
// was cancelled. A refused serial or parallel device names the group that may open it.
std::string DescribeOpenFailure(const PortSession& port);

}  // namespace glyphon
