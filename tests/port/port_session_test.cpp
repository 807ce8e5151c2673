// SPDX-License-Identifier: Apache-2.0
// The port record's dispatch and its contract, over a scripted driver.
#include <gtest/gtest.h>

#include <vector>

#include "port/port_session.h"

namespace glyphon {
namespace {

struct DriverCalls {
    std::vector<PortKind> created;
    int opens = 0;
    int closes = 0;
    int writes = 0;
    int reads = 0;
};

class ScriptedDriver final : public PortDriver {
  public:
    ScriptedDriver(DriverCalls& calls, bool openSucceeds, int32_t failStatus)
        : calls_(calls), openSucceeds_(openSucceeds), failStatus_(failStatus) {}
    bool Open(PortSession& port) override {
        ++calls_.opens;
        if (!openSucceeds_) {
            port.lastSystemError = 2;
            port.status = failStatus_;
        }
        return openSucceeds_;
    }
    bool Write(PortSession& port, const uint8_t*, int32_t length, int32_t) override {
        ++calls_.writes;
        port.bytesWritten = length;
        port.status = PortStatus::kOk;
        return true;
    }
    bool Read(PortSession&, uint8_t*, int32_t, int32_t& received, int32_t) override {
        ++calls_.reads;
        received = 1;
        return true;
    }
    void Close(PortSession&) override { ++calls_.closes; }

  private:
    DriverCalls& calls_;
    bool openSucceeds_;
    int32_t failStatus_;
};

class ScriptedDrivers final : public PortDriverFactory {
  public:
    std::unique_ptr<PortDriver> Create(PortKind kind, Clock&) override {
        calls.created.push_back(kind);
        if (kind == missingKind) {
            return nullptr;
        }
        return std::make_unique<ScriptedDriver>(calls, openSucceeds, failStatus);
    }

    DriverCalls calls;
    bool openSucceeds = true;
    int32_t failStatus = PortStatus::kOpenFailed;
    PortKind missingKind = PortKind::None;
};

class PortSessionTest : public ::testing::Test {
  protected:
    ScriptedDrivers drivers;
    PortSession port{drivers};
};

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
        ASSERT_TRUE(port.Open(c.device, "settings"));
        EXPECT_EQ(port.kind.load(), c.kind);
        EXPECT_EQ(port.isOpen.load(), 1);
        EXPECT_EQ(port.status.load(), PortStatus::kOk);
        EXPECT_EQ(port.deviceName, c.device);
        EXPECT_EQ(port.settingsText, "settings");
        ASSERT_FALSE(drivers.calls.created.empty());
        EXPECT_EQ(drivers.calls.created.back(), c.kind);
        EXPECT_TRUE(port.Close());
    }
}

TEST_F(PortSessionTest, OtherDeviceNamesOpenNothingAndKeepTheStatus) {
    for (const char* device : {"FILE", "com1", "lan", "Usb", "CO", "", " LAN", "XCOM1"}) {
        SCOPED_TRACE(device);
        port.status = PortStatus::kTimedOut;
        port.lastSystemError = 5;
        EXPECT_FALSE(port.Open(device, "9600,N,8,1,0"));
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
    int32_t received = -5;
    EXPECT_FALSE(port.Write(data, 3, 1000));
    EXPECT_FALSE(port.Write(data, 0, 1000));
    EXPECT_FALSE(port.Read(buffer, sizeof buffer, received, 1000));
    EXPECT_EQ(port.status.load(), PortStatus::kTimedOut);
    EXPECT_EQ(port.bytesWritten.load(), 7);
    EXPECT_EQ(port.requestLength.load(), 9);
    EXPECT_EQ(received, -5);
    EXPECT_EQ(drivers.calls.writes + drivers.calls.reads, 0);
}

TEST_F(PortSessionTest, AnEmptyWriteSucceedsWithoutReachingTheDriver) {
    ASSERT_TRUE(port.Open("LAN", "127.0.0.1,8000"));
    const uint8_t data[1] = {0};
    for (const int32_t length : {0, -1}) {
        port.bytesWritten = 3;
        port.status = PortStatus::kTimedOut;
        EXPECT_TRUE(port.Write(data, length, 1000));
        EXPECT_EQ(port.status.load(), PortStatus::kOk);
        EXPECT_EQ(port.bytesWritten.load(), 0);
        EXPECT_EQ(port.requestLength.load(), length);
    }
    EXPECT_EQ(drivers.calls.writes, 0);
}

TEST_F(PortSessionTest, CloseEmptiesTheRecordOnceAndIsHarmlessAgain) {
    ASSERT_TRUE(port.Open("USB", "ZEF"));
    EXPECT_TRUE(port.Close());
    EXPECT_EQ(port.isOpen.load(), 0);
    EXPECT_EQ(port.kind.load(), PortKind::None);
    EXPECT_EQ(port.status.load(), PortStatus::kNone);
    EXPECT_TRUE(port.deviceName.empty());
    EXPECT_TRUE(port.settingsText.empty());
    port.status = PortStatus::kTimedOut;
    EXPECT_TRUE(port.Close());
    EXPECT_EQ(port.status.load(), PortStatus::kTimedOut);  // a closed record is left alone
    EXPECT_EQ(drivers.calls.closes, 1);
}

TEST_F(PortSessionTest, OpeningAnOpenRecordClosesTheOldConnectionFirst) {
    ASSERT_TRUE(port.Open("LAN", "127.0.0.1,8000"));
    ASSERT_TRUE(port.Open("COM1", "9600,N,8,1,0"));
    EXPECT_EQ(drivers.calls.closes, 1);
    EXPECT_EQ(port.kind.load(), PortKind::Serial);

    drivers.openSucceeds = false;
    EXPECT_FALSE(port.Open("LAN", "127.0.0.1,8000"));
    EXPECT_EQ(drivers.calls.closes, 2);
    EXPECT_EQ(port.isOpen.load(), 0);
    EXPECT_EQ(port.kind.load(), PortKind::None);
    EXPECT_EQ(port.status.load(), PortStatus::kOpenFailed);
    EXPECT_EQ(port.lastSystemError.load(), 2);
    // After a failed open the texts stay stored.
    EXPECT_EQ(port.deviceName, "LAN");
    EXPECT_EQ(port.settingsText, "127.0.0.1,8000");
    const uint8_t data[1] = {0};
    EXPECT_FALSE(port.Write(data, 1, 1000));
}

TEST_F(PortSessionTest, AFailedOpenKeepsBadSettingsApartFromOpenFailed) {
    drivers.openSucceeds = false;
    drivers.failStatus = PortStatus::kBadSettings;
    EXPECT_FALSE(port.Open("COM9", "9600,N,8,1,0"));
    EXPECT_EQ(port.status.load(), PortStatus::kBadSettings);
}

TEST_F(PortSessionTest, AKindWithoutADriverFailsToOpen) {
    drivers.missingKind = PortKind::Parallel;
    port.lastSystemError = 9;
    EXPECT_FALSE(port.Open("LPT1", ""));
    EXPECT_EQ(port.status.load(), PortStatus::kOpenFailed);
    EXPECT_EQ(port.lastSystemError.load(), 0);
    EXPECT_EQ(port.isOpen.load(), 0);
}

TEST(PortSessionLifetime, DestroyingAnOpenRecordClosesIt) {
    ScriptedDrivers drivers;
    {
        PortSession port{drivers};
        ASSERT_TRUE(port.Open("LAN", "127.0.0.1,8000"));
    }
    EXPECT_EQ(drivers.calls.closes, 1);
}

}  // namespace
}  // namespace glyphon
