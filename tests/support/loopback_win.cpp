// SPDX-License-Identifier: Apache-2.0
// Windows form of loopback.cpp, on Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "support/loopback.h"

namespace glyphon::test {
namespace {

// Winsock is started once for the test program and stays started.
void StartWinsock() {
    // A local static is initialized once, even with several threads calling, so later calls do not
    // start Winsock again. It must run before the first socket call, which is why each function
    // that makes sockets begins with it.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

sockaddr_in LoopbackAddress() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

std::string DeadEndpoint() {
    StartWinsock();
    // The handle is then marked as not inheritable, so a program started by the tests does not get
    // a copy of it.
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    sockaddr_in address = LoopbackAddress();
    int length = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    // Stays open, bound and not listening, until the test program ends (see loopback.cpp).
    return "127.0.0.1," + std::to_string(ntohs(address.sin_port));
}

SilentListener::SilentListener() {
    StartWinsock();
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const SOCKET filler = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // SOCKET is unsigned and its failure value is INVALID_SOCKET; turning that into -1 lets the
    // checks for >= 0 work as they do on POSIX.
    listener_ = listener == INVALID_SOCKET ? -1 : static_cast<int>(listener);
    filler_ = filler == INVALID_SOCKET ? -1 : static_cast<int>(filler);
    sockaddr_in address = LoopbackAddress();
    int length = sizeof address;
    // Stops at the first failure with port_ still 0, which Ready() reports; the destructor closes
    // whichever sockets were made. The filler connects last because it needs the port that
    // getsockname returns.
    if (listener_ < 0 || filler_ < 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 0) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        return;
    }
    port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
    if (filler_ >= 0) {
        ::closesocket(static_cast<SOCKET>(filler_));
    }
    if (listener_ >= 0) {
        ::closesocket(static_cast<SOCKET>(listener_));
    }
}

CountingListener::CountingListener() {
    StartWinsock();
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // listener_ stays -1 and endpoint_ empty, and the destructor then has nothing to close.
    if (listener == INVALID_SOCKET) {
        return;
    }
    listener_ = static_cast<std::intptr_t>(listener);
    // Without this the accept in Accepted would block once the queue is empty.
    u_long nonBlocking = 1;
    ::ioctlsocket(listener, FIONBIO, &nonBlocking);
    sockaddr_in address = LoopbackAddress();
    int length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(listener, 8);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    endpoint_ = "127.0.0.1," + std::to_string(ntohs(address.sin_port));
}

CountingListener::~CountingListener() {
    if (listener_ >= 0) {
        ::closesocket(static_cast<SOCKET>(listener_));
    }
}

int CountingListener::Accepted() const {
    int count = 0;
    // An empty queue makes accept return INVALID_SOCKET, which ends the count. Each connection is
    // closed as it is taken, so the next call counts only newer ones.
    for (SOCKET peer;
         (peer = ::accept(static_cast<SOCKET>(listener_), nullptr, nullptr)) != INVALID_SOCKET;
         ++count) {
        ::closesocket(peer);
    }
    return count;
}

}  // namespace glyphon::test
