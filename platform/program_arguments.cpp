// SPDX-License-Identifier: Apache-2.0
// POSIX form: the arguments are the bytes main() received.
#include "platform/program_arguments.h"

namespace glyphon {

ProgramArguments::ProgramArguments(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        texts_.emplace_back(argv[i]);
    }
    PointAtTexts();
}

}  // namespace glyphon
