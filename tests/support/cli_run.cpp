#include "support/cli_run.h"

#include <sys/wait.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace glyphon::test {
namespace {

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace

CliRun RunCli(const std::string& folder, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& environment, const CliFence& fence) {
    const TempDir capture;
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on a long chain of "+".
    std::string command = "cd ";
    command.append(Quote(folder)).append(" && ");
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
        command.append(" -u ").append(Quote(name));
    }
    for (const auto& [name, value] : environment) {
        command.append(" ").append(Quote(name + "=" + value));
    }
    command.append(" ").append(Quote(GLYPHON_BIN_DIR "/glyphon-cli"));
    for (const std::string& arg : args) {
        command.append(" ").append(Quote(arg));
    }
    command.append(" >").append(Quote(capture.File("out")));
    command.append(" 2>").append(Quote(capture.File("err"))).append(" </dev/null");
    CliRun run;
    const int status = std::system(command.c_str());
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadWholeFile(capture.File("out"));
    run.err = ReadWholeFile(capture.File("err"));
    return run;
}

bool CanRunOffline() {
    static const bool possible = std::system("unshare -n true >/dev/null 2>&1") == 0;
    return possible;
}

std::string LastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n') {
        trimmed.pop_back();
    }
    return trimmed.substr(trimmed.rfind('\n') + 1);
}

}  // namespace glyphon::test
