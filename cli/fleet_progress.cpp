// SPDX-License-Identifier: Apache-2.0
#include "cli/fleet_progress.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "types/size_text.h"

namespace glyphon::cli {
namespace {

// Draws a live progress block on stderr for a run over many printers, and formats the aligned line
// for one that has ended. Started, Percent and Ended record state by the printer's index in the
// endpoint list; Draw turns that state into lines and rewrites the block in place. Notes and end
// lines queue in aboveLines_ until the next Draw prints them above the block. Without a terminal
// on stderr nothing is drawn and notes are written at once. Close stops the display, and erases
// the block when the results share its screen.
constexpr int kBarWidth = 20;

std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

}  // namespace

// Text longer than its width is kept whole, so columns line up only if each width is the longest
// of its column; a textWidth of 0 leaves the result unpadded.
std::string FleetEndLine(const std::string& endpoint, std::size_t endpointWidth,
                         const std::string& resultText, std::size_t textWidth, double seconds) {
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", seconds);
    return Padded(endpoint, endpointWidth) + "  " + Padded(resultText, textWidth) + "  " + time;
}

// printers_ is sized from endpoints_ and resultsOnScreen_ reads terminal_, so the class must
// declare those two first: members are initialised in declaration order.
FleetProgress::FleetProgress(std::vector<std::string> endpoints, int64_t fileSize)
    : endpoints_(std::move(endpoints)),
      printers_(endpoints_.size()),
      fileSize_(fileSize),
      terminal_(::isatty(STDERR_FILENO) == 1),
      resultsOnScreen_(terminal_ && ::isatty(STDOUT_FILENO) == 1) {
    for (const std::string& endpoint : endpoints_) {
        endpointWidth_ = std::max(endpointWidth_, endpoint.size());
    }
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO console{};
    if (terminal_ && ::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &console)) {
        // The window's edges are inclusive, hence the 1 added: columns 0 to 79 make 80.
        columns_ = static_cast<std::size_t>(console.srWindow.Right - console.srWindow.Left + 1);
        rows_ = static_cast<std::size_t>(console.srWindow.Bottom - console.srWindow.Top + 1);
    }
#else
    winsize size{};
    if (terminal_ && ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        columns_ = size.ws_col;
        rows_ = size.ws_row;
    }
#endif
}

FleetProgress::~FleetProgress() {
    Close();
}

void FleetProgress::Started(std::size_t printer) {
    printers_[printer].state = State::Running;
}

void FleetProgress::Percent(std::size_t printer, int32_t percent) {
    // ProgressLine relies on this range: a negative count of '#' or '.' would become a huge string
    // length.
    printers_[printer].percent = std::clamp(percent, 0, 100);
}

void FleetProgress::Ended(std::size_t printer, const std::string& resultText, bool completed,
                          double seconds) {
    printers_[printer].state = State::Ended;
    ++ended_;
    completed_ += completed ? 1 : 0;
    // Only where the results do not follow on the same screen: a captured log or a terminal that
    // shows the results too would show each printer twice.
    if (terminal_ && !resultsOnScreen_) {
        aboveLines_.push_back(
            FleetEndLine(endpoints_[printer], endpointWidth_, resultText, 0, seconds));
    }
}

void FleetProgress::Note(const std::string& text) {
    if (terminal_) {
        aboveLines_.push_back(text);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
    }
}

std::string FleetProgress::ProgressLine(std::size_t printer) const {
    const int32_t percent = printers_[printer].percent;
    // Rounds down, so the bar is full only at 100: 37% gives 7 of 20 marks, 99% gives 19.
    const int filled = percent * kBarWidth / 100;
    return Padded(endpoints_[printer], endpointWidth_) + " [" +
           std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] " +
           std::to_string(percent) + "% " + FormatProgress(fileSize_ * percent / 100, fileSize_);
}

std::string FleetProgress::Fit(std::string line) const {
    // A line longer than the terminal would wrap and throw off the count of lines to redraw.
    const auto width = static_cast<std::size_t>(std::max(columns_ - 1, 10));
    if (line.size() > width) {
        line.resize(width);
    }
    return line;
}

void FleetProgress::Draw() {
    if (!terminal_) {
        return;
    }
    std::vector<std::string> live;
    std::size_t waiting = 0;
    std::size_t running = 0;
    for (const Printer& printer : printers_) {
        waiting += printer.state == State::Waiting ? 1 : 0;
        running += printer.state == State::Running ? 1 : 0;
    }
    // Room for the block: the terminal's height less a line for the waiting ones and one to
    // spare, so the block never scrolls its own top away.
    const std::size_t room = static_cast<std::size_t>(std::max(rows_ - 3, 1));
    std::size_t shown = 0;
    for (std::size_t i = 0; i < printers_.size(); ++i) {
        if (printers_[i].state != State::Running) {
            continue;
        }
        // The last free row goes to the summary only when not all fit. With 24 rows, room is 21:
        // 21 running printers all get a bar, while 30 get 20 bars and "... and 10 more running".
        if (shown + 1 == room && running > room) {
            live.push_back(Fit("... and " + std::to_string(running - shown) + " more running"));
            break;
        }
        live.push_back(Fit(ProgressLine(i)));
        ++shown;
    }
    if (waiting > 0) {
        live.push_back(Fit(std::to_string(waiting) + " waiting"));
    }
    if (resultsOnScreen_ && ended_ > 0 && !closed_) {
        live.push_back(
            Fit(std::to_string(ended_) + " ended, " + std::to_string(completed_) + " COMPLETED"));
    }
    if (closed_) {
        live.clear();
    }
    // An unchanged block is not rewritten, which spares the terminal a redraw on every poll.
    if (aboveLines_.empty() && live == liveShown_) {
        return;
    }
    std::string out;
    // Moving up by the number of lines last drawn works because each was cut to one row and ended
    // with a newline, leaving the cursor just below the block.
    if (!liveShown_.empty()) {
        // To the start of the block, then erase it to the end of the screen.
        out += "\x1b[" + std::to_string(liveShown_.size()) + "F\x1b[J";
    }
    for (const std::string& line : aboveLines_) {
        out += Fit(line) + "\n";
    }
    for (const std::string& line : live) {
        out += line + "\n";
    }
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
    aboveLines_.clear();
    liveShown_ = std::move(live);
}

void FleetProgress::Close() {
    if (closed_) {
        return;
    }
    Draw();
    if (resultsOnScreen_) {
        // Set before the second Draw, which then builds an empty block and so only erases the one
        // shown.
        closed_ = true;
        Draw();  // erases the live block
    }
    closed_ = true;
}

}  // namespace glyphon::cli
