// SPDX-License-Identifier: Apache-2.0
// POSIX form: posix_spawn with pipes on the program's output, waitpid and signals.
#include "support/process_control.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

// Runs a child program and collects its output and status through POSIX calls. StartProcess builds
// the pipes, file actions, arguments and environment, spawns the child and hands back its id with
// the reading ends. The caller then drains these with ReadPipe, closes them with ClosePipe and
// reaps the child with WaitForProcess, which must come after any signal sent to it, since a reaped
// id may be given to another process.
extern char** environ;

namespace glyphon::test {
namespace {

// This process's environment with the changes the launch asks for, as "NAME=VALUE" texts.
std::vector<std::string> EnvironmentFor(const ProcessLaunch& launch) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        // Inherited entries that are to be set are left out too, or the name would appear twice. A
        // name both set and unset ends up set, because the new values are added afterwards.
        bool changed = launch.environment.count(name) != 0;
        for (const std::string& unset : launch.unset) {
            changed = changed || unset == name;
        }
        if (!changed) {
            entries.push_back(text);
        }
    }
    for (const auto& [name, value] : launch.environment) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

}  // namespace

StartedProcess StartProcess(const ProcessLaunch& launch) {
    StartedProcess started;
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other programs started meanwhile; a stray copy of a
    // writing end would hold back the end of the output.
    if (pipe2(out, O_CLOEXEC) != 0 || (launch.captureErrors && pipe2(err, O_CLOEXEC) != 0)) {
        for (const int fd : {out[0], out[1], err[0], err[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        return started;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    switch (launch.input) {
        case ChildInput::Empty:
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
            break;
        case ChildInput::Closed:
            posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
            break;
        case ChildInput::File:
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, launch.inputFile.c_str(),
                                             O_RDONLY, 0);
            break;
    }
    // The duplicate does not carry the close-on-exec flag, so it survives into the program.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (launch.captureErrors) {
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    }
    if (!launch.folder.empty()) {
        // Actions run in the order they were added: a relative input file is opened from this
        // process's folder, but a relative argv[0] is looked up in the new one.
        posix_spawn_file_actions_addchdir_np(&actions, launch.folder.c_str());
    }
    // The call wants writable char pointers, so they point into copies, which must stay unchanged
    // until it returns.
    std::vector<std::string> args = launch.argv;
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment = EnvironmentFor(launch);
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // This process must give up its writing ends, or ReadPipe would never see the end of the
    // output.
    close(out[1]);
    if (err[1] >= 0) {
        close(err[1]);
    }
    if (spawned != 0) {
        close(out[0]);
        if (err[0] >= 0) {
            close(err[0]);
        }
        return started;
    }
    started.id = pid;
    started.out = out[0];
    started.err = err[0] >= 0 ? err[0] : kNoPipe;
    return started;
}

std::size_t ReadPipe(PipeHandle pipe, char* buffer, std::size_t size) {
    while (true) {
        const ssize_t n = read(static_cast<int>(pipe), buffer, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

void ClosePipe(PipeHandle pipe) {
    close(static_cast<int>(pipe));
}

std::optional<int> WaitForProcess(ProcessId id, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        int status = 0;
        const pid_t done = waitpid(static_cast<pid_t>(id), &status, WNOHANG);
        if (done == id) {
            // This is the raw wait status, not the exit code: exit code 3 gives 768, and death by
            // SIGKILL gives 9.
            return status;
        }
        if (done < 0 && errno != EINTR) {
            return -1;
        }
        // Checked after waitpid, so a timeout of 0 still looks once. The 10 ms sleeps can overrun
        // the limit slightly: 25 ms ends at about 30.
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void AskProcessToEnd(ProcessId id) {
    kill(static_cast<pid_t>(id), SIGTERM);
}

// A signal carries no exit code, so the argument has no effect here.
void KillProcess(ProcessId id, int /*exitCode*/) {
    kill(static_cast<pid_t>(id), SIGKILL);
}

}  // namespace glyphon::test
