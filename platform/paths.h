// SPDX-License-Identifier: Apache-2.0
// Folders and files the program needs from the operating system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace glyphon {

// The folder of the running executable, ending with '/'.
std::string ExecutableFolder();

// The user's home folder: $HOME, else the password entry's, else "/tmp"; no trailing '/'.
std::string HomeFolderPath();

// The user's working folder for download files: "ZEFTTFONT" in the home folder.
std::string WorkingFolderPath();

bool FolderExists(const std::string& path);
// Creates one folder (mode 0755); true when it exists afterwards.
bool CreateFolder(const std::string& path);

struct FileInfo {
    int64_t size = 0;
    int64_t modifiedSeconds = 0;  // seconds since the epoch
};
// Size and last-write time of a regular file; nothing for a folder or a missing file.
std::optional<FileInfo> QueryFileInfo(const std::string& path);

// The last path element ("font.ttf" of "/a/b/font.ttf").
std::string FileNameOf(const std::string& path);
// Everything up to and including the last '/', or "" when there is none.
std::string FolderOf(const std::string& path);
// `path` from the root: a relative one is taken from the working directory; "." and ".."
// are resolved by name only (links are not followed). As given when that fails.
std::string AbsolutePath(const std::string& path);

}  // namespace glyphon
