// SPDX-License-Identifier: Apache-2.0
// The simulator program with a client that connects and then says nothing: it must not keep
// the next client waiting, and it is dropped once its idle limit passes. Also who has the
// printer when several clients want it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "support/sim_client.h"
#include "support/sim_process.h"

namespace glyphon {
namespace {

using test::SimClient;
using test::SimProcess;
using SteadyClock = std::chrono::steady_clock;

double SecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// A client that connects and then does nothing.
class IdleClient {
  public:
    explicit IdleClient(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~IdleClient() { close(fd_); }
    bool connected() const { return connected_; }
    int fd() const { return fd_; }

  private:
    int fd_;
    bool connected_ = false;
};

// Opens `port` to the simulator and writes a status request, as `glyphon-cli status` does.
::testing::AssertionResult OpenAndRequestStatus(SimClient& port, const SimProcess& sim) {
    if (!port.Open(sim.endpoint())) {
        return ::testing::AssertionFailure() << "no connection to " << sim.endpoint();
    }
    const Bytes request = BuildStatusRequest(FrameCodes{});
    if (!port.Write(request, 1000)) {
        return ::testing::AssertionFailure() << "the status request was not written";
    }
    return ::testing::AssertionSuccess();
}

TEST(SimIdleTest, AnIdleClientGivesWayToTheNextOne) {
    SimProcess sim;
    ASSERT_TRUE(sim.Started()) << sim.Output();
    IdleClient idle(sim.port());
    ASSERT_TRUE(idle.connected());
    ASSERT_TRUE(sim.WaitForOutput("connection 1 opened", 2000)) << sim.Output();

    const auto start = SteadyClock::now();
    SimClient next;
    ASSERT_TRUE(OpenAndRequestStatus(next, sim));
    uint8_t reply[64];
    int32_t received = 0;
    int32_t status = kStatusNone;
    // Waits up to 5 s in all for the reply.
    for (int i = 0; i < 10 && status == kStatusNone; ++i) {
        if (next.Read(reply, sizeof reply, received, 500)) {
            status = ParseStatusReply(reply, received);
        }
    }
    EXPECT_EQ(status, kStatusReady) << sim.Output();
    EXPECT_LT(SecondsSince(start), 3.0);
    // It is dropped a second after it last spoke, now that another client has had the printer.
    EXPECT_TRUE(sim.WaitForOutput("connection 1 dropped for a new client", 2000)) << sim.Output();
}

TEST(SimIdleTest, AnIdleClientIsDroppedAfterTheIdleLimit) {
    SimProcess sim({"--idle-limit", "1"});
    ASSERT_TRUE(sim.Started()) << sim.Output();
    IdleClient idle(sim.port());
    ASSERT_TRUE(idle.connected());
    const auto start = SteadyClock::now();
    pollfd entry{idle.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&entry, 1, 5000), 1);
    char byte = 0;
    EXPECT_EQ(recv(idle.fd(), &byte, 1, 0), 0);  // closed by the simulator
    EXPECT_LT(SecondsSince(start), 3.0);
    EXPECT_TRUE(sim.WaitForOutput("dropped after 1 s idle", 1000)) << sim.Output();
}

TEST(SimIdleTest, IdleClientsNeverDelayOneThatAsks) {
    SimProcess sim;
    ASSERT_TRUE(sim.Started()) << sim.Output();
    std::vector<std::unique_ptr<IdleClient>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<IdleClient>(sim.port()));
        ASSERT_TRUE(idle.back()->connected());
    }
    ASSERT_TRUE(sim.WaitForOutput("connection 3 opened", 2000)) << sim.Output();

    // As `glyphon-cli status` asks: one read of a second.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        SimClient next;
        ASSERT_TRUE(OpenAndRequestStatus(next, sim));
        uint8_t reply[64];
        int32_t received = 0;
        ASSERT_TRUE(next.Read(reply, sizeof reply, received, 1000)) << sim.Output();
        EXPECT_EQ(ParseStatusReply(reply, received), kStatusReady);
    }
    // Once another client has had the printer, the idle ones go.
    EXPECT_TRUE(sim.WaitForOutput("connection 3 dropped for a new client", 3000)) << sim.Output();
}

TEST(SimIdleTest, AClientThatSpeaksLaterIsServedBesideAnother) {
    SimProcess sim;
    ASSERT_TRUE(sim.Started()) << sim.Output();
    const Bytes request = BuildStatusRequest(FrameCodes{});
    SimClient first;
    SimClient second;
    ASSERT_TRUE(first.Open(sim.endpoint()));
    ASSERT_TRUE(second.Open(sim.endpoint()));
    // Turn about, each between the other's commands: neither is dropped or kept waiting.
    for (int i = 0; i < 4; ++i) {
        SimClient& port = i % 2 == 0 ? second : first;
        SCOPED_TRACE(i);
        ASSERT_TRUE(port.Write(request, 1000));
        uint8_t reply[64];
        int32_t received = 0;
        ASSERT_TRUE(port.Read(reply, sizeof reply, received, 1000)) << sim.Output();
        EXPECT_EQ(ParseStatusReply(reply, received), kStatusReady);
    }
    EXPECT_EQ(sim.Output().find("dropped"), std::string::npos) << sim.Output();
}

// Waits up to `seconds` in all for a status reply on `port`; kStatusNone for none.
int32_t AwaitStatus(SimClient& port, int seconds) {
    uint8_t reply[64];
    int32_t received = 0;
    int32_t status = kStatusNone;
    for (int i = 0; i < seconds * 2 && status == kStatusNone; ++i) {
        if (port.Read(reply, sizeof reply, received, 500)) {
            status = ParseStatusReply(reply, received);
        }
    }
    return status;
}

TEST(SimIdleTest, AFullPrinterDropsTheLongestIdleConnectionForANewClient) {
    SimProcess sim;
    ASSERT_TRUE(sim.Started()) << sim.Output();
    std::vector<std::unique_ptr<IdleClient>> idle;
    for (int i = 0; i < 64; ++i) {
        idle.push_back(std::make_unique<IdleClient>(sim.port()));
        ASSERT_TRUE(idle.back()->connected());
    }
    ASSERT_TRUE(sim.WaitForOutput("connection 64 opened", 3000)) << sim.Output();

    // The 65th waits to be accepted until one of the others has been idle for a second.
    const auto start = SteadyClock::now();
    SimClient next;
    ASSERT_TRUE(OpenAndRequestStatus(next, sim));
    EXPECT_EQ(AwaitStatus(next, 5), kStatusReady) << sim.Output();
    EXPECT_LT(SecondsSince(start), 3.0);
    EXPECT_TRUE(sim.WaitForOutput("connection 65 opened", 1000)) << sim.Output();
    EXPECT_TRUE(sim.WaitForOutput("connection 1 dropped for a new client", 1000)) << sim.Output();
}

TEST(SimIdleTest, AClientInTheDataKeepsThePrinterUntilItPausesForASecond) {
    SimProcess sim;
    ASSERT_TRUE(sim.Started()) << sim.Output();
    const FrameCodes codes;
    SimClient sending;
    ASSERT_TRUE(sending.Open(sim.endpoint()));
    Bytes data = {codes.start, 'L', 'P', ';'};
    data.resize(data.size() + 100, 0x41);
    ASSERT_TRUE(sending.Write(data, 1000));
    ASSERT_TRUE(sim.WaitForOutput("LP data begins", 2000)) << sim.Output();

    const auto start = SteadyClock::now();
    SimClient asking;
    ASSERT_TRUE(OpenAndRequestStatus(asking, sim));
    EXPECT_EQ(AwaitStatus(asking, 5), kStatusReady) << sim.Output();
    EXPECT_GT(SecondsSince(start), 0.7);
    EXPECT_LT(SecondsSince(start), 5.0);  // the one-second pause, with room for a loaded machine
    // The pause is noted before the download is given up for the new client (the log may
    // trail the answer a little: its last line is waited for).
    ASSERT_TRUE(sim.WaitForOutput("connection 1 dropped for a new client", 5000)) << sim.Output();
    const std::string output = sim.Output();
    const auto paused = output.find("data paused after 100 bytes without an end");
    const auto abandoned = output.find("connection ended during the data after 100 bytes");
    const auto dropped = output.find("connection 1 dropped for a new client");
    ASSERT_NE(paused, std::string::npos) << output;
    ASSERT_NE(abandoned, std::string::npos) << output;
    ASSERT_NE(dropped, std::string::npos) << output;
    EXPECT_LT(paused, abandoned) << output;
    EXPECT_LT(abandoned, dropped) << output;
}

}  // namespace
}  // namespace glyphon
