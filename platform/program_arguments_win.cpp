// SPDX-License-Identifier: Apache-2.0
// Windows form of program_arguments.cpp: the wide command line split by the system's rules and
// turned into UTF-8.
#include <windows.h>

#include <shellapi.h>

#include "platform/program_arguments.h"
#include "platform/win32_text.h"

namespace glyphon {

ProgramArguments::ProgramArguments(int argc, char** argv) {
    int wideCount = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &wideCount);
    if (wide != nullptr) {
        for (int i = 0; i < wideCount; ++i) {
            texts_.push_back(Narrow(wide[i]));
        }
        ::LocalFree(wide);
    } else {
        // Without the wide form the runtime's own arguments are better than none.
        for (int i = 0; i < argc; ++i) {
            texts_.emplace_back(argv[i]);
        }
    }
    PointAtTexts();
}

}  // namespace glyphon
