// SPDX-License-Identifier: Apache-2.0
#include "sim/sim_output.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <iterator>
#include <mutex>

#include "sim/status_reply.h"

namespace glyphon::sim {
namespace {

const uint8_t kNoise[] = {0x2A, 0x00, 0xFF};

std::mutex gLogMutex;  // the printers of --printers share stdout

thread_local bool tCollecting = false;
thread_local std::string tCollected;

}  // namespace

void Log(const std::string& line) {
    if (tCollecting) {
        tCollected += line;
        tCollected += '\n';
        return;
    }
    std::lock_guard lock(gLogMutex);
    std::cout << line << std::endl;
}

void CollectLogOnThisThread(bool collect) {
    tCollecting = collect;
}

void FlushLog() {
    std::size_t done = 0;
    while (done < tCollected.size()) {
        const ssize_t n = write(STDOUT_FILENO, tCollected.data() + done, tCollected.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;  // nobody reads the lines any more: they are dropped
        }
        done += static_cast<std::size_t>(n);
    }
    tCollected.clear();
}

Bytes ReplyBytes(const SimOptions& options, int32_t status, char type) {
    Bytes reply = BuildStatusReply(status, type);
    if (options.noise) {
        reply.insert(reply.begin(), std::begin(kNoise), std::end(kNoise));
    }
    return reply;
}

}  // namespace glyphon::sim
