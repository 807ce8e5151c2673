// SPDX-License-Identifier: Apache-2.0
// Transfers of the USB kind through libusb on the emulated bus, where they end in ways a
// scripted backend can only claim: a read the printer never answers, one cancelled while it
// waits, a stalled endpoint, a printer that sends more than was asked for.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <asio/cancellation_signal.hpp>
#include <asio/steady_timer.hpp>

#include "port/port_session.h"
#include "protocol/frames.h"
#include "sim/status_reply.h"
#include "usb/usb_bus_fixture.h"

namespace glyphon::test {
namespace {

class UsbTransfer : public EmulatedBusTest {
  protected:
    void SetUp() override {
        EmulatedBusTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        printer = &bus->Add(Spec("AB12", 3));
        ASSERT_TRUE(RunStep(io, port.Open(ResolvePortTarget("USB", "ZEF", settingsPath))));
    }

    void TearDown() override { RunStep(io, CloseStep(port)); }

    bool Write(const std::vector<uint8_t>& bytes) {
        return RunStep(io, port.Write(bytes.data(), static_cast<int32_t>(bytes.size()), 1000));
    }

    bool Read(uint8_t* buffer, int32_t capacity, int32_t& received, int32_t timeoutMs) {
        return RunStep(io, port.Read(buffer, capacity, received, timeoutMs));
    }

    EmulatedPrinter* printer = nullptr;
    PortSession port;
};

TEST_F(UsbTransfer, StatusRequestGetsTheModelsReply) {
    const std::vector<uint8_t> request = BuildStatusRequest(FrameCodes{});
    ASSERT_TRUE(Write(request));
    EXPECT_EQ(printer->Received(), request);
    uint8_t reply[64];
    int32_t received = 0;
    ASSERT_TRUE(Read(reply, sizeof reply, received, 1000));
    const std::vector<uint8_t> expected = BuildStatusReply(0);
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + received), expected);
}

TEST_F(UsbTransfer, AReadThePrinterNeverAnswersIsDiscardedAtItsTimeOut) {
    printer->NeverAnswerIn(true);
    uint8_t buffer[64];
    int32_t received = -1;
    EXPECT_FALSE(Read(buffer, sizeof buffer, received, 50));
    EXPECT_EQ(port.status.load(), PortStatus::kTimedOut);
    EXPECT_EQ(printer->DiscardedUrbs(), 1);
    EXPECT_EQ(printer->UrbsInFlight(), 0);  // libusb took the discarded request back

    // The abandoned read took nothing: the printer's next bytes reach the next read.
    printer->NeverAnswerIn(false);
    printer->Send({'4', '2'});
    ASSERT_TRUE(Read(buffer, sizeof buffer, received, 1000));
    EXPECT_EQ(std::string(buffer, buffer + received), "42");
}

TEST_F(UsbTransfer, ACancelledReadEndsAtOnceAndItsRequestIsTakenBack) {
    printer->NeverAnswerIn(true);
    uint8_t buffer[64];
    int32_t received = -1;
    asio::cancellation_signal cancel;
    asio::steady_timer soon(io, std::chrono::milliseconds(50));
    soon.async_wait(
        [&](const asio::error_code&) { cancel.emit(asio::cancellation_type::terminal); });
    StepEnd<bool> end;
    const auto start = std::chrono::steady_clock::now();
    StartStep(io, port.Read(buffer, sizeof buffer, received, 5000), end, cancel.slot());
    EXPECT_FALSE(FinishStep(io, end));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(port.status.load(), PortStatus::kReadFailed);
    EXPECT_EQ(port.lastSystemError.load(), ECANCELED);
    EXPECT_EQ(printer->DiscardedUrbs(), 1);
    EXPECT_EQ(printer->UrbsInFlight(), 0);  // the step ended only once libusb had it back

    printer->NeverAnswerIn(false);
    printer->Send({'4', '2'});
    ASSERT_TRUE(Read(buffer, sizeof buffer, received, 1000));
    EXPECT_EQ(std::string(buffer, buffer + received), "42");
}

TEST_F(UsbTransfer, AStalledEndpointFailsTheWriteAndIsCleared) {
    const std::vector<uint8_t> request = BuildStatusRequest(FrameCodes{});
    printer->StallNextOut();
    EXPECT_FALSE(Write(request));
    EXPECT_EQ(port.status.load(), PortStatus::kWriteFailed);
    EXPECT_EQ(port.lastSystemError.load(), EPIPE);
    EXPECT_EQ(printer->ClearedHalts(), 1);

    ASSERT_TRUE(Write(request));
    EXPECT_EQ(printer->Received(), request);
}

TEST_F(UsbTransfer, BytesBeyondAReadsCapacityWaitForTheNextRead) {
    // One transfer of 13 bytes in one packet; a read of 5 asks for less than a packet, which
    // the device would overflow: the backend reads the whole packet and keeps the rest.
    const std::vector<uint8_t> reply = BuildStatusReply(0);
    ASSERT_EQ(reply.size(), 13u);
    printer->Send(reply);
    uint8_t buffer[64];
    int32_t received = 0;
    ASSERT_TRUE(Read(buffer, 5, received, 1000));
    ASSERT_EQ(received, 5);
    std::vector<uint8_t> got(buffer, buffer + received);
    ASSERT_TRUE(Read(buffer, sizeof buffer, received, 1000));
    got.insert(got.end(), buffer, buffer + received);
    EXPECT_EQ(got, reply);
    EXPECT_EQ(printer->SubmittedInUrbs(), 1);
}

TEST_F(UsbTransfer, UnplugEndsAWaitingReadAndEveryLaterTransfer) {
    printer->NeverAnswerIn(true);
    std::thread unplug([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bus->Unplug(*printer);
    });
    uint8_t buffer[64];
    int32_t received = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Read(buffer, sizeof buffer, received, 5000));
    unplug.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(port.status.load(), PortStatus::kReadFailed);
    EXPECT_EQ(port.lastSystemError.load(), ENODEV);

    EXPECT_FALSE(Write(BuildStatusRequest(FrameCodes{})));
    EXPECT_EQ(port.status.load(), PortStatus::kWriteFailed);
    EXPECT_EQ(port.lastSystemError.load(), ENODEV);
}

}  // namespace
}  // namespace glyphon::test
