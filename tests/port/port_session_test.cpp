// SPDX-License-Identifier: Apache-2.0
// The port record's dispatch and its contract, over a scripted driver.
#include <gtest/gtest.h>

#include <vector>

#include <asio/io_context.hpp>

#include "port/port_session.h"
#include "support/step_runner.h"

namespace glyphon {
namespace {

// Checks which driver a port session creates for a device name, which steps reach it and what the
// record's public fields hold afterwards, with no device involved. The factory logs each kind it
// is asked for in one DriverCalls tally, and the drivers it makes add to that same tally by
// reference, so the counts can still be read once a driver is gone. Tests preload status fields
// with marker values, run a step to its end, then compare fields and counts. The factory has to
// outlive the session, because a driver touches the tally even in its destructor.
struct DriverCalls {
    std::vector<PortKind> created;
    int opens = 0;
    int closes = 0;
    int writes = 0;
    int reads = 0;
    int destroyed = 0;
};

class ScriptedDriver final : public PortDriver {
  public:
    ScriptedDriver(DriverCalls& calls, bool openSucceeds, int32_t failStatus)
        : calls_(calls), openSucceeds_(openSucceeds), failStatus_(failStatus) {}
    // Counted apart from closes, so a test can tell a driver that was dropped from one that was
    // closed.
    ~ScriptedDriver() override { ++calls_.destroyed; }
    asio::awaitable<bool> Open(PortSession& port) override {
        ++calls_.opens;
        if (!openSucceeds_) {
            // A failing open leaves its own error and status on the record before it returns
            // false; the tests then check that the session passes both on.
            port.lastSystemError = 2;
            port.status = failStatus_;
        }
        co_return openSucceeds_;
    }
    asio::awaitable<bool> Write(PortSession& port, const uint8_t*, int32_t length,
                                int32_t) override {
        ++calls_.writes;
        // Claims the whole length at once, so a bytesWritten that keeps its old value shows that
        // the write never got here.
        port.bytesWritten = length;
        port.status = PortStatus::kOk;
        co_return true;
    }
    asio::awaitable<bool> Read(PortSession&, uint8_t*, int32_t, int32_t& received,
                               int32_t) override {
        ++calls_.reads;
        received = 1;
        co_return true;
    }
    asio::awaitable<void> Close(PortSession&) override {
        ++calls_.closes;
        co_return;
    }

  private:
    DriverCalls& calls_;
    bool openSucceeds_;
    int32_t failStatus_;
};

class ScriptedDrivers final : public PortDriverFactory {
  public:
    std::unique_ptr<PortDriver> Create(PortKind kind) override {
        // Logged before the null return below, so a kind without a driver still appears in the
        // list.
        calls.created.push_back(kind);
        if (kind == missingKind) {
            return nullptr;
        }
        return std::make_unique<ScriptedDriver>(calls, openSucceeds, failStatus);
    }

    DriverCalls calls;
    // Copied into each driver as it is created: a change affects the next open, while a driver
    // already in use keeps its old values.
    bool openSucceeds = true;
    int32_t failStatus = PortStatus::kOpenFailed;
    PortKind missingKind = PortKind::None;
};

// Every step runs to its end on the test's own context (the scripted steps never wait).
class PortSessionTest : public ::testing::Test {
  protected:
    bool Open(const std::string& device, const std::string& settings) {
        return test::RunStep(io, port.Open(device, settings));
    }
    bool Write(const uint8_t* data, int32_t length) {
        return test::RunStep(io, port.Write(data, length, 1000));
    }
    bool Read(uint8_t* buffer, int32_t capacity, int32_t& received) {
        return test::RunStep(io, port.Read(buffer, capacity, received, 1000));
    }
    void Close() { test::RunStep(io, test::CloseStep(port)); }

    asio::io_context io;
    ScriptedDrivers drivers;
    // Declared last so that it is destroyed first: a driver it still holds counts its destruction
    // in `drivers`, which must exist at that point.
    PortSession port{drivers};
};

// What follows the third character plays no part in the kind: "LANx" opens as Network just as
// "LAN" does.
TEST_F(PortSessionTest, DeviceNamesPickTheirKindByTheFirstThreeCharactersExactly) {
    const struct {
        const char* device;
        PortKind kind;
    } cases[] = {
        {"COM1", PortKind::Serial},  {"COM2", PortKind::Serial},   {"LAN", PortKind::Network},
        {"LANx", PortKind::Network}, {"LPT1", PortKind::Parallel}, {"USB", PortKind::Usb},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        ASSERT_TRUE(Open(c.device, "settings"));
        EXPECT_EQ(port.kind.load(), c.kind);
        EXPECT_EQ(port.isOpen.load(), 1);
        EXPECT_EQ(port.status.load(), PortStatus::kOk);
        EXPECT_EQ(port.deviceName, c.device);
        EXPECT_EQ(port.settingsText, "settings");
        ASSERT_FALSE(drivers.calls.created.empty());
        EXPECT_EQ(drivers.calls.created.back(), c.kind);
        Close();
    }
}

// Case and position both count: " LAN" begins with " LA" and "XCOM1" with "XCO", while "CO" is too
// short to match.
TEST_F(PortSessionTest, OtherDeviceNamesOpenNothingAndKeepTheStatus) {
    for (const char* device : {"FILE", "com1", "lan", "Usb", "CO", "", " LAN", "XCOM1"}) {
        SCOPED_TRACE(device);
        port.status = PortStatus::kTimedOut;
        port.lastSystemError = 5;
        EXPECT_FALSE(Open(device, "9600,N,8,1,0"));
        EXPECT_EQ(port.isOpen.load(), 0);
        EXPECT_EQ(port.kind.load(), PortKind::None);
        EXPECT_EQ(port.status.load(), PortStatus::kTimedOut);
        EXPECT_EQ(port.lastSystemError.load(), 5);
    }
    EXPECT_TRUE(drivers.calls.created.empty());
}

TEST_F(PortSessionTest, WriteAndReadOnAClosedRecordFailAndTouchNothing) {
    port.status = PortStatus::kTimedOut;
    port.bytesWritten = 7;
    port.requestLength = 9;
    const uint8_t data[3] = {1, 2, 3};
    uint8_t buffer[8] = {};
    // Neither 0 nor a possible byte count, so the 0 expected below must have been stored by the
    // refused read.
    int32_t received = -5;
    EXPECT_FALSE(Write(data, 3));
    // An empty write fails here too, though it succeeds on an open record: being closed is decided
    // before the length.
    EXPECT_FALSE(Write(data, 0));
    EXPECT_FALSE(Read(buffer, sizeof buffer, received));
    EXPECT_EQ(port.status.load(), PortStatus::kTimedOut);
    EXPECT_EQ(port.bytesWritten.load(), 7);
    EXPECT_EQ(port.requestLength.load(), 9);
    EXPECT_EQ(received, 0);  // a read that fails reports no bytes
    EXPECT_EQ(drivers.calls.writes + drivers.calls.reads, 0);
}

TEST_F(PortSessionTest, AnEmptyWriteSucceedsWithoutReachingTheDriver) {
    ASSERT_TRUE(Open("LAN", "127.0.0.1,8000"));
    const uint8_t data[1] = {0};
    for (const int32_t length : {0, -1}) {
        port.bytesWritten = 3;
        port.status = PortStatus::kTimedOut;
        EXPECT_TRUE(Write(data, length));
        EXPECT_EQ(port.status.load(), PortStatus::kOk);
        EXPECT_EQ(port.bytesWritten.load(), 0);
        // The request is kept as given, -1 included, while bytesWritten becomes 0.
        EXPECT_EQ(port.requestLength.load(), length);
    }
    EXPECT_EQ(drivers.calls.writes, 0);
}

TEST_F(PortSessionTest, CloseEmptiesTheRecordOnceAndIsHarmlessAgain) {
    ASSERT_TRUE(Open("USB", "ZEF"));
    Close();
    EXPECT_EQ(port.isOpen.load(), 0);
    EXPECT_EQ(port.kind.load(), PortKind::None);
    EXPECT_EQ(port.status.load(), PortStatus::kNone);
    EXPECT_TRUE(port.deviceName.empty());
    EXPECT_TRUE(port.settingsText.empty());
    // A second close that reset the record again would turn this into kNone.
    port.status = PortStatus::kTimedOut;
    Close();
    EXPECT_EQ(port.status.load(), PortStatus::kTimedOut);  // a closed record is left alone
    EXPECT_EQ(drivers.calls.closes, 1);
}

TEST_F(PortSessionTest, OpeningAnOpenRecordClosesTheOldConnectionFirst) {
    ASSERT_TRUE(Open("LAN", "127.0.0.1,8000"));
    ASSERT_TRUE(Open("COM1", "9600,N,8,1,0"));
    EXPECT_EQ(drivers.calls.closes, 1);
    EXPECT_EQ(port.kind.load(), PortKind::Serial);

    drivers.openSucceeds = false;
    EXPECT_FALSE(Open("LAN", "127.0.0.1,8000"));
    // The second close belongs to the COM1 driver. The driver whose open failed gets none, or the
    // count would be 3.
    EXPECT_EQ(drivers.calls.closes, 2);
    EXPECT_EQ(port.isOpen.load(), 0);
    EXPECT_EQ(port.kind.load(), PortKind::None);
    EXPECT_EQ(port.status.load(), PortStatus::kOpenFailed);
    EXPECT_EQ(port.lastSystemError.load(), 2);
    // After a failed open the texts stay stored.
    EXPECT_EQ(port.deviceName, "LAN");
    EXPECT_EQ(port.settingsText, "127.0.0.1,8000");
    const uint8_t data[1] = {0};
    EXPECT_FALSE(Write(data, 1));
}

// The status the driver chose survives the failed open; the session does not replace it with
// kOpenFailed.
TEST_F(PortSessionTest, AFailedOpenKeepsBadSettingsApartFromOpenFailed) {
    drivers.openSucceeds = false;
    drivers.failStatus = PortStatus::kBadSettings;
    EXPECT_FALSE(Open("COM9", "9600,N,8,1,0"));
    EXPECT_EQ(port.status.load(), PortStatus::kBadSettings);
}

TEST_F(PortSessionTest, AKindWithoutADriverFailsToOpen) {
    drivers.missingKind = PortKind::Parallel;
    // A stale error from earlier use. With no driver to report one, the session sets kOpenFailed
    // itself and clears this to 0.
    port.lastSystemError = 9;
    EXPECT_FALSE(Open("LPT1", ""));
    EXPECT_EQ(port.status.load(), PortStatus::kOpenFailed);
    EXPECT_EQ(port.lastSystemError.load(), 0);
    EXPECT_EQ(port.isOpen.load(), 0);
}

// The owner closes a record before destroying it; one destroyed while open drops its driver
// without the driver's close rule (which would have to wait).
TEST(PortSessionLifetime, DestroyingAnOpenRecordDropsItsDriverWithoutClosing) {
    asio::io_context io;
    ScriptedDrivers drivers;
    {
        // The inner scope ends the session while `drivers` is still alive, so the tally can be
        // checked afterwards.
        PortSession port{drivers};
        ASSERT_TRUE(test::RunStep(io, port.Open("LAN", "127.0.0.1,8000")));
        EXPECT_EQ(drivers.calls.destroyed, 0);
    }
    EXPECT_EQ(drivers.calls.destroyed, 1);
    EXPECT_EQ(drivers.calls.closes, 0);
}

}  // namespace
}  // namespace glyphon
