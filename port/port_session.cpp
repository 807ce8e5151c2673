// SPDX-License-Identifier: Apache-2.0
#include "port/port_session.h"

#ifdef _WIN32
#include "platform/win32_text.h"
#else
#include <grp.h>
#include <sys/stat.h>
#endif

#include <cerrno>
#include <cstring>
#include <vector>

#include <asio/this_coro.hpp>

namespace glyphon {
namespace {

// " on /dev/lp0", or nothing without a target.
std::string On(const std::string& target) {
    return target.empty() ? std::string() : " on " + target;
}

// Joins a target onto words that end just before it; with no target the blank goes too, so the
// text does not end in a space.
std::string Spaced(const std::string& target) {
    return target.empty() ? std::string() : " " + target;
}

// The group that owns `path`, when it is not root's: the group an operator joins to open it.
std::string AccessGroupOf(const std::string& path) {
#ifdef _WIN32
    (void)path;  // Windows grants ports to users, not through a group to join
    return {};
#else
    struct stat info {};
    // An empty path, a failed stat and group id 0 all give an empty name, and the refusal is then
    // worded without its hint.
    if (path.empty() || stat(path.c_str(), &info) != 0 || info.st_gid == 0) {
        return {};
    }
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    // A group id without an entry is no error here: the call returns 0 and leaves `found` null, so
    // both are tested. The name lies in `buffer`, and returning a std::string copies it before the
    // buffer goes.
    if (getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->gr_name == nullptr) {
        return {};
    }
    return found->gr_name;
#endif
}

}  // namespace

std::string OpenFailureCause(int32_t error, const std::string& target,
                             const std::string& accessGroup) {
    // Taken before the switch because negative codes are no errno values, and strerror below would
    // have no words for them.
    if (error < 0) {
        return "cannot find the address of" + Spaced(target);  // a failed name lookup
    }
    switch (error) {
        case 0:
        case ECANCELED:
            return {};
        case EACCES:
        case EPERM:
            return kPermissionDeniedText + On(target) +
                   (accessGroup.empty() ? std::string()
                                        : ": add the user to the " + accessGroup + " group");
        case EBUSY:
            return kInUseText + On(target);
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return "no such device" + Spaced(target);
        case ECONNREFUSED:
            return "connection refused" + (target.empty() ? std::string() : " by " + target);
        case ETIMEDOUT:
            return "no answer" + (target.empty() ? std::string() : " from " + target);
        case EHOSTUNREACH:
            return "no route to" + Spaced(target);
        case ENETUNREACH:
            return "network unreachable" + (target.empty() ? std::string() : " for " + target);
        case EMFILE:
            return "too many open files in this program";
        case ENFILE:
            return "too many open files in the system";
        default:
            break;
    }
    // Every other code gets the system's own words, with a leading ASCII capital lowered to match
    // the texts above: EIO on /dev/lp0 reads "input/output error on /dev/lp0".
    std::string cause = std::strerror(error);
    if (!cause.empty() && cause[0] >= 'A' && cause[0] <= 'Z') {
        cause[0] = static_cast<char>(cause[0] - 'A' + 'a');
    }
    return cause + On(target);
}

// Cancellation comes first, then the driver's own words, and only then the error code. So a
// regular file opened as a port, which leaves both ENODEV and an openCause, is described as a
// regular file and not as "no such device".
std::string DescribeOpenFailure(const PortSession& port) {
    const int32_t error = port.lastSystemError.load();
    if (error == ECANCELED) {
        return {};
    }
    if (!port.openCause.empty()) {
        return port.openCause;
    }
    std::string group;
    // Derived from the name, because the record's `kind` is set only once an open has succeeded.
    const PortKind wanted = PortKindForDevice(port.deviceName);
    if ((error == EACCES || error == EPERM) &&
        (wanted == PortKind::Serial || wanted == PortKind::Parallel)) {
        group = AccessGroupOf(port.openTarget);
    }
    return OpenFailureCause(error, port.openTarget, group);
}

bool FailStep(PortSession& port, int32_t status, int32_t error) {
#ifdef _WIN32
    // Asio's sockets report Winsock's and Windows' own codes, far above every errno value.
    if (error >= 995) {
        error = ErrnoFromWin32(static_cast<uint32_t>(error));
    }
#endif
    // The error is stored before the status, so a thread that sees the new status does not then
    // read the error from before this step.
    port.lastSystemError = error;
    port.status = status;
    return false;
}

bool FailOpen(PortSession& port, int32_t error) {
    return FailStep(port, PortStatus::kOpenFailed, error);
}

PortSession::PortSession(PortDriverFactory& driverFactory) : drivers(driverFactory) {}

PortSession::~PortSession() {
    // A destructor cannot await the driver's Close, so the driver is just destroyed.
    MarkClosed();
}

asio::awaitable<bool> PortSession::Open(std::string device, std::string settings) {
    co_return co_await Open(ResolvePortTarget(device, settings, {}));
}

asio::awaitable<bool> PortSession::Open(PortTarget target) {
    // The old device must be closed before the new target is moved in, since MarkClosed clears the
    // name and settings.
    if (isOpen.load() != 0) {
        co_await Close();
    }
    deviceName = std::move(target.deviceName);
    settingsText = std::move(target.settingsText);
    devicePath = std::move(target.devicePath);
    usbVendor = std::move(target.usbVendor);
    usbVendorProblem = std::move(target.usbVendorProblem);
    const PortKind wanted = PortKindForDevice(deviceName);
    if (wanted == PortKind::None) {
        co_return false;  // "FILE" and unknown names open nothing; status stays as it was
    }
    openTarget.clear();
    openCause.clear();
    // The driver stays in this local until its Open succeeds, so a failed open destroys it on
    // return and the record is left without one.
    std::unique_ptr<PortDriver> candidate = drivers.Create(wanted);
    if (!candidate) {
        lastSystemError = 0;
        status = PortStatus::kOpenFailed;
        openCause = "no driver for " + deviceName;
        co_return false;
    }
    const bool opened = co_await candidate->Open(*this);
    if (!opened) {
        // A bad-settings verdict from the driver is kept; any other failure ends as kOpenFailed,
        // even if the driver set no status.
        if (status.load() != PortStatus::kBadSettings) {
            status = PortStatus::kOpenFailed;
        }
        co_return false;
    }
    driver = std::move(candidate);
    kind = wanted;
    isOpen = 1;
    status = PortStatus::kOk;
    co_return true;
}

namespace {

// An outcome known without waiting, as an awaitable.
asio::awaitable<bool> Outcome(bool value) {
    co_return value;
}

}  // namespace

// Write and Read hand the driver's own step on, without a coroutine of their own: they run
// for every block and every status read.
asio::awaitable<bool> PortSession::Write(const uint8_t* data, int32_t length, int32_t timeoutMs) {
    // A closed record refuses without touching its status or counts.
    if (isOpen.load() == 0 || !driver) {
        return Outcome(false);
    }
    // These fields change at the call itself, while the driver's coroutine starts only when the
    // result is awaited. `data` must stay valid until then and through the whole step.
    status = PortStatus::kWriting;
    requestLength = length;
    bytesSentOut = 0;  // counted anew by the kinds that count it
    // Nothing to send counts as success without calling the driver, so bytesWritten, otherwise
    // reset by the driver, is zeroed here.
    if (length <= 0) {
        bytesWritten = 0;
        status = PortStatus::kOk;
        return Outcome(true);
    }
    return driver->Write(*this, data, length, timeoutMs);
}

asio::awaitable<bool> PortSession::Read(uint8_t* buffer, int32_t capacity, int32_t& received,
                                        int32_t timeoutMs) {
    received = 0;
    if (isOpen.load() == 0 || !driver) {
        return Outcome(false);
    }
    return driver->Read(*this, buffer, capacity, received, timeoutMs);
}

asio::awaitable<void> PortSession::Close() {
    if (isOpen.load() == 0) {
        co_return;
    }
    // The driver's Close has to finish before MarkClosed, which destroys the driver and clears
    // dropQueuedOnClose.
    if (driver) {
        co_await driver->Close(*this);
    }
    MarkClosed();
}

// Leaves lastSystemError, openTarget, openCause and the byte counts as they were. A failed open
// does not come through here, so deviceName is still there for DescribeOpenFailure.
void PortSession::MarkClosed() {
    driver.reset();
    isOpen = 0;
    kind = PortKind::None;
    deviceName.clear();
    settingsText.clear();
    status = PortStatus::kNone;
    dropQueuedOnClose = false;
}

}  // namespace glyphon
