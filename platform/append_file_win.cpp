// SPDX-License-Identifier: Apache-2.0
// Windows form of append_file.cpp: a binary C runtime descriptor on the wide path, locked with
// LockFileEx over every byte the file may ever hold.
#include "platform/append_file.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "platform/win32_text.h"

namespace glyphon {

int OpenForAppending(const std::string& path) {
    return ::_wopen(Widen(path).c_str(),
                    _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
}

bool TryLockFile(int fd) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    OVERLAPPED from{};
    return ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                        MAXDWORD, &from) != 0;
}

}  // namespace glyphon
