// SPDX-License-Identifier: Apache-2.0
// The interrupts (SIGINT, SIGTERM, and SIGALRM for the grace times) and the standard-stream
// guard of the command line; the Windows form is cli_interrupts_win.cpp.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <iostream>

#include "cli/cli_support.h"
#include "cli/commands.h"

namespace glyphon::cli {
namespace {

// How long a command may take to end after the first interrupt asked it to cancel.
constexpr unsigned kCancelGraceSeconds = 3;
// How long a command that prints its results before it ends may take to do so.
constexpr unsigned kReportGraceSeconds = 2;
// Signals this close to the first are the same request: timeout(1) sends its signal to the
// program and to its process group, so the program gets it twice at once.
constexpr long kSameRequestNanoseconds = 1000L * 1000 * 1000;

volatile std::sig_atomic_t gInterrupted = 0;
volatile std::sig_atomic_t gMustEnd = 0;
volatile std::sig_atomic_t gReportsAtEnd = 0;
timespec gFirstInterrupt{};

// Only async-signal-safe calls: the process ends here, from a signal handler.
void EndNow() {
    static const char kText[] = "\nInterrupted.\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kText, sizeof kText - 1);
    _exit(kExitInterrupted);
}

// The command must end before its work does. One that reports its results first is told so
// and given a short while; any other, or one that does not end in that while, ends here.
void RequireEnd() {
    if (gReportsAtEnd == 0 || gMustEnd != 0) {
        EndNow();
    }
    gMustEnd = 1;
    alarm(kReportGraceSeconds);
}

bool SoonAfterFirst() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long elapsed =
        (static_cast<long long>(now.tv_sec) - gFirstInterrupt.tv_sec) * 1000000000LL +
        (now.tv_nsec - gFirstInterrupt.tv_nsec);
    return elapsed < kSameRequestNanoseconds;
}

// The first interrupt asks to cancel and starts the grace time; a later one (not the same
// request sent twice) requires the end.
void OnInterrupt(int) {
    if (gInterrupted == 0) {
        clock_gettime(CLOCK_MONOTONIC, &gFirstInterrupt);
        gInterrupted = 1;
        alarm(kCancelGraceSeconds);
        return;
    }
    if (!SoonAfterFirst()) {
        RequireEnd();
    }
}

void OnCancelOverdue(int) {
    RequireEnd();
}
}  // namespace

namespace {
bool gStandardInputClosed = false;
}  // namespace

void GuardStandardStreams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        gStandardInputClosed = gStandardInputClosed || fd == STDIN_FILENO;
        // The lowest free descriptor is this one, the streams below it being open already.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

bool StandardInputWasClosed() {
    return gStandardInputClosed;
}

void CatchInterrupts(bool reportsAtEnd) {
    gReportsAtEnd = reportsAtEnd ? 1 : 0;
    // The handlers share their state, so none runs inside another.
    sigset_t all{};
    sigemptyset(&all);
    for (const int signal : {SIGINT, SIGTERM, SIGALRM}) {
        sigaddset(&all, signal);
    }
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_mask = all;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    struct sigaction overdue {};
    overdue.sa_handler = OnCancelOverdue;
    overdue.sa_mask = all;
    sigaction(SIGALRM, &overdue, nullptr);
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
    _exit(kExitInterrupted);
}

}  // namespace glyphon::cli
