// SPDX-License-Identifier: Apache-2.0
// What a download to many printers shows while it runs, on standard error.
//
// On a terminal: a block of live lines at the bottom, one progress line per running printer
// (and a line for the printers still waiting), redrawn in place. When the results go elsewhere
// (stdout is no terminal), each printer's end line goes above the block as the printer ends, so
// the scrollback keeps them; when they come to the same screen, the block counts the ended
// printers instead and goes when closed, so that each outcome shows once. Elsewhere (a log
// file, a pipe): nothing per printer, since the results on stdout say it all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace glyphon::cli {

class FleetProgress {
  public:
    FleetProgress(std::vector<std::string> endpoints, int64_t fileSize);
    ~FleetProgress();  // leaves the cursor below the last line drawn
    FleetProgress(const FleetProgress&) = delete;
    FleetProgress& operator=(const FleetProgress&) = delete;

    void Started(std::size_t printer);
    void Percent(std::size_t printer, int32_t percent);
    // The printer has ended: its end line is endpoint, result text and seconds.
    void Ended(std::size_t printer, const std::string& resultText, bool completed, double seconds);
    // A line of its own for the operator ("Cancelling..."), above the live block.
    void Note(const std::string& text);
    // Shows what changed since the last call.
    void Draw();
    // The last drawing: the live block goes when the results follow on the same screen.
    void Close();

    bool terminal() const { return terminal_; }

  private:
    enum class State { Waiting, Running, Ended };
    struct Printer {
        State state = State::Waiting;
        int32_t percent = 0;
    };
    std::string ProgressLine(std::size_t printer) const;
    std::string Fit(std::string line) const;

    std::vector<std::string> endpoints_;
    std::vector<Printer> printers_;
    std::vector<std::string> aboveLines_;  // end lines and notes not shown yet
    std::vector<std::string> liveShown_;
    int64_t fileSize_ = 0;
    std::size_t endpointWidth_ = 0;
    std::size_t ended_ = 0;
    std::size_t completed_ = 0;
    int columns_ = 80;
    int rows_ = 24;
    bool terminal_ = false;
    // stdout is a terminal too: the results come to the same screen after the live block.
    bool resultsOnScreen_ = false;
    bool closed_ = false;
};

// "127.0.0.1,9100   COMPLETED   7.4 s": the end line of one printer, the endpoint padded to
// `endpointWidth` and the result text to `textWidth`.
std::string FleetEndLine(const std::string& endpoint, std::size_t endpointWidth,
                         const std::string& resultText, std::size_t textWidth, double seconds);

}  // namespace glyphon::cli
