// Runs the built glyphon-cli as an operator would, and captures what it prints.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace glyphon::test {

struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs glyphon-cli with `args` in `folder`, standard input closed; `environment` entries are
// set for that run only.
CliRun RunCli(const std::string& folder, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& environment = {});

// The last line of a program's output, without its line end.
std::string LastLine(const std::string& text);

}  // namespace glyphon::test
