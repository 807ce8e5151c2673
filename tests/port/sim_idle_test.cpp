// The simulator program with a client that connects and then says nothing: it must not keep
// the next client waiting, and it is dropped once its idle limit passes.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "port/port_session.h"
#include "protocol/frames.h"
#include "support/sim_process.h"

namespace glyphon {
namespace {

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

TEST(SimIdleTest, AnIdleClientGivesWayToTheNextOne) {
    SimProcess sim;
    ASSERT_TRUE(sim.Started()) << sim.Output();
    IdleClient idle(sim.port());
    ASSERT_TRUE(idle.connected());
    ASSERT_TRUE(sim.WaitForOutput("connection 1 opened", 2000)) << sim.Output();

    const auto start = SteadyClock::now();
    PortSession next;
    ASSERT_TRUE(next.Open("LAN", sim.endpoint()));
    const Bytes request = BuildStatusRequest(FrameCodes{});
    ASSERT_TRUE(next.Write(request.data(), static_cast<int32_t>(request.size()), 1000));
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
    EXPECT_TRUE(sim.WaitForOutput("connection 1 dropped for a new client", 1000)) << sim.Output();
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

}  // namespace
}  // namespace glyphon
