// SPDX-License-Identifier: Apache-2.0
// One open byte-stream connection to a printer, whichever device kind carries it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "port/port_kind.h"
#include "port/port_target.h"

namespace glyphon {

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

// The longest an open may take to reach the printer (about 21 s, what a TCP connect is commonly
// given before it gives up). A printer that is switched off never answers, so without a bound
// the system's own retries would hold the open for minutes.
inline constexpr int32_t kPortOpenLimitMs = 21000;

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

// One device kind's steps over one Asio I/O object (a socket, a serial port, a descriptor,
// libusb's transfers).
//
// Who calls: the port record (PortSession) makes a driver for each open and calls its steps
// from coroutines on one io_context; the driver finds that context through
// asio::this_coro::executor and makes its I/O objects on it. The record destroys the driver
// after Close, on the same context.
//
// What each step reports:
//  - Open reaches the device within port.openLimitMs. True, or false with port.status
//    (kOpenFailed, or kBadSettings for a settings text it cannot use), port.lastSystemError
//    (errno-style, 0 when no code tells it; negative for a failed address lookup) and, where
//    it knows them, port.openTarget (what was being opened) and port.openCause (the cause in
//    words, where no code tells it). A failed open leaves nothing open.
//  - Write moves all `length` bytes, counting them into port.bytesWritten as they go (from 0),
//    and, where the kind can tell, what has left the machine into port.bytesSentOut.
//    True, or false with status kWriteFailed or kTimedOut (the kind's no-progress rule within
//    `timeoutMs`) and lastSystemError.
//  - Read waits up to `timeoutMs` for bytes and returns true with `received` > 0 (some kinds
//    also return true with 0 for an empty transfer), or false with kTimedOut or kReadFailed.
//  - Close lets what is queued go by the kind's rule, then releases the device; it cannot fail.
//    With port.dropQueuedOnClose it lets nothing more go: what is still queued is thrown away
//    (a network connection is reset, a serial line's output flushed).
//
// Concurrency: one Read and one Write may be under way at once (a session's worker and its
// status watcher are two coroutines on the one context); never two Reads or two Writes.
//
// Cancellation: every step ends at once when the coroutine that awaits it is cancelled through
// its cancellation slot (StepCancelled() in port/port_steps.h tells a step between its waits);
// it then fails
// with lastSystemError ECANCELED. Close is not cancelled: it bounds its own waits.
class PortDriver {
  public:
    virtual ~PortDriver() = default;
    virtual asio::awaitable<bool> Open(PortSession& port) = 0;
    virtual asio::awaitable<bool> Write(PortSession& port, const uint8_t* data, int32_t length,
                                        int32_t timeoutMs) = 0;
    virtual asio::awaitable<bool> Read(PortSession& port, uint8_t* buffer, int32_t capacity,
                                       int32_t& received, int32_t timeoutMs) = 0;
    virtual asio::awaitable<void> Close(PortSession& port) = 0;
};

// Records a failed open on the record: lastSystemError `error` and status kOpenFailed. Returns
// false, so that a driver's step ends with `co_return FailOpen(port, error)`. The driver closes
// what it had opened itself (its I/O objects close as they are dropped).
bool FailOpen(PortSession& port, int32_t error);
// The same for any step: status `status` (kWriteFailed, kReadFailed, kTimedOut, ...) and
// lastSystemError `error`; false.
bool FailStep(PortSession& port, int32_t status, int32_t error);

// Makes the driver for a device kind; tests put a scripted one in its place.
class PortDriverFactory {
  public:
    virtual ~PortDriverFactory() = default;
    virtual std::unique_ptr<PortDriver> Create(PortKind kind) = 0;
};

// The drivers of this system: network on sockets, serial on a serial port, parallel on a
// write-only device file, USB through libusb.
PortDriverFactory& SystemPortDrivers();

// The port record: the device a session talks to, its driver while open, and what the last
// step reported. It lives on one io_context; other threads read its atomics only.
struct PortSession {
    explicit PortSession(PortDriverFactory& drivers = SystemPortDrivers());
    // The owner closes it (Close) before destroying it; an open driver left is dropped without
    // its close rule.
    ~PortSession();
    PortSession(const PortSession&) = delete;
    PortSession& operator=(const PortSession&) = delete;

    asio::awaitable<bool> Open(PortTarget target);
    // `device` with `settings` where no settings file says more (the environment and the
    // system's own paths only).
    asio::awaitable<bool> Open(std::string device, std::string settings);
    // True only when all `length` bytes went out within the kind's time-out rule.
    asio::awaitable<bool> Write(const uint8_t* data, int32_t length, int32_t timeoutMs);
    // True when some bytes arrived; `received` then holds their count.
    asio::awaitable<bool> Read(uint8_t* buffer, int32_t capacity, int32_t& received,
                               int32_t timeoutMs);
    asio::awaitable<void> Close();

    std::string deviceName;
    std::string settingsText;  // the USB kind replaces it with the device path it found
    std::optional<std::string> devicePath;  // of the target opened last (COM<n>, LPT<n>)
    std::string usbVendor;                  // of the target opened last (USB)
    std::string usbVendorProblem;           // of the target opened last (USB)
    std::atomic<int32_t> lastSystemError{0};
    std::atomic<int32_t> status{PortStatus::kNone};
    std::atomic<int32_t> requestLength{0};
    std::atomic<int32_t> bytesWritten{0};
    // Of the write under way or last ended, the bytes that have left the machine for the device:
    // taken by it, or on the wire where no close can call them back. Counted by the kinds that
    // queue beyond what the device took (the network); for the others bytesWritten tells it.
    std::atomic<int32_t> bytesSentOut{0};
    std::atomic<PortKind> kind{PortKind::None};
    std::atomic<int32_t> isOpen{0};
    // Why the last open failed, for the operator (DescribeOpenFailure): what was being opened
    // ("127.0.0.1,9100", "/dev/ttyUSB0", "USB printer 1-3"), and the cause in words where no
    // system error code tells it. Emptied when an open starts; the driver fills them.
    std::string openTarget;
    std::string openCause;

    // How long one open may wait for the device; tests shorten it.
    int32_t openLimitMs = kPortOpenLimitMs;
    // Set by the owner before Close when nothing still queued may reach the device any more (a
    // download cut off in its data: the printer must not get the rest). Cleared by the close.
    bool dropQueuedOnClose = false;

    PortDriverFactory& drivers;
    std::unique_ptr<PortDriver> driver;  // the open kind's steps; none while closed

  private:
    void MarkClosed();
};

// The cause of the record's last failed open, in words; empty when it is not known or the open
// was cancelled. A refused serial or parallel device names the group that may open it.
std::string DescribeOpenFailure(const PortSession& port);

}  // namespace glyphon
