// SPDX-License-Identifier: Apache-2.0
// Windows only: the program keeps paths and texts in UTF-8 and widens them at each system call;
// Win32 error codes become the errno values that the rest of the program reads.
#pragma once

#include <cstdint>
#include <string>

namespace glyphon {

// UTF-8 to UTF-16 for the wide Win32 calls; invalid sequences become U+FFFD.
std::wstring Widen(const std::string& text);
// UTF-16 from a Win32 call back to UTF-8.
std::string Narrow(const std::wstring& text);
std::string Narrow(const wchar_t* text);

// The errno value closest to a Win32 error code (GetLastError()): ENOENT for a missing file or
// device, EACCES for a refusal, EBUSY for a port another program holds, the socket errors of
// Winsock (WSAECONNREFUSED is ECONNREFUSED, ...), ETIMEDOUT, ECANCELED,
// EIO for the rest.
int ErrnoFromWin32(uint32_t error);

}  // namespace glyphon
