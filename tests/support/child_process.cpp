// SPDX-License-Identifier: Apache-2.0
#include "support/child_process.h"

#include <chrono>

namespace glyphon::test {

// Runs a child program and gathers what it writes while its owner waits for text or for the exit
// status. One reader thread per pipe appends to its string under the mutex and wakes waiters, so a
// full pipe does not stall the child. Wait stores the exit status once; from then on asking to end
// and killing do nothing. The destructor kills a child whose status is still unknown and joins the
// readers.
ChildProcess::ChildProcess(const ProcessLaunch& launch) : started_(StartProcess(launch)) {
    if (!Started()) {
        // With no reader to set this, WaitForOutput would otherwise sit out its whole time limit.
        outputEnded_ = true;
        return;
    }
    outReader_ = std::thread([this] { Read(started_.out, output_); });
    if (started_.err != kNoPipe) {
        errReader_ = std::thread([this] { Read(started_.err, errors_); });
    }
}

ChildProcess::~ChildProcess() {
    if (Started() && !status_) {
        Kill();
        // A killed program ends within moments; should it not, its pipes still close below.
        Wait(10000);
    }
    if (outReader_.joinable()) {
        outReader_.join();
    }
    if (errReader_.joinable()) {
        errReader_.join();
    }
}

void ChildProcess::Read(PipeHandle pipe, std::string& into) {
    char chunk[4096];
    while (true) {
        const std::size_t n = ReadPipe(pipe, chunk, sizeof chunk);
        // Locked only after the blocking read, so a silent child does not hold up Output or
        // Errors.
        std::lock_guard lock(mutex_);
        if (n == 0) {
            if (&into == &output_) {
                outputEnded_ = true;
            }
            changed_.notify_all();
            break;
        }
        into.append(chunk, n);
        changed_.notify_all();
    }
    ClosePipe(pipe);
}

std::optional<int> ChildProcess::Wait(int timeoutMs) {
    if (!Started() || status_) {
        return status_;
    }
    // A wait that times out leaves the status empty, so Wait can be called again.
    status_ = WaitForProcess(started_.id, timeoutMs);
    if (status_) {
        // Everything it wrote is read before its status counts.
        if (outReader_.joinable()) {
            outReader_.join();
        }
        if (errReader_.joinable()) {
            errReader_.join();
        }
    }
    return status_;
}

void ChildProcess::AskToEnd() {
    if (Started() && !status_) {
        AskProcessToEnd(started_.id);
    }
}

void ChildProcess::Kill(int exitCode) {
    if (Started() && !status_) {
        KillProcess(started_.id, exitCode);
    }
}

std::string ChildProcess::Output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

std::string ChildProcess::Errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

bool ChildProcess::WaitForOutput(const std::function<bool(const std::string&)>& done,
                                 int timeoutMs) const {
    std::unique_lock lock(mutex_);
    // The end of the output also ends the wait, and done runs with the lock held.
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return outputEnded_ || done(output_); });
    return done(output_);
}

std::string WindowsCommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv) {
        if (!line.empty()) {
            line += ' ';
        }
        // An empty argument is quoted too, or it would vanish from the line.
        if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
            line += arg;
            continue;
        }
        // Inside quotes, backslashes are literal unless a quote follows them: then each is
        // doubled, and the quote itself escaped; those before the closing quote are doubled.
        line += '"';
        std::size_t backslashes = 0;
        for (const char c : arg) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"') {
                // One backslash before a quote gives 1 * 2 + 1 = 3 backslashes, then the quote.
                line.append(backslashes * 2 + 1, '\\');
            } else {
                line.append(backslashes, '\\');
            }
            backslashes = 0;
            line += c;
        }
        line.append(backslashes * 2, '\\');
        line += '"';
    }
    return line;
}

}  // namespace glyphon::test
