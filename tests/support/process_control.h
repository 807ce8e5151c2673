// SPDX-License-Identifier: Apache-2.0
// Starting, waiting for and ending a program: each system's own calls (process_control.cpp on
// POSIX, process_control_win.cpp on Windows) behind one set of functions for the test support.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace glyphon::test {

// What the input of a started program is.
enum class ChildInput {
    Empty,   // the null device
    Closed,  // none at all
    File,    // the file `ProcessLaunch::inputFile`
};

struct ProcessLaunch {
    std::vector<std::string> argv;  // argv[0]: the program's path
    std::string folder = {};        // its working folder; empty: this process's
    std::map<std::string, std::string> environment = {};  // set for it
    std::vector<std::string> unset = {};                  // removed for it
    ChildInput input = ChildInput::Empty;
    std::string inputFile = {};
    bool captureErrors = false;  // false: it writes to this process's standard error
};

// A process id or handle, and the reading ends of the pipes on its output, as integers.
using ProcessId = std::intptr_t;
using PipeHandle = std::intptr_t;
inline constexpr ProcessId kNoProcess = -1;
inline constexpr PipeHandle kNoPipe = -1;

struct StartedProcess {
    ProcessId id = kNoProcess;
    PipeHandle out = kNoPipe;
    PipeHandle err = kNoPipe;  // kNoPipe unless the launch captures errors
};

// Starts the program; `id` stays kNoProcess when it cannot be started.
StartedProcess StartProcess(const ProcessLaunch& launch);
// Reads what the pipe has, waiting for it; 0 at its end (or on an error).
std::size_t ReadPipe(PipeHandle pipe, char* buffer, std::size_t size);
void ClosePipe(PipeHandle pipe);
// Waits up to `timeoutMs` for the process to end and releases it; its status (see
// ChildProcess::Wait) once ended, nothing while it still runs.
std::optional<int> WaitForProcess(ProcessId id, int timeoutMs);
void AskProcessToEnd(ProcessId id);
void KillProcess(ProcessId id, int exitCode);

// The command line that hands `argv` to a Windows program unchanged, each argument quoted by
// the rules of the C runtime's parser (CommandLineToArgvW) where it needs to be.
std::string WindowsCommandLine(const std::vector<std::string>& argv);

}  // namespace glyphon::test
