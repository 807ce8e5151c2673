// SPDX-License-Identifier: Apache-2.0
// The program's command-line arguments in UTF-8, as the rest of the program keeps its texts.
// On Windows the C runtime hands main() its arguments in the ANSI code page, which cannot hold
// every file name: there they are taken from the wide command line instead.
#pragma once

#include <string>
#include <vector>

namespace glyphon {

class ProgramArguments {
  public:
    // `argc` and `argv` as main() received them.
    ProgramArguments(int argc, char** argv);
    ProgramArguments(const ProgramArguments&) = delete;
    ProgramArguments& operator=(const ProgramArguments&) = delete;

    int count() const { return static_cast<int>(texts_.size()); }
    // argv's form, ended by a null pointer; valid as long as this object.
    char** values() { return pointers_.data(); }

  private:
    // Fills pointers_ from texts_ once they are complete.
    void PointAtTexts() {
        for (std::string& text : texts_) {
            pointers_.push_back(text.data());
        }
        pointers_.push_back(nullptr);
    }

    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

}  // namespace glyphon
