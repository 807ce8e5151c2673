// SPDX-License-Identifier: Apache-2.0
#include "cli/progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace glyphon::cli {
namespace {

// Redraws one line in place on a terminal and skips a drawing that would look the same as the
// last. Finish ends the line and switches drawing off, so the destructor's second call adds no
// further newline.
constexpr int kBarWidth = 30;

}  // namespace

ProgressBar::ProgressBar(std::string label)
    : label_(std::move(label)), enabled_(::isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() {
    Finish();
}

void ProgressBar::Update(int percent, const std::string& text) {
    if (!enabled_) {
        return;
    }
    percent = std::clamp(percent, 0, 100);
    // Whole-number division rounds down: 50% fills 15 of 30 places and 99% fills 29, so the bar is
    // full only at 100%.
    const int filled = percent * kBarWidth / 100;
    std::string line = label_ + " [" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(kBarWidth - filled), '.') + "] " +
                       std::to_string(percent) + "% " + text;
    if (drawn_ && line == lastLine_) {
        return;
    }
    // Carriage return, the line, then erase whatever a longer earlier line left behind.
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    std::fflush(stderr);
    lastLine_ = std::move(line);
    drawn_ = true;
}

void ProgressBar::Finish() {
    if (enabled_ && drawn_) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    enabled_ = false;
}

}  // namespace glyphon::cli
