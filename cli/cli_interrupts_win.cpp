// SPDX-License-Identifier: Apache-2.0
// Windows form of cli_interrupts.cpp: the interrupt handling and the standard-stream guard.
// Windows calls the console handler on a thread of its own for each Ctrl+C, Ctrl+Break or closed
// console, so the grace times are waited out on that thread; the state it shares with the
// command is atomic.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdint>
#include <iostream>

#include "cli/cli_support.h"
#include "cli/commands.h"

namespace glyphon::cli {
namespace {

// How long a command may take to end after the first interrupt asked it to cancel.
constexpr DWORD kCancelGraceMs = 3000;
// How long a command that prints its results before it ends may take to do so.
constexpr DWORD kReportGraceMs = 2000;
// Interrupts this close to the first are the same request.
constexpr uint64_t kSameRequestMs = 1000;

std::atomic<int> gInterrupted{0};
std::atomic<int> gMustEnd{0};
std::atomic<int> gReportsAtEnd{0};
std::atomic<uint64_t> gFirstInterruptMs{0};
bool gStandardInputClosed = false;

void EndNow() {
    static const char kText[] = "\nInterrupted.\n";
    ::_write(2, kText, sizeof kText - 1);
    ::_exit(kExitInterrupted);
}

// The command must end before its work does. One that reports its results first is told so
// and given a short while; any other, or one that does not end in that while, ends here.
void RequireEnd() {
    if (gReportsAtEnd == 0 || gMustEnd.exchange(1) != 0) {
        EndNow();
    }
    ::Sleep(kReportGraceMs);
    EndNow();
}

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    const uint64_t now = ::GetTickCount64();
    if (gInterrupted.exchange(1) == 0) {
        gFirstInterruptMs = now;
        ::Sleep(kCancelGraceMs);
        RequireEnd();  // the command has not ended within the grace time
        return TRUE;
    }
    if (now - gFirstInterruptMs >= kSameRequestMs) {
        RequireEnd();
    }
    return TRUE;
}

}  // namespace

void GuardStandardStreams() {
    for (const int fd : {0, 1, 2}) {
        if (::_get_osfhandle(fd) >= 0) {
            continue;
        }
        gStandardInputClosed = gStandardInputClosed || fd == 0;
        const int opened = ::_open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::_dup2(opened, fd);
            ::_close(opened);
        }
    }
}

bool StandardInputWasClosed() {
    return gStandardInputClosed;
}

void CatchInterrupts(bool reportsAtEnd) {
    gReportsAtEnd = reportsAtEnd ? 1 : 0;
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool Interrupted() {
    return gInterrupted != 0;
}

bool MustEndNow() {
    return gMustEnd != 0;
}

void EndAfterResults() {
    std::cout.flush();
    std::cerr << "Interrupted.\n";
    std::cerr.flush();
    // The sessions still running are left as they are: the process ends under them.
    ::_exit(kExitInterrupted);
}

}  // namespace glyphon::cli
