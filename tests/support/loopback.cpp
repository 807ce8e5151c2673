// SPDX-License-Identifier: Apache-2.0
#include "support/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace glyphon::test {
namespace {

// Sets up loopback endpoints for connection tests on POSIX sockets. Each one binds to the address
// built here, whose zero port lets the system choose, and reads the chosen port back with
// getsockname. DeadEndpoint never listens, SilentListener fills its own queue, and
// CountingListener leaves connections queued until Accepted takes them.
sockaddr_in LoopbackAddress() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

// Each call holds one more descriptor and port, so two calls give different endpoints.
std::string DeadEndpoint() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress();
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // The socket stays open, bound and not listening, until the test program ends: a
    // connect to it is refused, and no other program running meanwhile (tests run in
    // parallel) can take the port and answer in its place.
    return "127.0.0.1," + std::to_string(ntohs(address.sin_port));
}

SilentListener::SilentListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress();
    socklen_t length = sizeof address;
    // The order matters: the filler can only connect once the port is known and listening. The
    // system completes that connect without an accept, and the queue place stays taken. Any
    // failure leaves port_ at 0, so Ready() is false.
    if (listener_ < 0 || filler_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::connect(filler_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        return;
    }
    port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
    if (filler_ >= 0) {
        ::close(filler_);
    }
    if (listener_ >= 0) {
        ::close(listener_);
    }
}

CountingListener::CountingListener() {
    // Non-blocking, so that Accepted can stop at an empty queue instead of waiting for a client.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    listener_ = fd;
    sockaddr_in address = LoopbackAddress();
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 8);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    endpoint_ = "127.0.0.1," + std::to_string(ntohs(address.sin_port));
}

CountingListener::~CountingListener() {
    if (listener_ >= 0) {
        ::close(static_cast<int>(listener_));
    }
}

int CountingListener::Accepted() const {
    int count = 0;
    // Taking a connection off the queue is what counts it: after three connects this returns 3,
    // and then 0 until another arrives.
    for (int peer; (peer = ::accept(static_cast<int>(listener_), nullptr, nullptr)) >= 0; ++count) {
        ::close(peer);
    }
    return count;
}

}  // namespace glyphon::test
