// SPDX-License-Identifier: Apache-2.0
// Windows form of temp_dir.cpp: a fresh folder under the temporary folder, named by the process
// and a counter (Windows has no mkdtemp).
#include "support/temp_dir.h"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace glyphon::test {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path().string()) {}

TempDir::TempDir(const std::string& parent) {
    // Shared by every TempDir in the process; being atomic, it gives threads distinct numbers.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Process 4242 at tick 1234567 with counter 0 gives "glyphon-test-4242-34567-0".
        const std::filesystem::path candidate =
            std::filesystem::path(parent) /
            ("glyphon-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
             std::to_string(::GetTickCount64() % 100000) + "-" + std::to_string(counter++));
        std::error_code error;
        // An existing folder returns false just as an error does, so a folder left by another run
        // is not taken over; either way the next number is tried.
        if (std::filesystem::create_directory(candidate, error)) {
            // Forward slashes match the one File() puts before a name.
            path_ = candidate.generic_string();
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
    const std::string path = File(name);
    // Text mode would turn each '\n' into "\r\n" and change the file's size.
    std::ofstream out(path, std::ios::binary);
    out << content;
    return path;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool MakeSparseFile(const std::string& path, int64_t size) {
    std::error_code error;
    // resize_file needs an existing file, while opening an ofstream on one would empty it, so only
    // a missing file is created here. The result then rests on the resize alone, which sets or
    // clears `error` anew.
    if (!std::filesystem::exists(path, error)) {
        std::ofstream(path, std::ios::binary).close();
    }
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size), error);
    return !error;
}

}  // namespace glyphon::test
