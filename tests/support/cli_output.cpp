// SPDX-License-Identifier: Apache-2.0
// The parts of cli_run.h that read a program's output, the same on every system.
#include <sstream>

#include "support/cli_run.h"

namespace glyphon::test {

// Cuts captured program output into the pieces a test asserts on. The functions keep no state and
// return copies, and the label search builds on the line splitter.
std::string LastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n') {
        trimmed.pop_back();
    }
    // Without a line end left, rfind gives npos and npos + 1 wraps to 0, so the whole text comes
    // back.
    return trimmed.substr(trimmed.rfind('\n') + 1);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> WordsOfLine(const std::string& text, const std::string& label) {
    for (const std::string& line : Lines(text)) {
        if (line.rfind(label + " ", 0) == 0) {
            std::vector<std::string> words;
            std::istringstream in(line);
            for (std::string word; in >> word;) {
                words.push_back(word);
            }
            return words;
        }
    }
    return {};
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Moves on by one character, not by the match's length: "aa" in "aaaa" counts 3.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace glyphon::test
