// SPDX-License-Identifier: Apache-2.0
// Runs the built glyphon-cli as an operator would, and captures what it prints.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace glyphon::test {

class TempDir;

struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// How a run is fenced in beyond its environment.
struct CliFence {
    // In an empty network namespace (unshare -n): nothing the program sends can leave the
    // machine, whatever address it picks. Check CanRunOffline() first (never on Windows: a
    // run asked to be offline there is refused, exit code -1).
    bool offline = false;
    std::vector<std::string> unset;  // variables removed for the run
    int timeLimitSeconds = 0;        // > 0: the program is killed after that long (exit 137)
    // Standard input: empty for /dev/null, kClosedInput for none at all, else a path.
    std::string standardInput = {};
};

inline constexpr const char* kClosedInput = "(closed)";

// Runs glyphon-cli with `args` in `folder`, standard input empty unless the fence says;
// `environment` entries are set for that run only. On Windows the program's "\r\n" line ends
// come back as "\n".
CliRun RunCli(const std::string& folder, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& environment = {},
              const CliFence& fence = {});

#ifndef _WIN32
// `text` quoted for a POSIX shell.
std::string ShellQuote(const std::string& text);

// Runs the shell command line `command`, standard input closed, with what it prints captured
// in files inside `capture`.
CliRun RunCaptured(std::string command, const TempDir& capture);
#endif

// Whether this process may start programs in an empty network namespace (root, or user
// namespaces allowed).
bool CanRunOffline();

// The last line of a program's output, without its line end.
std::string LastLine(const std::string& text);

// Every line of a program's output, without the line ends.
std::vector<std::string> Lines(const std::string& text);

// The blank-separated words of the first output line that starts with `label` and a blank;
// nothing when no line does.
std::vector<std::string> WordsOfLine(const std::string& text, const std::string& label);

// How often `part` stands in `text`, overlapping places counted too.
std::size_t Occurrences(const std::string& text, const std::string& part);

}  // namespace glyphon::test
