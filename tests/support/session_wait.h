// SPDX-License-Identifier: Apache-2.0
// Waiting in real time for a download session on its own thread to report its end.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "protocol/download_session.h"

namespace glyphon::test {

// The session's result once it is reported, looked at every `poll`. A session that has not
// ended after two minutes stops the test program: destroying it would wait forever.
inline int32_t WaitForSessionEnd(const DownloadSession& session,
                                 std::chrono::microseconds poll = std::chrono::milliseconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (session.reportedResult.load() == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "the session did not end\n");
            std::abort();
        }
        std::this_thread::sleep_for(poll);
    }
    return session.reportedResult.load();
}

}  // namespace glyphon::test
