// SPDX-License-Identifier: Apache-2.0
// The floor under a fleet download's system time: what the kernel takes to move one file over
// loopback COUNT times, each on a connection of its own, with nothing else going on. A sink
// thread takes the bytes; the sender's own CPU time is what is printed.
//
//   bench_loopback_floor FILE COUNT
//   -> sender: sys 0.412 s, user 0.003 s, wall 1.020 s for 1000 x 1572864 bytes
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace {

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_loopback_floor FILE COUNT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    const int count = std::atoi(argv[2]);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1024) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listen");
        return 1;
    }
    std::thread sink([listener, count] {
        std::vector<char> buffer(1 << 16);
        for (int i = 0; i < count; ++i) {
            const int fd = accept(listener, nullptr, nullptr);
            while (recv(fd, buffer.data(), buffer.size(), 0) > 0) {
            }
            close(fd);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            std::perror("connect");
            return 1;
        }
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                std::perror("send");
                return 1;
            }
            sent += static_cast<std::size_t>(n);
        }
        close(fd);
    }
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sink.join();
    std::printf("sender: sys %.3f s, user %.3f s, wall %.3f s for %d x %zu bytes\n",
                Seconds(usage.ru_stime), Seconds(usage.ru_utime), wall, count, bytes.size());
    return 0;
}
