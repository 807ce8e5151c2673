// SPDX-License-Identifier: Apache-2.0
#include "support/sim_process.h"

#include <algorithm>
#include <cstdlib>

namespace glyphon::test {
namespace {

// The simulator counts as started once its first output line is complete, so this limit covers
// both launching it and printing that line.
constexpr int kStartLimitMs = 20000;  // sanitizer builds start slowly
constexpr int kStopLimitMs = 5000;
const std::string kListening = "listening on 127.0.0.1:";
const std::string kListeningOnLine = "listening on /";
#ifdef _WIN32
const char* const kSimulator = GLYPHON_BIN_DIR "/glyphon-printer-sim.exe";
#else
const char* const kSimulator = GLYPHON_BIN_DIR "/glyphon-printer-sim";
#endif

}  // namespace

// child_ is set even when the launch fails, because the other methods use it without a null check.
// A failed launch, or a first line that matches neither text, leaves port_ at 0 and linePath_
// empty, which Started() reports as false.
SimProcess::SimProcess(std::vector<std::string> options) {
    std::vector<std::string> args{kSimulator};
    const bool serial = std::find(options.begin(), options.end(), "--serial") != options.end();
    if (!serial && std::find(options.begin(), options.end(), "--port") == options.end()) {
        args.push_back("--port");
        args.push_back("0");
    }
    args.insert(args.end(), options.begin(), options.end());
    child_ = std::make_unique<ChildProcess>(ProcessLaunch{.argv = args});
    if (!child_->Started()) {
        return;
    }
    // Waiting for the line break keeps a half-printed port such as "51" of "51234" from being
    // read.
    child_->WaitForOutput(
        [](const std::string& output) { return output.find('\n') != std::string::npos; },
        kStartLimitMs);
    const std::string output = child_->Output();
    std::string firstLine = output.substr(0, output.find('\n'));
    // A line ended by "\r\n" would otherwise leave its '\r' at the end of linePath_.
    if (!firstLine.empty() && firstLine.back() == '\r') {
        firstLine.pop_back();
    }
    const std::size_t at = firstLine.find(kListening);
    if (at != std::string::npos) {
        port_ = static_cast<uint16_t>(std::atoi(firstLine.c_str() + at + kListening.size()));
    }
    const std::size_t lineAt = firstLine.find(kListeningOnLine);
    if (lineAt != std::string::npos) {
        // Steps back one character to keep the slash: in "listening on /dev/pts/3" the text is 14
        // long, so the path starts at 13.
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
    const auto collect = [&](const std::string& output) {
        // The predicate can run again on longer output, so it starts afresh to avoid listing an
        // endpoint twice.
        endpoints.clear();
        for (std::size_t at = output.find(kListening); at != std::string::npos;
             at = output.find(kListening, at + 1)) {
            endpoints.push_back("127.0.0.1," +
                                std::to_string(std::atoi(output.c_str() + at + kListening.size())));
        }
        return endpoints.size() >= count;
    };
    child_->WaitForOutput(collect, timeoutMs);
    return endpoints;
}

bool SimProcess::WaitForExit(int timeoutMs) {
    // A simulator that never started counts as ended.
    return !child_->Started() || child_->Wait(timeoutMs).has_value();
}

int SimProcess::Stop() {
    if (!child_->Started()) {
        return -1;
    }
    child_->AskToEnd();
    if (!child_->Wait(kStopLimitMs)) {
        child_->Kill();
        child_->Wait(kStopLimitMs);
    }
    // A wait of no length only fetches the status; -1 stands for none to be had.
    return child_->Wait(0).value_or(-1);
}

std::string SimProcess::Output() const {
    return child_->Output();
}

bool SimProcess::WaitForOutput(const std::string& text, int timeoutMs) const {
    return child_->WaitForOutput(
        [&](const std::string& output) { return output.find(text) != std::string::npos; },
        timeoutMs);
}

}  // namespace glyphon::test
