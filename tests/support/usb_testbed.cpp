// SPDX-License-Identifier: Apache-2.0
#include "support/usb_testbed.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "sim/status_reply.h"

// GLib's headers use a few extensions that the pedantic warnings flag.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#include <umockdev.h>
#pragma GCC diagnostic pop

namespace glyphon::test {

namespace {

// Bit 7 of an endpoint address gives the direction, so 0x82 is an IN endpoint. Descriptors()
// announces these two addresses and Submit() compares against them, so both follow a change here.
constexpr uint8_t kOutEndpoint = 0x01;
constexpr uint8_t kInEndpoint = 0x82;
// The string index that the device descriptor carries and Control() answers. Without a serial
// number the descriptor carries 0 instead, which in USB means "no string".
constexpr uint8_t kSerialIndex = 3;
constexpr const char* kKernelDriverName = "usblp";
// A control URB's buffer starts with the setup packet; the data stage follows right after it.
constexpr std::size_t kSetupBytes = 8;

// A submitted URB: the client's record and its buffer, resolved into local copies that are
// written back when the URB is reaped.
struct Urb {
    // An Urb owns one reference to each of these, but copying an Urb copies only the pointers.
    // Whoever moves one between lists must drop the old copy, and Release() may run on one copy
    // alone.
    UMockdevIoctlData* record = nullptr;
    UMockdevIoctlData* buffer = nullptr;
    usbdevfs_urb* Fields() const { return reinterpret_cast<usbdevfs_urb*>(record->data); }
};

void Release(Urb& urb) {
    g_clear_object(&urb.buffer);
    g_clear_object(&urb.record);
}

// Builds the device descriptor (18 bytes) followed by the configuration block (9 + 9 + 7 + 7 = 32
// bytes). Add() publishes the bytes in sysfs and Control() splits them at byte 18, so a changed
// length has to be carried through there and in the total-length field.
std::vector<uint8_t> Descriptors(const EmulatedPrinterSpec& spec) {
    auto lo = [](unsigned v) { return static_cast<uint8_t>(v & 0xff); };
    auto hi = [](unsigned v) { return static_cast<uint8_t>((v >> 8) & 0xff); };
    const uint8_t serialIndex = spec.serialNumber.empty() ? 0 : kSerialIndex;
    // Two-byte fields go low byte first: vendor 0x1a2b becomes 0x2b, 0x1a.
    return {// device: USB 2.0, 64-byte control packets, one configuration
            18, 1, 0x00, 0x02, 0, 0, 0, 64, lo(spec.vendorId), hi(spec.vendorId),
            lo(spec.productId), hi(spec.productId), 0x00, 0x01, 1, 2, serialIndex, 1,
            // configuration 1 with one interface, 32 bytes in all
            9, 2, 32, 0, 1, 1, 0, 0xc0, 50,
            // interface 0: printer class, bidirectional, two endpoints
            9, 4, 0, 0, 2, 7, 1, 2, 0,
            // bulk OUT and bulk IN
            7, 5, kOutEndpoint, 2, 0x00, 0x02, 0, 7, 5, kInEndpoint, 2, lo(spec.inPacketBytes),
            hi(spec.inPacketBytes), 0};
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

// The first byte counts the two header bytes and two per character: "AB12" gives 10, 3, then 41 00
// 42 00 31 00 32 00. As the count is one byte, the text can have at most 126 characters, and each
// must be plain ASCII because the high byte is set to 0.
std::vector<uint8_t> StringDescriptor(const std::string& ascii) {
    std::vector<uint8_t> d{static_cast<uint8_t>(2 + 2 * ascii.size()), 3};
    for (char c : ascii) {
        d.push_back(static_cast<uint8_t>(c));
        d.push_back(0);
    }
    return d;
}

}  // namespace

// One printer's side of the usbdevfs conversation. Submit() puts a URB into inFlightIn, stuck or
// done; data, a discard or an unplug moves a waiting one to done, and Reap() takes it out from
// there. A URB sits in just one of these lists at a time. Nothing in here locks: OnIoctl() and the
// EmulatedPrinter methods hold the bus's mutex around their calls.
struct EmulatedPrinterState {
    // The model sees a single connection for the printer's whole life, opened here; claiming and
    // releasing the interface do not reopen it.
    explicit EmulatedPrinterState(const EmulatedPrinterSpec& s)
        : spec(s), model(s.behaviour), kernelDriverBound(s.kernelDriver) {
        model.ConnectionOpened();
    }

    std::mutex* mutex = nullptr;  // the bus's
    EmulatedPrinterSpec spec;
    sim::SimPrinter model;

    // Requests and their ends.
    std::deque<Urb> inFlightIn;               // bulk IN waiting for the printer's bytes
    std::vector<Urb> stuck;                   // bulk IN the printer never answers, until discarded
    std::deque<Urb> done;                     // ended, waiting to be reaped
    std::deque<std::vector<uint8_t>> toSend;  // the printer's transfers, in order

    // Never true together with `claimed`: Claim() refuses while the driver is bound, and a
    // re-attach binds only when the interface is free.
    bool kernelDriverBound;
    bool claimed = false;
    bool unplugged = false;
    // Used up by the next bulk OUT, whereas neverAnswerIn stays until changed and affects only IN
    // requests submitted while it is set.
    bool stallNextOut = false;
    bool neverAnswerIn = false;
    // Negative means no limit. The limit is compared with `taken`, which counts from the moment
    // the printer was plugged in, not from when the limit was set.
    int64_t unplugAfter = -1;
    int64_t taken = 0;

    std::vector<uint8_t> received;
    std::vector<std::vector<uint8_t>> payloads;
    int detaches = 0;
    int claims = 0;
    int releases = 0;
    int clearedHalts = 0;
    int discarded = 0;
    int submittedIn = 0;
    // Counts ended URBs too, until they are reaped: Submit() raises it, and Reap() or a refused
    // submission lowers it.
    int inFlight = 0;

    // Takes the Urb by value, so its references pass to `done` and the caller must remove its own
    // copy from the list it came from. As in the kernel, the status is 0 or a negative errno; the
    // client sees it when it reaps the URB.
    void Finish(Urb urb, int status, int actual) {
        urb.Fields()->status = status;
        urb.Fields()->actual_length = actual;
        done.push_back(urb);
    }

    // Hands the printer's bytes to waiting IN requests. A request whose size is not a whole
    // number of packets and that meets a longer transfer overflows, as on a real bus.
    void Pump() {
        // Pairs the oldest request with the oldest transfer until either runs out. With 64-byte
        // packets and a 100-byte transfer, a 128-byte request gets all 100; a 64-byte one gets 64
        // and leaves 36 for the next; an 80-byte one gets 64 with EOVERFLOW and the other 36 are
        // dropped. The packet size is a divisor here, so the spec must not set it to 0.
        const int packet = spec.inPacketBytes;
        while (!inFlightIn.empty() && !toSend.empty()) {
            Urb urb = inFlightIn.front();
            inFlightIn.pop_front();
            std::vector<uint8_t>& message = toSend.front();
            const int capacity = urb.Fields()->buffer_length;
            const int length = static_cast<int>(message.size());
            if (length <= capacity) {
                std::memcpy(urb.buffer->data, message.data(), message.size());
                toSend.pop_front();
                Finish(urb, 0, length);
            } else if (capacity % packet == 0) {
                std::memcpy(urb.buffer->data, message.data(), static_cast<std::size_t>(capacity));
                message.erase(message.begin(), message.begin() + capacity);
                Finish(urb, 0, capacity);
            } else {
                const int whole = capacity / packet * packet;
                std::memcpy(urb.buffer->data, message.data(), static_cast<std::size_t>(whole));
                toSend.pop_front();
                Finish(urb, -EOVERFLOW, whole);
            }
        }
    }

    // One chunk can yield no action or several, as the model decides. Replies are only queued
    // here; the caller runs Pump() to deliver them. Action kinds other than the two handled are
    // ignored.
    void Feed(const uint8_t* bytes, std::size_t count) {
        received.insert(received.end(), bytes, bytes + count);
        sim::SimActions actions;
        model.Feed(bytes, count, actions);
        for (const sim::SimAction& action : actions) {
            if (action.kind == sim::SimAction::Kind::Reply) {
                toSend.push_back(BuildStatusReply(action.status, action.type));
            } else if (action.kind == sim::SimAction::Kind::SavePayload) {
                payloads.push_back(action.payload);
            }
        }
        taken += static_cast<int64_t>(count);
    }

    // Waiting IN requests end with ESHUTDOWN but still go through `done`, so the client can reap
    // them and free its transfers. URBs that had already ended keep their status. A second call
    // finds both lists empty and changes nothing.
    void Unplug() {
        unplugged = true;
        while (!inFlightIn.empty()) {
            Finish(inFlightIn.front(), -ESHUTDOWN, 0);
            inFlightIn.pop_front();
        }
        for (Urb& urb : stuck) {
            Finish(urb, -ESHUTDOWN, 0);
        }
        stuck.clear();
    }

    // The answer to one request; false for a request this printer does not know.
    bool Handle(UMockdevIoctlClient* client);
    // The request methods below complete the client's call themselves and return true even when
    // the answer is an errno. Control() differs: it ends a URB, and Submit() completes the call.
    bool Capabilities(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    bool GetDriver(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    bool DriverControl(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    // A claim; `detachFirst` takes the interface from a bound kernel driver first.
    bool Claim(UMockdevIoctlClient* client, bool detachFirst);
    bool Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    bool Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    bool Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void Control(Urb& urb);
};

// Answers descriptor reads; any other control request ends with EPIPE, which is how usbfs reports
// a stall. The actual length counts the data stage only, without the setup packet.
void EmulatedPrinterState::Control(Urb& urb) {
    uint8_t* setup = urb.buffer->data;
    const int length = urb.Fields()->buffer_length;
    // Setup fields are little-endian. For a descriptor read the high byte is the type and the low
    // byte the index, so 0x0303 asks for string 3, the serial number.
    const unsigned value = setup[2] | (setup[3] << 8);
    const unsigned wanted = setup[6] | (setup[7] << 8);
    std::vector<uint8_t> answer;
    bool known = false;
    if (setup[0] == 0x80 && setup[1] == 6) {  // GET_DESCRIPTOR from the device
        const unsigned type = value >> 8;
        const unsigned index = value & 0xff;
        const std::vector<uint8_t> all = Descriptors(spec);
        if (type == 1) {
            answer.assign(all.begin(), all.begin() + 18);
            known = true;
        } else if (type == 2) {
            answer.assign(all.begin() + 18, all.end());
            known = true;
        } else if (type == 3 && index == 0) {
            answer = {4, 3, 0x09, 0x04};  // English (United States)
            known = true;
        } else if (type == 3 && index == 1) {
            answer = StringDescriptor("Glyphon Test");
            known = true;
        } else if (type == 3 && index == 2) {
            answer = StringDescriptor("Emulated label printer");
            known = true;
        } else if (type == 3 && index == kSerialIndex && !spec.serialNumber.empty()) {
            answer = StringDescriptor(spec.serialNumber);
            known = true;
        }
    }
    if (!known) {
        Finish(urb, -EPIPE, 0);
        return;
    }
    // Without the clamp, a buffer shorter than the setup packet would give a negative number that
    // turns into a huge size.
    const std::size_t room = static_cast<std::size_t>(std::max(0, length - 8));
    // A host may ask for just the start of a descriptor: 9 bytes of the 32-byte configuration, in
    // a 17-byte buffer, leave room for 9, so 9 are copied.
    const std::size_t n = std::min({answer.size(), static_cast<std::size_t>(wanted), room});
    std::memcpy(urb.buffer->data + kSetupBytes, answer.data(), n);
    Finish(urb, 0, static_cast<int>(n));
}

namespace {

// Returns true so that a handler can complete and return in one statement. A failure is result -1
// with a positive errno, unlike the negative status inside a URB.
bool Complete(UMockdevIoctlClient* client, long result, int error) {
    umockdev_ioctl_client_complete(client, result, error);
    return true;
}

// Both forms get the same treatment: Reap() does not wait, not even for the blocking one.
bool IsReap(unsigned long request) {
    return request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY;
}

}  // namespace

// The flags shape how libusb behaves: with no packet size limit it submits a large bulk transfer
// as one URB instead of splitting it, and reaping after a disconnect is what Handle() allows once
// the printer is unplugged.
bool EmulatedPrinterState::Capabilities(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
    const uint32_t caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                          USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
    std::memcpy(d->data, &caps, sizeof caps);
    Complete(client, 0, 0);
    g_object_unref(d);
    return true;
}

// libusb reports an active kernel driver unless the name is "usbfs" or the call fails with
// ENODATA, so a claimed interface and a free one both count as having none.
bool EmulatedPrinterState::GetDriver(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
    auto* driver = reinterpret_cast<usbdevfs_getdriver*>(d->data);
    if (kernelDriverBound) {
        std::snprintf(driver->driver, sizeof driver->driver, "%s", kKernelDriverName);
        Complete(client, 0, 0);
    } else if (claimed) {
        std::snprintf(driver->driver, sizeof driver->driver, "usbfs");
        Complete(client, 0, 0);
    } else {
        Complete(client, -1, ENODATA);
    }
    g_object_unref(d);
    return true;
}

// The kernel driver's detach and re-attach.
bool EmulatedPrinterState::DriverControl(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
    // The code is copied out first because the data goes away with the reference. The cast matches
    // the signed field to the unsigned request constants below.
    const int code = reinterpret_cast<usbdevfs_ioctl*>(d->data)->ioctl_code;
    g_object_unref(d);
    if (code == static_cast<int>(USBDEVFS_DISCONNECT)) {
        if (!kernelDriverBound) {
            return Complete(client, -1, ENODATA);
        }
        kernelDriverBound = false;
        ++detaches;
        return Complete(client, 0, 0);
    }
    if (code == static_cast<int>(USBDEVFS_CONNECT)) {
        // The driver comes back only if the spec had one and the interface has been released, so a
        // program has to release before it re-attaches.
        kernelDriverBound = spec.kernelDriver && !claimed;
        return Complete(client, 1, 0);  // libusb takes 0 as "no driver found"
    }
    return Complete(client, -1, ENOTTY);
}

// A claim on an interface that is already claimed gets EBUSY, and so does a plain claim while the
// kernel driver is bound; neither changes the state or the counters.
bool EmulatedPrinterState::Claim(UMockdevIoctlClient* client, bool detachFirst) {
    if (detachFirst && !claimed && kernelDriverBound) {
        kernelDriverBound = false;
        ++detaches;
    }
    if (kernelDriverBound || claimed) {
        return Complete(client, -1, EBUSY);
    }
    claimed = true;
    ++claims;
    return Complete(client, 0, 0);
}

// The call itself succeeds even for a transfer that stalls; that outcome is in the URB's status
// and shows when it is reaped. Only an unknown type or endpoint fails the call, with EINVAL.
bool EmulatedPrinterState::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    Urb urb;
    urb.record = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    const int length = urb.Fields()->buffer_length;
    // The record has to be resolved first, since it holds both the buffer's pointer and its
    // length.
    urb.buffer = umockdev_ioctl_data_resolve(urb.record, offsetof(usbdevfs_urb, buffer),
                                             static_cast<gsize>(length), nullptr);
    const unsigned type = urb.Fields()->type;
    const unsigned endpoint = urb.Fields()->endpoint;
    ++inFlight;
    if (type == USBDEVFS_URB_TYPE_CONTROL) {
        Control(urb);
    } else if (type == USBDEVFS_URB_TYPE_BULK && endpoint == kOutEndpoint) {
        if (stallNextOut) {
            // The stalled bytes never reach the model, so they appear neither in Received() nor in
            // the unplug count.
            stallNextOut = false;
            Finish(urb, -EPIPE, 0);
        } else {
            // Feed() queues the replies, Finish() ends the OUT, and only then does Pump() hand
            // replies to waiting reads, so the client reaps its write before the answer to it.
            Feed(urb.buffer->data, static_cast<std::size_t>(length));
            Finish(urb, 0, length);
            Pump();
        }
    } else if (type == USBDEVFS_URB_TYPE_BULK && endpoint == kInEndpoint) {
        ++submittedIn;
        if (neverAnswerIn) {
            stuck.push_back(urb);
        } else {
            inFlightIn.push_back(urb);
            Pump();
        }
    } else {
        // A refused URB enters no list and will never be reaped, so the count and the references
        // are given back here.
        --inFlight;
        Release(urb);
        return Complete(client, -1, EINVAL);
    }
    Complete(client, 0, 0);
    // Checked after the submission has been accepted, so a chunk is never cut. With a limit of 100
    // and two 60-byte writes, the second brings the total to 120: it still ends well with all 60
    // bytes, and the waiting reads fail.
    if (unplugAfter >= 0 && taken >= unplugAfter) {
        Unplug();
    }
    return true;
}

bool EmulatedPrinterState::Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // The argument is the URB's address in the client itself, not a pointer to something to
    // resolve, so it is compared with the address each record was read from.
    const auto address = reinterpret_cast<gulong>(*reinterpret_cast<void**>(arg->data));
    auto matches = [address](const Urb& u) { return u.record->client_addr == address; };
    if (auto it = std::find_if(stuck.begin(), stuck.end(), matches); it != stuck.end()) {
        // Copied before the erase, which destroys the element the iterator points to. The
        // discarded URB still has to be reaped, with status ENOENT.
        Urb urb = *it;
        stuck.erase(it);
        ++discarded;
        Finish(urb, -ENOENT, 0);
        return Complete(client, 0, 0);
    }
    if (auto it = std::find_if(inFlightIn.begin(), inFlightIn.end(), matches);
        it != inFlightIn.end()) {
        Urb urb = *it;
        inFlightIn.erase(it);
        ++discarded;
        Finish(urb, -ENOENT, 0);
        return Complete(client, 0, 0);
    }
    return Complete(client, -1, EINVAL);  // already ended
}

// Hands back ended URBs in the order they ended, or EAGAIN when there is none.
bool EmulatedPrinterState::Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    if (done.empty()) {
        return Complete(client, -1, EAGAIN);
    }
    Urb urb = done.front();
    done.pop_front();
    --inFlight;
    UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    // Points the caller's variable at the URB's record. The record and buffer must live until the
    // call is completed, so they are released last.
    umockdev_ioctl_data_set_ptr(pointer, 0, urb.record);
    Complete(client, 0, 0);
    g_object_unref(pointer);
    Release(urb);
    return true;
}

// Dispatches one request. OnIoctl() calls it with the bus's mutex held, so a request sees and
// leaves the printer's state whole.
bool EmulatedPrinterState::Handle(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // Gone: only the requests that ended before can still be reaped.
    if (unplugged && !(IsReap(request) && !done.empty())) {
        return Complete(client, -1, ENODEV);
    }
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES:
            return Capabilities(client, arg);
        case USBDEVFS_GETDRIVER:
            return GetDriver(client, arg);
        case USBDEVFS_IOCTL:
            return DriverControl(client, arg);
        case USBDEVFS_DISCONNECT_CLAIM:
            return Claim(client, true);
        case USBDEVFS_CLAIMINTERFACE:
            return Claim(client, false);
        case USBDEVFS_RELEASEINTERFACE:
            // Does not bring the kernel driver back; that takes a separate connect request. The
            // release is counted even if nothing was claimed.
            claimed = false;
            ++releases;
            return Complete(client, 0, 0);
        case USBDEVFS_CLEAR_HALT:
            // Only counted: a stall is spent on the one OUT it hits, so no halt remains to be
            // cleared.
            ++clearedHalts;
            return Complete(client, 0, 0);
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_RESETEP:
        case USBDEVFS_RESET:
            // Accepted without effect: queued replies, pending URBs and the claim all survive a
            // reset.
            return Complete(client, 0, 0);
        case USBDEVFS_SUBMITURB:
            return Submit(client, arg);
        case USBDEVFS_DISCARDURB:
            return Discard(client, arg);
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            return Reap(client, arg);
        default:
            std::fprintf(stderr, "emulated USB printer: unanswered request 0x%lx\n", request);
            return false;
    }
}

namespace {

// Runs on umockdev's thread. The state comes as a bare pointer that Impl::states keeps alive, so
// the signal must be disconnected before that list goes. FALSE tells umockdev that the request was
// not handled.
gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto* state = static_cast<EmulatedPrinterState*>(data);
    std::lock_guard<std::mutex> lock(*state->mutex);
    return state->Handle(client) ? TRUE : FALSE;
}

}  // namespace

struct EmulatedUsbBus::Impl {
    UMockdevTestbed* testbed = nullptr;
    std::vector<UMockdevIoctlBase*> handlers;
    std::vector<std::shared_ptr<EmulatedPrinterState>> states;
    // Shared by all printers on the bus, each of which holds a pointer to it.
    std::mutex mutex;
    // Never reused, so a printer plugged in after another was pulled out gets a new device node.
    int nextDeviceNumber = 2;  // 1 is the root hub's
};

// Looks for the library's name anywhere in LD_PRELOAD, so a full path or a list of several
// libraries matches too. `why` is written only on failure.
bool EmulatedUsbBus::InMockEnvironment(std::string* why) {
    // umockdev's own check looks at /sys, which the preload redirects only once a testbed
    // exists; the preload itself is what the tests need.
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr) {
        return true;
    }
    if (why != nullptr) {
        *why = "not running under umockdev's preload (run it through umockdev-wrapper)";
    }
    return false;
}

// Only the exact value "1" counts; unset or anything else means a test may skip.
bool EmulatedUsbBus::Required() {
    const char* required = std::getenv("GLYPHON_REQUIRE_EMULATED_USB");
    return required != nullptr && std::strcmp(required, "1") == 0;
}

EmulatedUsbBus::EmulatedUsbBus() : impl_(std::make_unique<Impl>()) {
    impl_->testbed = umockdev_testbed_new();
    if (!umockdev_in_mock_environment()) {
        std::fprintf(stderr, "emulated USB bus: the testbed is not in effect\n");
    }
}

// The order matters: the signals are disconnected first so that no new request reaches a state,
// then the testbed and the handlers are dropped, and last the URBs nobody reaped are released.
// That last step takes no lock, so it cannot move up.
EmulatedUsbBus::~EmulatedUsbBus() {
    for (UMockdevIoctlBase* handler : impl_->handlers) {
        g_signal_handlers_disconnect_matched(handler, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(&OnIoctl), nullptr);
    }
    g_clear_object(&impl_->testbed);
    for (UMockdevIoctlBase* handler : impl_->handlers) {
        g_object_unref(handler);
    }
    for (auto& state : impl_->states) {
        for (std::deque<Urb>* list : {&state->inFlightIn, &state->done}) {
            for (Urb& urb : *list) {
                Release(urb);
            }
        }
        for (Urb& urb : state->stuck) {
            Release(urb);
        }
    }
}

std::string EmulatedUsbBus::RootDir() const {
    // The returned string belongs to the caller, hence the copy and the g_free().
    gchar* dir = umockdev_testbed_get_root_dir(impl_->testbed);
    std::string text = dir;
    g_free(dir);
    return text;
}

// Makes the state, its ioctl handler and the sysfs record, then the EmulatedPrinter that tests
// hold. The first printer of the default spec becomes /dev/bus/usb/001/002 at position "1-3",
// under /sys/devices/usb1/1-3.
EmulatedPrinter& EmulatedUsbBus::Add(const EmulatedPrinterSpec& spec) {
    auto state = std::make_shared<EmulatedPrinterState>(spec);
    state->mutex = &impl_->mutex;
    const int deviceNumber = impl_->nextDeviceNumber++;
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", spec.busNumber, deviceNumber);
    const std::string position = std::to_string(spec.busNumber) + "-" + std::to_string(spec.port);

    // The handler first, so that the device answers as soon as it appears.
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(&OnIoctl), state.get());
    umockdev_testbed_attach_ioctl(impl_->testbed, node, handler, nullptr);
    impl_->handlers.push_back(handler);

    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "E: BUSNUM=%03d\nE: DEVNUM=%03d\n", spec.busNumber,
                  deviceNumber);
    // In umockdev's record format the N: name is relative to /dev, so the first five characters
    // are skipped. The escaped "\\n" stays as two characters here and becomes the newline that
    // ends a sysfs attribute.
    std::string record = "P: /devices/usb" + std::to_string(spec.busNumber) + "/" + position +
                         "\nN: " + std::string(node + 5) +
                         "\nE: SUBSYSTEM=usb\nE: DEVNAME=" + node +
                         "\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n" + numbers +
                         "A: busnum=" + std::to_string(spec.busNumber) +
                         "\\n\nA: devnum=" + std::to_string(deviceNumber) +
                         "\\n\nA: bConfigurationValue=1\\n\nA: speed=480\\n\n";
    // libusb can read the descriptors from sysfs as well as by control transfer, so both come from
    // the same function.
    record += "H: descriptors=" + Hex(Descriptors(spec)) + "\n";
    GError* error = nullptr;
    // A failure is only printed: the printer is still returned, but without its sysfs record a
    // program will not find it.
    if (!umockdev_testbed_add_from_string(impl_->testbed, record.c_str(), &error)) {
        std::fprintf(stderr, "emulated USB bus: %s\n", error != nullptr ? error->message : "?");
        g_clear_error(&error);
    }
    impl_->states.push_back(state);

    // The constructor is private and open to this friend class only, so std::make_unique cannot
    // call it.
    auto printer = std::unique_ptr<EmulatedPrinter>(new EmulatedPrinter());
    printer->bus_ = this;
    printer->state_ = state;
    printer->position_ = position;
    printer->node_ = node;
    printer->sysfsPath_ = "/sys/devices/usb" + std::to_string(spec.busNumber) + "/" + position;
    // The list holds pointers, so the reference returned below stays valid when the vector grows.
    printers_.push_back(std::move(printer));
    return *printers_.back();
}

void EmulatedUsbBus::Unplug(EmulatedPrinter& printer) {
    {
        // The lock ends before the testbed calls, so that requests provoked by the event can take
        // the mutex.
        std::lock_guard<std::mutex> lock(impl_->mutex);
        printer.state_->Unplug();
    }
    // The event goes out while the device is still in sysfs, since umockdev needs it there to send
    // one.
    umockdev_testbed_uevent(impl_->testbed, printer.sysfsPath_.c_str(), "remove");
    umockdev_testbed_remove_device(impl_->testbed, printer.sysfsPath_.c_str());
}

// Expands to two statements, so it has to be the whole body of an accessor. The methods return by
// value, and the copy is made before the lock is let go.
#define GLYPHON_LOCKED(expr)                          \
    std::lock_guard<std::mutex> lock(*state_->mutex); \
    return expr

// A flag, not a counter: two calls before the next bulk OUT still stall only one.
void EmulatedPrinter::StallNextOut() {
    std::lock_guard<std::mutex> lock(*state_->mutex);
    state_->stallNextOut = true;
}
// Turning this off does not revive requests that are already stuck; those end only by a discard or
// an unplug.
void EmulatedPrinter::NeverAnswerIn(bool never) {
    std::lock_guard<std::mutex> lock(*state_->mutex);
    state_->neverAnswerIn = never;
}
// The limit is checked when a URB is submitted, so if the printer has already taken that many
// bytes, it goes with the next accepted submission, not at once.
void EmulatedPrinter::UnplugAfterBytes(int64_t n) {
    std::lock_guard<std::mutex> lock(*state_->mutex);
    state_->unplugAfter = n;
}
// Queues behind replies not yet read, so the order is kept. With no read waiting, the bytes stay
// queued until one is submitted.
void EmulatedPrinter::Send(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(*state_->mutex);
    state_->toSend.push_back(bytes);
    state_->Pump();
}
std::vector<uint8_t> EmulatedPrinter::Received() const {
    GLYPHON_LOCKED(state_->received);
}
std::vector<std::vector<uint8_t>> EmulatedPrinter::Payloads() const {
    GLYPHON_LOCKED(state_->payloads);
}
int EmulatedPrinter::DownloadsAccepted() const {
    GLYPHON_LOCKED(static_cast<int>(state_->payloads.size()));
}
bool EmulatedPrinter::KernelDriverBound() const {
    GLYPHON_LOCKED(state_->kernelDriverBound);
}
int EmulatedPrinter::Detaches() const {
    GLYPHON_LOCKED(state_->detaches);
}
int EmulatedPrinter::Claims() const {
    GLYPHON_LOCKED(state_->claims);
}
int EmulatedPrinter::Releases() const {
    GLYPHON_LOCKED(state_->releases);
}
int EmulatedPrinter::ClearedHalts() const {
    GLYPHON_LOCKED(state_->clearedHalts);
}
int EmulatedPrinter::DiscardedUrbs() const {
    GLYPHON_LOCKED(state_->discarded);
}
int EmulatedPrinter::SubmittedInUrbs() const {
    GLYPHON_LOCKED(state_->submittedIn);
}
int EmulatedPrinter::UrbsInFlight() const {
    GLYPHON_LOCKED(state_->inFlight);
}
bool EmulatedPrinter::Unplugged() const {
    GLYPHON_LOCKED(state_->unplugged);
}

#undef GLYPHON_LOCKED

}  // namespace glyphon::test
