// SPDX-License-Identifier: Apache-2.0
#include "platform/win32_text.h"

#include <windows.h>
#include <winsock2.h>

#include <cerrno>

namespace glyphon {

// Converts text between UTF-8 and UTF-16 and maps Win32 and Winsock error codes to errno values.
// Both conversions call the system twice, first to measure and then to fill a string of exactly
// that size. A conversion that cannot be measured gives an empty string, the same result as empty
// input.
std::wstring Widen(const std::string& text) {
    // The system call rejects a length of 0 as an error, so empty text is answered here.
    if (text.empty()) {
        return {};
    }
    // The explicit length means no terminator is needed or counted, and embedded nulls are
    // converted too. The two bytes C3 A9 measure as one wide unit.
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                              length);
    }
    return wide;
}

std::string Narrow(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    // For CP_UTF8 the last two arguments, default character and used flag, must be null or the
    // call fails.
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                             nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                              length, nullptr, nullptr);
    }
    return narrow;
}

std::string Narrow(const wchar_t* text) {
    // Building a std::wstring from a null pointer is undefined, so null becomes empty text first.
    return text == nullptr ? std::string() : Narrow(std::wstring(text));
}

int ErrnoFromWin32(uint32_t error) {
    switch (error) {
        // Success has to stay 0: the write loop in port/file_port_io.cpp passes each transfer's
        // result through here and goes on only while it is 0.
        case ERROR_SUCCESS:
            return 0;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_UNIT:
        case ERROR_DEV_NOT_EXIST:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_BUSY:
            return EBUSY;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_PARAMETER:
        case ERROR_DIRECTORY:
            return EINVAL;
        case ERROR_SEM_TIMEOUT:
        case WAIT_TIMEOUT:
            return ETIMEDOUT;
        // Overlapped I/O that was cancelled ends with this code; PieceFrom reports ECANCELED as a
        // failed write even when bytes moved.
        case ERROR_OPERATION_ABORTED:
            return ECANCELED;
        case WSAECONNREFUSED:
            return ECONNREFUSED;
        case WSAETIMEDOUT:
            return ETIMEDOUT;
        case WSAENETUNREACH:
        case WSAENETDOWN:
            return ENETUNREACH;
        case WSAEHOSTUNREACH:
            return EHOSTUNREACH;
        case WSAECONNRESET:
            return ECONNRESET;
        case WSAECONNABORTED:
            return ECONNABORTED;
        case WSAEADDRNOTAVAIL:
            return EADDRNOTAVAIL;
        case WSAEMFILE:
            return EMFILE;
        // A socket no longer usable for sending reads the same as a broken pipe below.
        case WSAENOTCONN:
        case WSAESHUTDOWN:
            return EPIPE;
        case WSAEWOULDBLOCK:
            return EAGAIN;
        case ERROR_NOT_SUPPORTED:
        case ERROR_CALL_NOT_IMPLEMENTED:
            return ENOTSUP;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_NOT_READY:
        case ERROR_GEN_FAILURE:
            return ENODEV;
        default:
            return EIO;
    }
}

}  // namespace glyphon
