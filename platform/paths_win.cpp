// SPDX-License-Identifier: Apache-2.0
// Windows form of paths.cpp: both separators, the executable's folder from the module's name,
// the working folder "C:\ZEFTTFONT", and the known folders of the user's profile.
#include "platform/paths.h"

#include <windows.h>

#include <shlobj.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/file_status.h"
#include "platform/win32_text.h"

namespace glyphon {
namespace {

// A known folder of the user (FOLDERID_...), or "" when the system does not name one.
std::string KnownFolder(REFKNOWNFOLDERID id) {
    // Starts null because the pointer is freed below whether or not the call succeeds, and
    // CoTaskMemFree accepts null.
    PWSTR path = nullptr;
    std::string folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path))) {
        folder = Narrow(path);
    }
    ::CoTaskMemFree(path);
    return folder;
}

std::string WithoutTrailingSeparators(std::string path) {
    // Keeps three characters so that "C:\" stays a root: "C:" alone would mean the current folder
    // of that drive. "C:\Users\" becomes "C:\Users".
    while (path.size() > 3 && (path.back() == '/' || path.back() == '\\')) {
        path.pop_back();
    }
    return path;
}

}  // namespace

std::string ExecutableFolder() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return ".\\";
        }
        // A name that does not fit is cut and reported with the full buffer size, so only a
        // smaller count proves the name complete. With 260 characters of room, a result of 260
        // leads to another try with 520.
        if (n < buffer.size()) {
            return FolderOf(Narrow(std::wstring(buffer.data(), n)));
        }
        buffer.resize(buffer.size() * 2);  // a long path: ask again with more room
    }
}

std::string HomeFolderPath() {
    std::string home = KnownFolder(FOLDERID_Profile);
    if (home.empty()) {
        const char* profile = std::getenv("USERPROFILE");
        home = profile != nullptr && profile[0] != '\0' ? profile : "C:\\";
    }
    return WithoutTrailingSeparators(home);
}

// Asks the system first, then the environment, then settles for the home folder, so the result is
// not empty even when both are missing.
std::string LocalAppDataFolder() {
    std::string folder = KnownFolder(FOLDERID_LocalAppData);
    if (folder.empty()) {
        const char* local = std::getenv("LOCALAPPDATA");
        folder = local != nullptr && local[0] != '\0' ? local : HomeFolderPath();
    }
    return WithoutTrailingSeparators(folder);
}

std::string WorkingFolderPath() {
    return "C:\\ZEFTTFONT";
}

bool FolderExists(const std::string& path) {
    return StatusOfPath(path).kind == FileKind::Folder;
}

bool CreateFolder(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    if (::_wmkdir(Widen(path).c_str()) == 0) {
        return true;
    }
    // errno still holds _wmkdir's result here, as it is tested before FolderExists runs. The
    // second test rejects a file that has the folder's name.
    return errno == EEXIST && FolderExists(path);
}

std::optional<FileInfo> QueryFileInfo(const std::string& path) {
    const FileStatus status = StatusOfPath(path);
    if (status.kind != FileKind::Regular) {
        return std::nullopt;
    }
    return FileInfo{status.size, status.modifiedSeconds};
}

std::string FileNameOf(const std::string& path) {
    // Whichever separator comes last decides: "C:\fonts/a.ttf" gives "a.ttf".
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string AbsolutePath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute =
        std::filesystem::absolute(std::filesystem::path(Widen(path)), error);
    // Normalizing also turns '/' into '\': "C:\a\..\b/c.ttf" becomes "C:\b\c.ttf".
    return error ? path : Narrow(absolute.lexically_normal().wstring());
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace glyphon
