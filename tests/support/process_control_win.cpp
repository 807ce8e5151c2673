// SPDX-License-Identifier: Apache-2.0
// Windows form of process_control.cpp: CreateProcessW with anonymous pipes on the program's
// output, a wait with a time-out on its handle, and TerminateProcess (Windows has no request
// to end that a program without a console would receive).
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <map>
#include <mutex>

#include "platform/win32_text.h"
#include "support/process_control.h"

namespace glyphon::test {
namespace {

// Inheritable handles reach every program started while they are open: starts are one at a
// time, so each program inherits only its own pipe ends.
std::mutex gStartMutex;

struct NoCaseLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](wchar_t x, wchar_t y) { return std::towupper(x) < std::towupper(y); });
    }
};

// This process's environment with the changes the launch asks for, as the block CreateProcessW
// takes: "NAME=VALUE" entries, sorted without regard to case, each ended by a zero, then a zero.
std::wstring EnvironmentBlockFor(const ProcessLaunch& launch) {
    std::map<std::wstring, std::wstring, NoCaseLess> entries;
    if (wchar_t* block = ::GetEnvironmentStringsW(); block != nullptr) {
        for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
            const std::wstring text = entry;
            // Entries such as "=C:=C:\folder" start with their "=".
            const std::size_t equals = text.find(L'=', 1);
            entries[text.substr(0, equals)] =
                equals == std::wstring::npos ? L"" : text.substr(equals + 1);
        }
        ::FreeEnvironmentStringsW(block);
    }
    for (const std::string& name : launch.unset) {
        entries.erase(Widen(name));
    }
    for (const auto& [name, value] : launch.environment) {
        entries.erase(Widen(name));
        entries[Widen(name)] = Widen(value);
    }
    std::wstring block;
    for (const auto& [name, value] : entries) {
        block.append(name).append(L"=").append(value).push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

HANDLE OpenInput(const ProcessLaunch& launch, SECURITY_ATTRIBUTES& inherit) {
    switch (launch.input) {
        case ChildInput::Closed:
            return nullptr;
        case ChildInput::File:
            return ::CreateFileW(Widen(launch.inputFile).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        case ChildInput::Empty:
            break;
    }
    return ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void CloseIfOpen(HANDLE handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
    }
}

// A pipe whose writing end the program inherits and whose reading end stays here.
bool MakePipe(HANDLE& read, HANDLE& write, SECURITY_ATTRIBUTES& inherit) {
    if (!::CreatePipe(&read, &write, &inherit, 0)) {
        read = write = nullptr;
        return false;
    }
    ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    return true;
}

}  // namespace

StartedProcess StartProcess(const ProcessLaunch& launch) {
    StartedProcess started;
    if (launch.argv.empty()) {
        return started;
    }
    std::lock_guard lock(gStartMutex);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead = nullptr;
    HANDLE outWrite = nullptr;
    HANDLE errRead = nullptr;
    HANDLE errWrite = nullptr;
    HANDLE input = OpenInput(launch, inherit);
    if (!MakePipe(outRead, outWrite, inherit) ||
        (launch.captureErrors && !MakePipe(errRead, errWrite, inherit)) ||
        input == INVALID_HANDLE_VALUE) {
        for (HANDLE handle : {outRead, outWrite, errRead, errWrite, input}) {
            CloseIfOpen(handle);
        }
        return started;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = outWrite;
    startup.hStdError = launch.captureErrors ? errWrite : ::GetStdHandle(STD_ERROR_HANDLE);

    std::wstring commandLine = Widen(WindowsCommandLine(launch.argv));
    std::wstring environment = EnvironmentBlockFor(launch);
    const std::wstring folder = Widen(launch.folder);
    PROCESS_INFORMATION process{};
    const BOOL created =
        ::CreateProcessW(Widen(launch.argv[0]).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                         CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                         folder.empty() ? nullptr : folder.c_str(), &startup, &process);
    for (HANDLE handle : {outWrite, errWrite, input}) {
        CloseIfOpen(handle);
    }
    if (!created) {
        CloseIfOpen(outRead);
        CloseIfOpen(errRead);
        return started;
    }
    ::CloseHandle(process.hThread);
    started.id = reinterpret_cast<ProcessId>(process.hProcess);
    started.out = reinterpret_cast<PipeHandle>(outRead);
    started.err = errRead != nullptr ? reinterpret_cast<PipeHandle>(errRead) : kNoPipe;
    return started;
}

std::size_t ReadPipe(PipeHandle pipe, char* buffer, std::size_t size) {
    while (true) {
        DWORD n = 0;
        // A pipe whose writers have all closed ends with ERROR_BROKEN_PIPE; a write of no
        // bytes reads as none and is no end.
        if (!::ReadFile(reinterpret_cast<HANDLE>(pipe), buffer, static_cast<DWORD>(size), &n,
                        nullptr)) {
            return 0;
        }
        if (n > 0) {
            return n;
        }
    }
}

void ClosePipe(PipeHandle pipe) {
    ::CloseHandle(reinterpret_cast<HANDLE>(pipe));
}

std::optional<int> WaitForProcess(ProcessId id, int timeoutMs) {
    const HANDLE process = reinterpret_cast<HANDLE>(id);
    const DWORD waited = ::WaitForSingleObject(process, static_cast<DWORD>(timeoutMs));
    if (waited == WAIT_TIMEOUT) {
        return std::nullopt;
    }
    DWORD code = 0;
    const int status = waited == WAIT_OBJECT_0 && ::GetExitCodeProcess(process, &code)
                           ? static_cast<int>(code)
                           : -1;
    ::CloseHandle(process);
    return status;
}

void AskProcessToEnd(ProcessId id) {
    KillProcess(id, 0);
}

void KillProcess(ProcessId id, int exitCode) {
    ::TerminateProcess(reinterpret_cast<HANDLE>(id), static_cast<UINT>(exitCode));
}

}  // namespace glyphon::test
