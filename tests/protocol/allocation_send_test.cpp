// SPDX-License-Identifier: Apache-2.0
// The allocation command's trip to the printer on the event loop, on fake ports and virtual
// time: open, one write, close, and the result the window turns into its message.
#include "protocol/allocation_send.h"

#include <gtest/gtest.h>

#include "protocol/frames.h"
#include "res/string_table.h"
#include "support/fake_port.h"
#include "support/virtual_time.h"

namespace glyphon::test {
namespace {

class AllocationSendTest : public ::testing::Test {
  protected:
    // The send runs on the test's context; a destructor that waits for it moves time on.
    SessionEnvironment Environment(FakePorts& on) {
        return {&time.Context(), &on, kPortOpenLimitMs, [this] { time.Advance(1); }};
    }
    SessionEnvironment Environment() { return Environment(ports); }

    // Moves virtual time on until the send has ended (a virtual minute at most).
    int32_t WaitForEnd(const AllocationSend& send) {
        EXPECT_TRUE(time.RunUntil([&send] { return send.result.load() != kResultRunning; }, 60000))
            << "the send did not end";
        return send.result.load();
    }

    VirtualTime time;
    FakePorts ports{time};
};

TEST_F(AllocationSendTest, OpensWritesTheFrameOnceAndCloses) {
    const Bytes frame = BuildAllocationFrame(FrameCodes{}, "XF;06");
    AllocationSend send(Environment());
    ASSERT_TRUE(send.Start(ResolvePortTarget("LAN", "127.0.0.1,9", {}), frame));
    EXPECT_EQ(WaitForEnd(send), kResultCompleted);

    const std::vector<PortEvent> events = ports.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type, PortEvent::Type::Open);
    EXPECT_EQ(events[0].kind, PortKind::Network);
    EXPECT_EQ(events[0].settings, "127.0.0.1,9");
    EXPECT_EQ(events[1].type, PortEvent::Type::Write);
    EXPECT_EQ(events[1].bytes, (Bytes{0x7B, 0x58, 0x46, 0x3B, 0x30, 0x36, 0x7C, 0x7D}));
    EXPECT_EQ(events[1].timeoutMs, 1000);
    EXPECT_EQ(events[2].type, PortEvent::Type::Close);
    EXPECT_EQ(ports.LiveDrivers(), 0);
    EXPECT_EQ(ports.Reads().size(), 0u);  // no reply is read
}

// Each way a send ends, with the message the window shows for it and the reason the port
// layer gives for an open that failed.
TEST_F(AllocationSendTest, EachEndHasItsResultAndMessage) {
    enum class Fault { None, Open, Write };
    struct Case {
        const char* device;
        const char* settingsText;
        PortKind kind;
        Fault fault;
        int32_t result;
        const char* message;  // none for a command that went out
        const char* details;
    };
    const Case cases[] = {
        {"LAN", "127.0.0.1,9", PortKind::Network, Fault::None, kResultCompleted, "", ""},
        {"LAN", "127.0.0.1,9", PortKind::Network, Fault::Open, kResultOpenFailed, "OPEN ERROR",
         "connection refused by 127.0.0.1,9"},
        {"USB", "ZEF", PortKind::Usb, Fault::Open, kResultOpenFailed, "OPEN ERROR",
         "connection refused"},
        {"USB", "ZEF", PortKind::Usb, Fault::Write, kResultSystemFailure, "HARD ERROR", ""},
        {"COM1", "9600,N,8,1,0", PortKind::Serial, Fault::Open, kResultOpenFailed, "OPEN ERROR",
         "connection refused"},
        {"COM1", "9600,N,8,1,0", PortKind::Serial, Fault::Write, kResultSystemFailure, "HARD ERROR",
         ""},
        {"LPT1", "", PortKind::Parallel, Fault::Write, kResultSystemFailure, "HARD ERROR", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.device << " " << c.result);
        FakePorts casePorts{time};
        if (c.fault == Fault::Open) {
            casePorts.Printer(c.kind).openResults = {false};
        } else if (c.fault == Fault::Write) {
            casePorts.Printer(c.kind).FailWrite(SentFrame::Other);
        }
        AllocationSend send(Environment(casePorts));
        send.Start(ResolvePortTarget(c.device, c.settingsText, {}),
                   BuildAllocationFrame(FrameCodes{}, "XF;01,02,03"));
        EXPECT_EQ(WaitForEnd(send), c.result);
        EXPECT_EQ(c.result == kResultCompleted
                      ? std::string()
                      : LoadResourceString(MessageIdForResult(send.result, false)),
                  c.message);
        EXPECT_EQ(send.openFailure, c.details);
        const std::vector<PortEvent> events = casePorts.Events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events[0].kind, c.kind);
        EXPECT_EQ(events[0].settings, c.settingsText);
        // One write at the most, whether it went out or failed.
        EXPECT_EQ(casePorts.Count(PortEvent::Type::Write), c.fault == Fault::None ? 1 : 0);
        EXPECT_EQ(casePorts.Count(PortEvent::Type::Write, false), c.fault == Fault::Write ? 1 : 0);
        // A port that opened is closed again, after a failed write too.
        EXPECT_EQ(casePorts.Count(PortEvent::Type::Close), c.fault == Fault::Open ? 0 : 1);
        EXPECT_EQ(casePorts.LiveDrivers(), 0);
    }

    // A device name that opens nothing: no driver is even asked.
    AllocationSend send(Environment());
    send.Start(ResolvePortTarget("FILE", "", {}), BuildAllocationFrame(FrameCodes{}, "XF;01"));
    EXPECT_EQ(WaitForEnd(send), kResultOpenFailed);
    EXPECT_EQ(LoadResourceString(MessageIdForResult(send.result, false)), "OPEN ERROR");
    EXPECT_EQ(ports.Events().size(), 0u);
}

TEST_F(AllocationSendTest, ASecondStartDoesNothing) {
    AllocationSend send(Environment());
    EXPECT_TRUE(send.Start(ResolvePortTarget("LAN", "127.0.0.1,9", {}),
                           BuildAllocationFrame(FrameCodes{}, "XF;01")));
    EXPECT_FALSE(send.Start(ResolvePortTarget("LAN", "127.0.0.1,9", {}),
                            BuildAllocationFrame(FrameCodes{}, "XF;02")));
    EXPECT_EQ(WaitForEnd(send), kResultCompleted);
    EXPECT_FALSE(send.Start(ResolvePortTarget("LAN", "127.0.0.1,9", {}),
                            BuildAllocationFrame(FrameCodes{}, "XF;03")));
    time.Advance(10);
    EXPECT_EQ(ports.Count(PortEvent::Type::Open), 1);
    const std::vector<PortEvent> writes = ports.Writes(SentFrame::Other);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].bytes, BuildAllocationFrame(FrameCodes{}, "XF;01"));
}

// An open toward a printer that never answers waits the environment's open limit, as the
// download's does, and no longer.
TEST_F(AllocationSendTest, AnUnansweredOpenEndsAtTheEnvironmentsLimit) {
    FakePrinter& printer = ports.Printer(PortKind::Network);
    printer.openResults = {false};
    printer.failedOpensWait = true;
    SessionEnvironment environment = Environment();
    environment.portOpenLimitMs = 3456;
    AllocationSend send(environment);
    send.Start(ResolvePortTarget("LAN", "127.0.0.1,9", {}),
               BuildAllocationFrame(FrameCodes{}, "XF;01"));
    EXPECT_EQ(WaitForEnd(send), kResultOpenFailed);
    const std::vector<PortEvent> events = ports.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].end - events[0].start, 3456u);
}

// The owner's cancel ends an open that waits, at once, as a failed open; a write already under
// way is left to run out its own short time-out.
TEST_F(AllocationSendTest, ACancelEndsTheOpenAloneAtOnce) {
    struct Case {
        const char* name;
        bool openWaits;      // the open waits for its limit, and fails
        bool writeTimesOut;  // the write takes its whole time-out, and fails
        int32_t result;
        uint64_t endsAt;  // virtual time of the last port event
    };
    const Case cases[] = {
        {"during the open", true, false, kResultOpenFailed, 100},
        {"during the write", false, true, kResultSystemFailure, kAllocationWriteTimeoutMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePorts casePorts{time};
        FakePrinter& printer = casePorts.Printer(PortKind::Network);
        if (c.openWaits) {
            printer.openResults = {false};
            printer.failedOpensWait = true;
        }
        if (c.writeTimesOut) {
            printer.TimeOutWrite(SentFrame::Other);
        }
        AllocationSend send(Environment(casePorts));
        const int64_t start = time.Now();
        time.At(start + 100, [&send] { send.cancelRequested = 1; });
        send.Start(ResolvePortTarget("LAN", "127.0.0.1,9", {}),
                   BuildAllocationFrame(FrameCodes{}, "XF;01"));
        EXPECT_EQ(WaitForEnd(send), c.result);
        const std::vector<PortEvent> events = casePorts.Events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().end - static_cast<uint64_t>(start), c.endsAt);
        EXPECT_EQ(casePorts.Count(PortEvent::Type::Close), c.openWaits ? 0 : 1);
        EXPECT_EQ(casePorts.LiveDrivers(), 0);
    }
}

// An owner that goes while the open waits does not wait for the open's limit: the destructor
// cancels it, and it ends within the first step of virtual time its wait takes.
TEST_F(AllocationSendTest, DestroyingTheSendEndsAnOpenThatWaits) {
    FakePrinter& printer = ports.Printer(PortKind::Network);
    printer.openResults = {false};
    printer.failedOpensWait = true;
    {
        AllocationSend send(Environment());
        send.Start(ResolvePortTarget("LAN", "127.0.0.1,9", {}),
                   BuildAllocationFrame(FrameCodes{}, "XF;01"));
        time.Settle();  // the open is under way
        ASSERT_EQ(send.result.load(), kResultRunning);
    }
    EXPECT_LE(time.Now(), 1);
    EXPECT_EQ(ports.Count(PortEvent::Type::Open, true), 0);
    EXPECT_EQ(ports.Count(PortEvent::Type::Write), 0);
}

}  // namespace
}  // namespace glyphon::test
