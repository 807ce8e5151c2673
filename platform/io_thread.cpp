// SPDX-License-Identifier: Apache-2.0
#include "platform/io_thread.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <cstdio>
#include <exception>
#include <system_error>

namespace glyphon {

struct IoThread::Loop {
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
};

IoThread::IoThread() : loop_(std::make_unique<Loop>()), context_(&loop_->context) {
    try {
        thread_ = std::thread([this] {
            // A handler that throws would end run(); the work on the context is written not
            // to, but one that did must not take every other session's loop with it.
            for (;;) {
                try {
                    context_->run();
                    return;
                } catch (const std::exception& failure) {
                    std::fprintf(stderr, "glyphon: unexpected failure on the event loop: %s\n",
                                 failure.what());
                }
            }
        });
    } catch (const std::system_error&) {
        // No thread to spare: Running() says so, and whoever needs the context reports it.
    }
}

IoThread::~IoThread() {
    loop_->work.reset();
    context_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void AwaitWorkEnd(const std::atomic<int32_t>& done, const std::function<void()>& waitStep) {
    while (done.load() == 0) {
        if (waitStep) {
            waitStep();
        } else {
            done.wait(0);
        }
    }
}

asio::io_context* ProgramContext() {
    static IoThread thread;
    return thread.Running() ? &thread.Context() : nullptr;
}

}  // namespace glyphon
