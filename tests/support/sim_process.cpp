// SPDX-License-Identifier: Apache-2.0
#include "support/sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

extern char** environ;

namespace glyphon::test {
namespace {

constexpr int kStartLimitMs = 20000;  // sanitizer builds start slowly
constexpr int kStopLimitMs = 5000;
const std::string kListening = "listening on 127.0.0.1:";
const std::string kListeningOnLine = "listening on /";

}  // namespace

SimProcess::SimProcess(std::vector<std::string> options) {
    std::vector<std::string> args{GLYPHON_BIN_DIR "/glyphon-printer-sim"};
    const bool serial = std::find(options.begin(), options.end(), "--serial") != options.end();
    if (!serial && std::find(options.begin(), options.end(), "--port") == options.end()) {
        args.push_back("--port");
        args.push_back("0");
    }
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        pid_ = -1;
        close(out[0]);
        return;
    }
    reader_ = std::thread([this, fd = out[0]] { ReadOutput(fd); });

    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(kStartLimitMs),
                      [this] { return outputEnded_ || output_.find('\n') != std::string::npos; });
    const std::string firstLine = output_.substr(0, output_.find('\n'));
    const std::size_t at = firstLine.find(kListening);
    if (at != std::string::npos) {
        port_ = static_cast<uint16_t>(std::atoi(firstLine.c_str() + at + kListening.size()));
    }
    const std::size_t lineAt = firstLine.find(kListeningOnLine);
    if (lineAt != std::string::npos) {
        linePath_ = firstLine.substr(lineAt + kListeningOnLine.size() - 1);
    }
}

SimProcess::~SimProcess() {
    Stop();
}

std::string SimProcess::endpoint() const {
    return "127.0.0.1," + std::to_string(port_);
}

std::vector<std::string> SimProcess::Endpoints(std::size_t count, int timeoutMs) const {
    std::vector<std::string> endpoints;
    const auto collect = [&] {
        endpoints.clear();
        for (std::size_t at = output_.find(kListening); at != std::string::npos;
             at = output_.find(kListening, at + 1)) {
            endpoints.push_back(
                "127.0.0.1," + std::to_string(std::atoi(output_.c_str() + at + kListening.size())));
        }
        return endpoints.size() >= count;
    };
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return collect() || outputEnded_; });
    return endpoints;
}

void SimProcess::ReadOutput(int fd) {
    char chunk[4096];
    while (true) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        std::lock_guard lock(mutex_);
        if (n <= 0) {
            outputEnded_ = true;
            changed_.notify_all();
            break;
        }
        output_.append(chunk, static_cast<std::size_t>(n));
        changed_.notify_all();
    }
    close(fd);
}

bool SimProcess::Reap(int timeoutMs) {
    if (pid_ <= 0) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_ || (done < 0 && errno != EINTR)) {
            exitStatus_ = done == pid_ ? status : -1;
            pid_ = -1;
            if (reader_.joinable()) {
                reader_.join();
            }
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool SimProcess::WaitForExit(int timeoutMs) {
    return Reap(timeoutMs);
}

int SimProcess::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        if (!Reap(kStopLimitMs)) {
            kill(pid_, SIGKILL);
            Reap(kStopLimitMs);
        }
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    return exitStatus_;
}

std::string SimProcess::Output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

bool SimProcess::WaitForOutput(const std::string& text, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return outputEnded_ || output_.find(text) != std::string::npos;
    }) && output_.find(text) != std::string::npos;
}

}  // namespace glyphon::test
