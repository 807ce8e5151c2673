// SPDX-License-Identifier: Apache-2.0
#include "sim/sim_output.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <iterator>
#include <mutex>
#include <utility>

#include "sim/status_reply.h"

namespace glyphon::sim {
namespace {

const uint8_t kNoise[] = {0x2A, 0x00, 0xFF};

std::mutex gLogMutex;  // the printers of --printers share stdout

// Lines collected by every serving thread, in the order they were logged, and the lock that
// keeps one thread's write whole beside another's.
std::mutex gCollectedMutex;
std::string gCollected;
std::mutex gWriteMutex;

thread_local std::function<void()> tScheduleFlush;

void WriteAll(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;  // nobody reads the lines any more: they are dropped
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

void Log(const std::string& line) {
    if (tScheduleFlush) {
        bool first = false;
        {
            std::lock_guard lock(gCollectedMutex);
            first = gCollected.empty();
            gCollected += line;
            gCollected += '\n';
        }
        if (first) {
            tScheduleFlush();
        }
        return;
    }
    std::lock_guard lock(gLogMutex);
    std::cout << line << std::endl;
}

void CollectLogOnThisThread(std::function<void()> scheduleFlush) {
    tScheduleFlush = std::move(scheduleFlush);
}

void FlushLog() {
    std::lock_guard writing(gWriteMutex);
    std::string lines;
    {
        std::lock_guard lock(gCollectedMutex);
        lines.swap(gCollected);
    }
    WriteAll(lines);
}

Bytes ReplyBytes(const SimOptions& options, int32_t status, char type) {
    Bytes reply = BuildStatusReply(status, type);
    if (options.noise) {
        reply.insert(reply.begin(), std::begin(kNoise), std::end(kNoise));
    }
    return reply;
}

}  // namespace glyphon::sim
