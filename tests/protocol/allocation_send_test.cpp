// The allocation command's trip to the printer on its own thread: open, one write, close, and
// the result the window turns into its message.
#include "protocol/allocation_send.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "protocol/frames.h"
#include "res/string_table.h"
#include "support/fake_clock.h"
#include "support/fake_port.h"

namespace glyphon::test {
namespace {

int32_t WaitForEnd(const AllocationSend& send) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (send.result.load() == kResultRunning && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return send.result.load();
}

class AllocationSendTest : public ::testing::Test {
  protected:
    SessionEnvironment Environment() { return {&clock, &ports, &clock.Threads()}; }

    FakeClock clock;
    FakePorts ports{clock};
};

TEST_F(AllocationSendTest, OpensWritesTheFrameOnceAndCloses) {
    const Bytes frame = BuildAllocationFrame(FrameCodes{}, "XF;06");
    AllocationSend send(Environment());
    ASSERT_TRUE(send.Start("LAN", "127.0.0.1,9", frame));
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

TEST_F(AllocationSendTest, FailuresEndWithOpenOrHardError) {
    {
        ports.Printer(PortKind::Usb).openResults = {false};
        AllocationSend send(Environment());
        send.Start("USB", "ZEF", BuildAllocationFrame(FrameCodes{}, "XF;01,02,03"));
        EXPECT_EQ(WaitForEnd(send), kResultOpenFailed);
        EXPECT_EQ(LoadResourceString(MessageIdForResult(send.result, false)), "OPEN ERROR");
        EXPECT_EQ(ports.Count(PortEvent::Type::Write), 0);
    }
    {
        ports.Printer(PortKind::Serial).FailWrite(SentFrame::Other);
        AllocationSend send(Environment());
        send.Start("COM1", "9600,N,8,1,0", BuildAllocationFrame(FrameCodes{}, "XF;01,02,03"));
        EXPECT_EQ(WaitForEnd(send), kResultSystemFailure);
        EXPECT_EQ(LoadResourceString(MessageIdForResult(send.result, false)), "HARD ERROR");
        EXPECT_EQ(ports.Count(PortEvent::Type::Close), 1);  // closed after the failed write
        EXPECT_EQ(ports.LiveDrivers(), 0);
    }
    {
        // A device name that opens nothing: no driver is even asked.
        AllocationSend send(Environment());
        send.Start("FILE", "", BuildAllocationFrame(FrameCodes{}, "XF;01"));
        EXPECT_EQ(WaitForEnd(send), kResultOpenFailed);
    }
}

TEST_F(AllocationSendTest, NoThreadMeansAHardErrorAndASecondStartDoesNothing) {
    clock.FailThreadStart(1);
    AllocationSend send(Environment());
    EXPECT_FALSE(send.Start("LAN", "127.0.0.1,9", BuildAllocationFrame(FrameCodes{}, "XF;01")));
    EXPECT_EQ(send.result.load(), kResultSystemFailure);
    EXPECT_FALSE(send.Start("LAN", "127.0.0.1,9", BuildAllocationFrame(FrameCodes{}, "XF;01")));
    EXPECT_EQ(ports.Events().size(), 0u);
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
    send.Start("LAN", "127.0.0.1,9", BuildAllocationFrame(FrameCodes{}, "XF;01"));
    EXPECT_EQ(WaitForEnd(send), kResultOpenFailed);
    const std::vector<PortEvent> events = ports.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].end - events[0].start, 3456u);
}

// An owner that goes while the open waits does not wait for the open's limit: the destructor
// cancels it, and it ends without any virtual time passing.
TEST_F(AllocationSendTest, DestroyingTheSendEndsAnOpenThatWaits) {
    FakePrinter& printer = ports.Printer(PortKind::Network);
    printer.openResults = {false};
    printer.failedOpensWait = true;
    clock.Register();  // time stands still while this thread is awake
    {
        AllocationSend send(Environment());
        send.Start("LAN", "127.0.0.1,9", BuildAllocationFrame(FrameCodes{}, "XF;01"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    clock.Unregister();
    EXPECT_EQ(clock.Now(), 0u);
    EXPECT_EQ(ports.Count(PortEvent::Type::Open, true), 0);
    EXPECT_EQ(ports.Count(PortEvent::Type::Write), 0);
}

}  // namespace
}  // namespace glyphon::test
