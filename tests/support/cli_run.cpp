// SPDX-License-Identifier: Apache-2.0
#include "support/cli_run.h"

#include <sys/wait.h>

#include <cstdlib>
#include <utility>

#include "support/temp_dir.h"

namespace glyphon::test {
// Builds one shell command line for a glyphon-cli run and collects its exit code and output.
// RunCli puts wrappers before the program, each starting the next: network fence, time limit,
// environment, then a shell when input is asked for. RunCaptured adds the redirections and runs
// the line. Folder, variables and arguments go through ShellQuote, which turns it's into
// 'it'\''s'.
std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

CliRun RunCaptured(std::string command, const TempDir& capture) {
    command.append(" >").append(ShellQuote(capture.File("out")));
    command.append(" 2>").append(ShellQuote(capture.File("err"))).append(" </dev/null");
    CliRun run;
    const int status = std::system(command.c_str());
    // Only a normal exit carries a code; a shell ended by a signal gives -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadWholeFile(capture.File("out"));
    run.err = ReadWholeFile(capture.File("err"));
    return run;
}

CliRun RunCli(const std::string& folder, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& environment, const CliFence& fence) {
    const TempDir capture;
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on a long chain of "+".
    std::string command = "cd ";
    command.append(ShellQuote(folder)).append(" && ");
    if (fence.offline) {
        command.append("unshare -n ");
    }
    if (fence.timeLimitSeconds > 0) {
        command.append("timeout -s KILL ")
            .append(std::to_string(fence.timeLimitSeconds))
            .append(" ");
    }
    command.append("env");
    for (const std::string& name : fence.unset) {
        command.append(" -u ").append(ShellQuote(name));
    }
    for (const auto& [name, value] : environment) {
        command.append(" ").append(ShellQuote(name + "=" + value));
    }
    // A test that sets this variable itself keeps its own value.
    if (environment.count("XDG_STATE_HOME") == 0) {
        // The records of a test's downloads never reach the home folder's history.
        command.append(" ").append(ShellQuote("XDG_STATE_HOME=" + capture.File("state")));
    }
    if (!fence.standardInput.empty()) {
        // A shell between env and the program gives it the input the run asks for.
        std::string script = "exec \"$0\" \"$@\" ";
        if (fence.standardInput == kClosedInput) {
            script.append("<&-");
        } else {
            script.append("<").append(ShellQuote(fence.standardInput));
        }
        // sh -c takes the next word, the program, as $0 and the rest as "$@". The redirection in
        // the script comes after RunCaptured's </dev/null and so replaces it, and exec leaves no
        // shell between the program and its exit code.
        command.append(" sh -c ").append(ShellQuote(script));
    }
    command.append(" ").append(ShellQuote(GLYPHON_BIN_DIR "/glyphon-cli"));
    for (const std::string& arg : args) {
        command.append(" ").append(ShellQuote(arg));
    }
    return RunCaptured(std::move(command), capture);
}

// Probed once per process; later calls reuse the answer.
bool CanRunOffline() {
    static const bool possible = std::system("unshare -n true >/dev/null 2>&1") == 0;
    return possible;
}

}  // namespace glyphon::test
