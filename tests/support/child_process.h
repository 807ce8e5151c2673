// SPDX-License-Identifier: Apache-2.0
// A program started by a test, its standard output (and, when asked, its standard error)
// collected on threads of its own while it runs.
//
//   ChildProcess child({.argv = {path, "--port", "0"}});
//   child.WaitForOutput([](const std::string& out) { return out.find('\n') != npos; }, 5000);
//   child.Kill();
//
// The destructor kills a program that still runs and waits for it and the readers.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/process_control.h"

namespace glyphon::test {

class ChildProcess {
  public:
    explicit ChildProcess(const ProcessLaunch& launch);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return started_.id != kNoProcess; }
    // Waits up to `timeoutMs` for the program to end, then for its output to end. The status
    // as the system gives it (POSIX: waitpid's; Windows: the exit code) once it has ended.
    std::optional<int> Wait(int timeoutMs);
    // Asks the program to end (POSIX: SIGTERM; Windows has no such request and ends it).
    void AskToEnd();
    // Ends the program at once (POSIX: SIGKILL; Windows: TerminateProcess with `exitCode`).
    void Kill(int exitCode = 137);

    std::string Output() const;
    std::string Errors() const;
    // Waits up to `timeoutMs` until `done` holds for the output so far or the output ended;
    // what `done` says at the end.
    bool WaitForOutput(const std::function<bool(const std::string&)>& done, int timeoutMs) const;

  private:
    void Read(PipeHandle pipe, std::string& into);

    StartedProcess started_;
    std::optional<int> status_;
    std::thread outReader_;
    std::thread errReader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string output_;
    std::string errors_;
    bool outputEnded_ = false;
};

}  // namespace glyphon::test
