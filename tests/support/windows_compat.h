// SPDX-License-Identifier: Apache-2.0
// Windows only, put before every test file of the Windows build: the POSIX environment calls the
// tests use, on the C runtime's environment. Windows cannot hold a variable with an empty value
// there (setting one removes it); tests that need one stay Linux only.
#pragma once

#include <cstdlib>

inline int setenv(const char* name, const char* value, int overwrite) {
    if (overwrite == 0 && std::getenv(name) != nullptr) {
        return 0;
    }
    return _putenv_s(name, value);
}

inline int unsetenv(const char* name) {
    return _putenv_s(name, "");
}
