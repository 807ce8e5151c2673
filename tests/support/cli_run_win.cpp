// SPDX-License-Identifier: Apache-2.0
// Windows form of cli_run.cpp: glyphon-cli.exe started directly (there is no POSIX shell), its
// output read through pipes. Its history goes where Windows keeps it, the local application data
// folder, which under wine the environment does not move: the records of these runs stay in the
// build's own wine prefix.
#include <string>
#include <utility>

#include "support/child_process.h"
#include "support/cli_run.h"
#include "support/temp_dir.h"

namespace glyphon::test {
namespace {

// A run that outlasts this has hung: it is ended rather than holding up the whole suite.
constexpr int kHangLimitMs = 10 * 60 * 1000;
// What a program killed at its time limit reports, as timeout(1) -s KILL does on POSIX.
constexpr int kKilledExitCode = 137;

std::string WithoutCarriageReturns(std::string text) {
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
            continue;
        }
        lines += text[at];
    }
    return lines;
}

}  // namespace

CliRun RunCli(const std::string& folder, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& environment, const CliFence& fence) {
    CliRun run;
    if (fence.offline) {
        // Nothing fences a Windows program off the network: such a run does not start.
        run.err = "no empty network namespace on Windows\n";
        return run;
    }
    const TempDir capture;
    ProcessLaunch launch{.argv = {GLYPHON_BIN_DIR "/glyphon-cli.exe"},
                         .folder = folder,
                         .environment = environment,
                         .unset = fence.unset,
                         .captureErrors = true};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    if (fence.standardInput == kClosedInput) {
        launch.input = ChildInput::Closed;
    } else if (!fence.standardInput.empty()) {
        launch.input = ChildInput::File;
        launch.inputFile = fence.standardInput;
    }
    ChildProcess child(launch);
    if (!child.Started()) {
        run.err = "glyphon-cli.exe could not be started\n";
        return run;
    }
    const int limitMs = fence.timeLimitSeconds > 0 ? fence.timeLimitSeconds * 1000 : kHangLimitMs;
    std::optional<int> status = child.Wait(limitMs);
    if (!status) {
        child.Kill(kKilledExitCode);
        status = child.Wait(kHangLimitMs);
    }
    run.exitCode = status.value_or(-1);
    run.out = WithoutCarriageReturns(child.Output());
    run.err = WithoutCarriageReturns(child.Errors());
    return run;
}

bool CanRunOffline() {
    return false;
}

}  // namespace glyphon::test
