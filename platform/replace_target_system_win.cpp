// SPDX-License-Identifier: Apache-2.0
// The Windows form: a running writer is found by opening its process, a folder's entries are
// listed with FindFirstFile, and links are left to the system's own calls.
#include "platform/replace_target_system.h"

#include <windows.h>

#include "platform/file_status.h"
#include "platform/replace_target.h"
#include "platform/win32_text.h"

namespace glyphon {

bool ResolveReplaceTarget(const std::string& path, std::string& finalPath) {
    // What exists must be a regular file; the system's own calls follow links.
    const FileStatus status = StatusOfPath(path);
    if (status.kind != FileKind::None && status.kind != FileKind::Regular) {
        return false;
    }
    finalPath = path;
    return true;
}

bool WriterRuns(pid_t pid) {
    if (static_cast<DWORD>(pid) == ::GetCurrentProcessId()) {
        return true;
    }
    HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        // No such process; one we may not look at counts as running.
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    }
    DWORD code = 0;
    const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    ::CloseHandle(process);
    return running;
}

std::vector<std::string> FileNamesIn(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry{};
    HANDLE find = ::FindFirstFileW(
        Widen((folder.empty() ? std::string(".\\") : folder) + "*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            names.push_back(Narrow(entry.cFileName));
        }
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
    return names;
}

void RemoveRegularFile(const std::string& path) {
    if (StatusOfPath(path).kind == FileKind::Regular) {
        ::DeleteFileW(Widen(path).c_str());
    }
}

std::string InsideFolder(const std::string& folder) {
    return folder.empty() || folder.back() == '/' || folder.back() == '\\' ? folder : folder + "\\";
}

}  // namespace glyphon
