// SPDX-License-Identifier: Apache-2.0
#include "sim/sim_options.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

#include "sim/folder_store.h"

namespace glyphon::sim {
namespace {

// What the command line gives as text before it becomes part of the printer's behaviour.
struct OptionTexts {
    // Stays empty unless --codes is given; otherwise it holds exactly three numbers, in the order
    // start, end of command, end of frame. They are ints so that the command line reads them as
    // numbers to range-check, and they are narrowed to bytes only in ApplyTexts.
    std::vector<int> codes;
    // Empty when the option is absent, which leaves the printer's own setting in place.
    std::string silentAfter;
    std::string replyType;
};

// Setting the name here keeps the usage text the same whatever path the program was started by.
// GLYPHON_VERSION has to expand to a string literal, because it is joined to the text before it at
// compile time.
void DescribeProgram(CLI::App& app) {
    app.name("glyphon-printer-sim");
    app.set_version_flag("--version", "glyphon-printer-sim " GLYPHON_VERSION);
    app.footer(
        "Examples:\n"
        "  glyphon-printer-sim --port 0 --unit 64 --store /tmp/flash\n"
        "  glyphon-printer-sim --port 9100 --printers 8 --unit 64 --store /tmp/site\n"
        "The first line says where it listens (with --printers N, the first N lines), e.g.\n"
        "  glyphon-printer-sim listening on 127.0.0.1:9100\n"
        "SIGINT and SIGTERM end it with exit code 0.");
}

// Where the printers are and how they frame and store a download.
void AddPlaceOptions(CLI::App& app, SimOptions& options, OptionTexts& texts) {
    // The option is bound to the field by reference and written during parsing.
    // capture_default_str reads the field now, so the help shows whatever value `options` held
    // before parsing.
    app.add_option("--port", options.port, "TCP port to listen on; 0 picks a free one")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    app.add_option("--printers", options.printers,
                   "how many printers to simulate, each on its own port (PORT, PORT+1, ...; "
                   "free ones for --port 0); each stores into DIR/PORT")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    // The delimiter lets the three codes come as one argument, such as 1,2,3. The 0 to 255 range
    // is what makes the later narrowing to uint8_t lossless.
    app.add_option("--codes", texts.codes, "start, end-of-command and end-of-frame codes")
        ->delimiter(',')
        ->expected(3)
        ->check(CLI::Range(0, 255));
    app.add_option("--unit", options.printer.unitKB, "block size in KB; data ends on a whole block")
        ->capture_default_str()
        ->check(CLI::Range(1, 65536))
        ->capture_default_str();
    // Nothing touches the disk while parsing; MakeStoreFolder creates and tests the folder once
    // the whole command line has been accepted.
    app.add_option("--store", options.storeDir,
                   "save each accepted download as DIR/download-N.zef; DIR is created when "
                   "missing");
}

// The status each command is answered with.
void AddStatusOptions(CLI::App& app, PrinterBehaviour& printer) {
    app.add_option("--ws-status", printer.wsStatus, "status answered to WS")
        ->check(CLI::Range(0, 99))
        ->capture_default_str();
    app.add_option("--final-status", printer.finalStatus,
                   "status answered to the first WS after a completed download")
        ->check(CLI::Range(0, 99))
        ->capture_default_str();
    app.add_option("--ldt-status", printer.ldtStatus, "status answered to LDT")
        ->check(CLI::Range(0, 99))
        ->capture_default_str();
    app.add_option("--done-status", printer.doneStatus, "status answered to complete data")
        ->check(CLI::Range(0, 99))
        ->capture_default_str();
}

// The ways the printer misbehaves.
void AddFaultOptions(CLI::App& app, SimOptions& options, OptionTexts& texts) {
    // These words must match the comparisons in ApplyTexts: one added only here would be accepted
    // and then have no effect.
    app.add_option("--silent-after", texts.silentAfter,
                   "answer nothing from this frame on: ws, ldt or data (the end of data)")
        ->check(CLI::IsMember({"ws", "ldt", "data"}));
    app.add_option("--drop-after", options.printer.dropAfter,
                   "close the connection after this many data bytes")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--stop-reading-after", options.printer.stopReadingAfter,
                   "stop reading after this many data bytes, keeping the connection open")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--read-rate", options.readRate,
                   "take download data at most this many bytes a second, a few KB every 100 ms, "
                   "with a small receive buffer (a slow printer); 0 for no limit")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_flag("--noise", options.noise, "send a few garbage bytes before each reply");
    app.add_flag("--split-replies", options.splitReplies,
                 "send each reply in two writes 30 ms apart");
}

// How long connections live, what the simulator is, when it ends, and the replies' type byte.
void AddRunOptions(CLI::App& app, SimOptions& options, OptionTexts& texts) {
    app.add_option("--idle-limit", options.idleLimitSeconds,
                   "drop a connection after this many seconds without a byte from the client")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
#ifdef _WIN32
    app.add_flag("--serial", options.serial,
                 "not on Windows: a serial printer needs a pseudo-terminal pair, which Windows "
                 "does not have (run the simulator on Linux for that)");
#else
    app.add_flag("--serial", options.serial,
                 "be a serial printer on a pseudo-terminal pair (prints the path to open) "
                 "instead of listening on TCP");
#endif
    app.add_flag("--once", options.once, "exit after one download and its final status query");
    // Size counts bytes, so a character that takes two bytes in UTF-8 is refused.
    app.add_option("--reply-type", texts.replyType, "type byte of the replies (default 1)")
        ->check(
            [](const std::string& text) {
                // An empty string tells CLI11 that the value is valid; other text is the error it
                // reports.
                return text.size() == 1 ? std::string() : std::string("one character expected");
            },
            "CHAR");
}

// Combinations the options cannot make; kGoOn when there is none, else the exit code.
int CheckCombinations(const SimOptions& options) {
    // Tests the value, not the option's presence: --serial with --read-rate 0 passes, since 0
    // means no limit.
    if (options.serial && options.readRate > 0) {
        std::cerr << "--read-rate is for network printers\n";
        return 2;
    }
    if (options.serial && options.printers > 1) {
        std::cerr << "--printers is for network printers; --serial simulates one serial line\n";
        return 2;
    }
    // The last printer's port is port + printers - 1. From 65530, 6 printers end at 65535 and
    // pass, while 7 would need 65536 and are refused. Port 0 skips the test because each printer
    // then gets a free port of its own.
    if (options.port != 0 && options.port + options.printers - 1 > 65535) {
        std::cerr << "--port " << options.port << " leaves no room for " << options.printers
                  << " printers below port 65536\n";
        return 2;
    }
    return kGoOn;
}

// Like mkdir -p: the folder and any missing parents; an existing folder is fine. kGoOn when
// it is there and takes files (with what a killed run left there removed), else the exit code.
int MakeStoreFolder(const std::string& folder) {
    if (folder.empty()) {
        return kGoOn;
    }
    // The error_code overload reports failure without throwing. Success is judged by whether a
    // directory is there afterwards; `error` only supplies the message.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder)) {
        std::cerr << "--store: cannot create the folder " << folder
                  << (error ? ": " + error.message() : std::string(" (a file has that name)"))
                  << "\n";
        return 2;
    }
    // Refused before any printer listens: a client must not find a printer that cannot store.
    std::string problem;
    if (!PrepareStoreFolder(folder, problem)) {
        std::cerr << "--store: cannot write in the folder " << folder << ": " << problem << "\n";
        return 2;
    }
    return kGoOn;
}

// Relies on the checks made during parsing for the count, range and length of the texts. Each
// option that was not given leaves its field in `printer` untouched.
void ApplyTexts(const OptionTexts& texts, PrinterBehaviour& printer) {
    if (texts.codes.size() == 3) {
        printer.codes.start = static_cast<uint8_t>(texts.codes[0]);
        printer.codes.endCommand = static_cast<uint8_t>(texts.codes[1]);
        printer.codes.endFrame = static_cast<uint8_t>(texts.codes[2]);
    }
    if (texts.silentAfter == "ws") {
        printer.silentAfter = SilentPoint::Ws;
    } else if (texts.silentAfter == "ldt") {
        printer.silentAfter = SilentPoint::Ldt;
    } else if (texts.silentAfter == "data") {
        printer.silentAfter = SilentPoint::Data;
    }
    if (!texts.replyType.empty()) {
        printer.replyType = texts.replyType[0];
    }
}

}  // namespace

// The app keeps references into `options` and `texts`, so both must outlive the parse. Texts that
// need converting are copied into the printer's behaviour only after the checks have passed, so a
// refused command line may leave `options` partly filled.
int ParseSimOptions(int argc, const char* const* argv, SimOptions& options) {
    CLI::App app{
        "glyphon-printer-sim: a label printer on 127.0.0.1 (or on a pseudo-terminal) that "
        "answers status requests and takes downloads"};
    DescribeProgram(app);
    OptionTexts texts;
    AddPlaceOptions(app, options, texts);
    AddStatusOptions(app, options.printer);
    AddFaultOptions(app, options, texts);
    AddRunOptions(app, options, texts);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 also throws for --help and --version. exit() prints the matching text and returns
        // 0 for those two, nonzero for a real error; 0 differs from kGoOn (-1), so the caller
        // still ends.
        return app.exit(error);
    }
    // Combinations are checked before the folder is made, so a command line refused here creates
    // nothing on disk.
    int exitCode = CheckCombinations(options);
    if (exitCode == kGoOn) {
        exitCode = MakeStoreFolder(options.storeDir);
    }
    if (exitCode == kGoOn) {
        ApplyTexts(texts, options.printer);
    }
    return exitCode;
}

}  // namespace glyphon::sim
