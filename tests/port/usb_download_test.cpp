// SPDX-License-Identifier: Apache-2.0
// Whole downloads on "USB" through the download session, to a scripted USB printer that
// answers like the printer simulator, on virtual time.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "port/system_drivers.h"
#include "protocol/download_session.h"
#include "protocol/frames.h"
#include "protocol/session_plan.h"
#include "sim/sim_printer.h"
#include "sim/status_reply.h"
#include "support/fake_usb.h"
#include "support/temp_dir.h"
#include "support/virtual_time.h"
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
    // On the session's context, as each OUT transfer ends.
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

    // Starts the download; the test then moves time on until it ends.
    bool Start(int64_t size) {
        content = PatternText(static_cast<std::size_t>(size));
        const std::string path = dir.Write("fonts.zef", content);
        SessionEnvironment environment;
        environment.context = &time.Context();
        environment.drivers = &drivers;
        environment.waitStep = [this] { time.Advance(1); };
        session = std::make_unique<DownloadSession>(FrameCodes{}, environment);
        SessionPlan plan;
        plan.target = ResolvePortTarget("USB", "ZEF", dir.File("Glyphon.ini"));
        plan.fileBytes = size;
        plan.sizeKB = 128;
        plan.head = 65536;
        plan.timeoutMs = 30000;
        plan.unitKB = 64;
        return session->Start(path, plan);
    }

    int32_t Download(int64_t size) {
        if (!Start(size)) {
            return session->reportedResult.load();
        }
        return WaitForEnd();
    }

    int32_t WaitForEnd() {
        EXPECT_TRUE(time.RunUntil([&] { return session->reportedResult.load() != 0; }));
        return session->reportedResult.load();
    }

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
    VirtualTime time;  // outlives the session and the printers
    FakeUsbBackend usb;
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

// A cancel during the data ends the transfer under way at once, not when the printer would
// have taken it: this printer takes each piece in 500 ms.
TEST_F(UsbDownloadTest, CancelDuringTheDataEndsTheTransferUnderWay) {
    FakeUsbPrinter& printer = usb.Attach(0x1A2B, 0x00FF, "AB12", "1-3");
    SimUsbPrinter sim(printer, behaviour);
    printer.ScriptOut(std::vector<FakeUsbStep>(200, FakeUsbStep{500}));
    ASSERT_TRUE(Start(2 * 65536));
    ASSERT_TRUE(
        time.RunUntil([&] { return session->stage.load() == DownloadStage::DataUnderway; }));
    time.Advance(100);  // well inside a piece
    const int64_t cancelledAt = time.Now();
    session->cancelRequested = 1;
    EXPECT_EQ(WaitForEnd(), kResultCompleted);  // a cancelled end reports as completed
    EXPECT_LE(time.Now() - cancelledAt, 10);
    EXPECT_TRUE(sim.payloads.empty());
    FakeUsbTransferRecord lastOut;
    for (const FakeUsbTransferRecord& t : printer.Transfers()) {
        lastOut = t.out ? t : lastOut;
    }
    EXPECT_EQ(lastOut.outcome.result, UsbTransfer::Result::Cancelled);
    EXPECT_LT(lastOut.end - lastOut.start, 500u);
    ExpectEveryTransferEndedAndPortClosed(printer);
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
