// SPDX-License-Identifier: Apache-2.0
// A one-line progress bar on standard error, drawn only when standard error is a terminal, so
// that redirected output stays clean.
#pragma once

#include <string>

namespace glyphon::cli {

class ProgressBar {
  public:
    explicit ProgressBar(std::string label);
    ~ProgressBar();  // finishes the line if Finish was not called
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Redraws the bar at `percent` (clamped to 0..100) followed by `text`.
    void Update(int percent, const std::string& text);
    // Ends the bar's line; later updates draw nothing.
    void Finish();

    bool enabled() const { return enabled_; }

  private:
    std::string label_;
    std::string lastLine_;
    bool enabled_ = false;
    bool drawn_ = false;
};

}  // namespace glyphon::cli
