// What a download to many printers shows while it runs, on standard error.
//
// On a terminal: a block of live lines at the bottom, one progress line per running printer
// (and one line for the printers still waiting), redrawn in place; each printer's end line goes
// above the block as the printer ends, so the scrollback keeps them. Elsewhere (a log file, a
// pipe): only the end lines, one per printer as it ends.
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
    // The printer's end line: endpoint, result text and seconds.
    void Ended(std::size_t printer, const std::string& resultText, double seconds);
    // Shows what changed since the last call.
    void Draw();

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
    std::vector<std::string> endedLines_;  // not shown yet
    std::vector<std::string> liveShown_;
    int64_t fileSize_ = 0;
    std::size_t endpointWidth_ = 0;
    int columns_ = 80;
    int rows_ = 24;
    bool terminal_ = false;
};

// "127.0.0.1,9100   COMPLETED   7.4 s": the end line of one printer, the endpoint padded to
// `endpointWidth` and the result text to `textWidth`.
std::string FleetEndLine(const std::string& endpoint, std::size_t endpointWidth,
                         const std::string& resultText, std::size_t textWidth, double seconds);

}  // namespace glyphon::cli
