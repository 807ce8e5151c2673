// SPDX-License-Identifier: Apache-2.0
// Whole downloads on "USB" through the download session, to a scripted USB printer that
// answers like the printer simulator, on the fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "port/system_drivers.h"
#include "protocol/download_session.h"
#include "protocol/frames.h"
#include "protocol/session_plan.h"
#include "sim/sim_printer.h"
#include "sim/status_reply.h"
#include "support/fake_clock.h"
#include "support/fake_usb.h"
#include "support/session_wait.h"
#include "support/temp_dir.h"
#include "types/result_code.h"

namespace glyphon::test {
namespace {

constexpr uint32_t kReplyDelayMs = 5;

// The simulator's printer model behind a scripted USB printer: what the printer takes is fed
// to the model, and its replies become readable a little later.
class SimUsbPrinter {
  public:
    SimUsbPrinter(FakeUsbPrinter& usb, const sim::PrinterBehaviour& behaviour)
        : usb_(usb), model_(behaviour) {
        model_.ConnectionOpened();
        usb.OnReceived([this](const uint8_t* bytes, int32_t count) { Feed(bytes, count); });
    }

    // Pulled out once the printer has taken this many bytes.
    int64_t unplugAfter = -1;
    // Read after the session has ended.
    std::vector<std::vector<uint8_t>> payloads;

  private:
    // On the session's writing thread only.
    void Feed(const uint8_t* bytes, int32_t count) {
        taken_ += count;
        sim::SimActions actions;
        model_.Feed(bytes, static_cast<std::size_t>(count), actions);
        for (const sim::SimAction& action : actions) {
            if (action.kind == sim::SimAction::Kind::Reply) {
                usb_.Deliver(BuildStatusReply(action.status, action.type), kReplyDelayMs);
            } else if (action.kind == sim::SimAction::Kind::SavePayload) {
                payloads.push_back(action.payload);
            }
        }
        if (unplugAfter >= 0 && taken_ >= unplugAfter) {
            usb_.Unplug();
        }
    }

    FakeUsbPrinter& usb_;
    sim::SimPrinter model_;
    int64_t taken_ = 0;
};

std::string PatternText(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

class UsbDownloadTest : public ::testing::Test {
  protected:
    UsbDownloadTest() {
        dir.Write("Glyphon.ini", "[USB]\nVendor=1a2b\n");
        behaviour.unitKB = 64;
    }

    ~UsbDownloadTest() override {
        if (session) {
            WaitForEnd();
        }
    }

    int32_t Download(int64_t size) {
        content = PatternText(static_cast<std::size_t>(size));
        const std::string path = dir.Write("fonts.zef", content);
        session = std::make_unique<DownloadSession>(
            FrameCodes{}, SessionEnvironment{&clock, &drivers, &clock.Threads()});
        SessionPlan plan;
        plan.deviceName = "USB";
        plan.kind = PortKind::Usb;
        plan.settingsText = "ZEF";
        plan.settingsPath = dir.File("Glyphon.ini");
        plan.fileBytes = size;
        plan.sizeKB = 128;
        plan.head = 65536;
        plan.timeoutMs = 30000;
        plan.unitKB = 64;
        if (!session->Start(path, plan)) {
            return session->reportedResult.load();
        }
        return WaitForEnd();
    }

    int32_t WaitForEnd() { return WaitForSessionEnd(*session, std::chrono::microseconds(200)); }

    void ExpectEveryTransferEndedAndPortClosed(const FakeUsbPrinter& printer) {
        EXPECT_EQ(printer.OpenNow(), 0);
        EXPECT_EQ(printer.ClosedDuringTransfer(), 0);
        for (const FakeUsbTransferRecord& t : printer.Transfers()) {
            EXPECT_GT(t.length, 0);  // never a zero-length transfer
            if (t.out) {
                EXPECT_LE(t.length, 2048);
            }
        }
    }

    UsbVendorEnvironment fromSettingsOnly;
    TempDir dir;
    sim::PrinterBehaviour behaviour;
    FakeClock clock;
    FakeUsbBackend usb{clock};
    SystemDriverFactory drivers{usb};
    std::string content;
    std::unique_ptr<DownloadSession> session;
};

TEST_F(UsbDownloadTest, WholeDownloadReachesThePrinter) {
    FakeUsbPrinter& printer = usb.Attach(0x1A2B, 0x00FF, "AB12", "1-3");
    printer.kernelDriver = true;
    usb.Attach(0x7777, 0x0001, "", "1-4");  // another vendor's printer is not picked
    SimUsbPrinter sim(printer, behaviour);

    ASSERT_EQ(Download(2 * 65536), kResultCompleted);
    ASSERT_EQ(sim.payloads.size(), 1u);
    EXPECT_EQ(std::string(sim.payloads[0].begin(), sim.payloads[0].end()), content);
    EXPECT_EQ(session->percent.load(), 100);
    EXPECT_EQ(printer.Opens(), 2);  // and once more to re-establish contact at the end
    EXPECT_EQ(usb.ListCalls(), 2);  // each open searched anew
    EXPECT_TRUE(printer.KernelDriverBound());
    ExpectEveryTransferEndedAndPortClosed(printer);
}

TEST_F(UsbDownloadTest, UnplugDuringTheDataEndsTheSession) {
    FakeUsbPrinter& printer = usb.Attach(0x1A2B, 0x00FF, "AB12", "1-3");
    SimUsbPrinter sim(printer, behaviour);
    sim.unplugAfter = 40000;

    EXPECT_EQ(Download(2 * 65536), kResultSystemFailure);
    EXPECT_TRUE(sim.payloads.empty());
    EXPECT_EQ(printer.Opens(), 1);
    ExpectEveryTransferEndedAndPortClosed(printer);
    const auto transfers = printer.Transfers();
    ASSERT_FALSE(transfers.empty());
    EXPECT_EQ(transfers.back().outcome.result, UsbTransfer::Result::NoDevice);
}

TEST_F(UsbDownloadTest, SilentPrinterFailsTheReadinessCheck) {
    FakeUsbPrinter& printer = usb.Attach(0x1A2B, 0x00FF, "AB12", "1-3");  // says nothing
    EXPECT_EQ(Download(65536), kResultSystemFailure);
    const auto transfers = printer.Transfers();
    ASSERT_EQ(transfers.size(), 2u);  // the status request, and the read that timed out
    EXPECT_EQ(transfers[1].outcome.result, UsbTransfer::Result::TimedOut);
    EXPECT_EQ(transfers[1].end - transfers[1].start, 1000u);
    ExpectEveryTransferEndedAndPortClosed(printer);
}

TEST_F(UsbDownloadTest, RefusedOpenIsExplained) {
    usb.Attach(0x1A2B, 0x00FF, "AB12", "1-3", UsbAccess::Denied);
    EXPECT_EQ(Download(65536), kResultOpenFailed);
    EXPECT_EQ(session->openFailure, "permission denied on USB printer 1-3");
}

TEST_F(UsbDownloadTest, TwoPrintersOpenNothing) {
    usb.Attach(0x1A2B, 0x00FF, "AB12", "1-3");
    usb.Attach(0x1A2B, 0x00FF, "AB13", "1-4");
    EXPECT_EQ(Download(65536), kResultOpenFailed);
    EXPECT_EQ(session->openFailure, "2 USB printers are picked by \"ZEF\", and USB opens only one");
}

}  // namespace
}  // namespace glyphon::test
