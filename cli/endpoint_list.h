// SPDX-License-Identifier: Apache-2.0
// The printers a command talks to over the network: endpoints given one by one on the command
// line and read from an endpoints file (or standard input), each line with an optional name and
// an optional printer model.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace glyphon::cli {

// A site's list is a few KB; past this a file is no list of printers and is not read.
inline constexpr int64_t kMaxEndpointsFileBytes = 1024 * 1024;

// The --endpoints value that reads the list from standard input, and how messages name it.
inline constexpr const char* kStandardInputPath = "-";
inline constexpr const char* kStandardInputName = "(standard input)";

struct PrinterEntry {
    std::string endpoint;  // "A.B.C.D,PORT" (a socket:// URI is turned into this form)
    std::string name;      // empty: none given
    std::string model;     // empty: the command's default (--printer)
    std::string origin;    // "site.txt:7" for a line of a file; empty for --endpoint

    // How output names the printer: its name, else its endpoint.
    const std::string& Label() const { return name.empty() ? endpoint : name; }
};

// The endpoint text of `text`: "A.B.C.D,PORT" as it is, or "socket://A.B.C.D[:PORT]" (port
// 9100 when omitted) as "A.B.C.D,PORT". Nothing for anything else, with `problem` saying why
// (the text quoted first, no full stop), for the caller to put after its own prefix.
std::optional<std::string> EndpointFromText(const std::string& text, std::string& problem);

// Reads an endpoints file. Each line is
//     [NAME] ENDPOINT [MODEL]
// with fields separated by blanks; everything from a '#' to the end of the line is a comment,
// and lines left empty are skipped. ENDPOINT is "A.B.C.D,PORT" or "socket://A.B.C.D[:PORT]";
// NAME is one field before it that is not itself address-like; MODEL is the rest of the line
// after it (blanks inside kept). `displayName` names the source in messages ("site.txt:7: ...").
// On the first bad line prints the reason on stderr and returns nothing.
std::optional<std::vector<PrinterEntry>> ParseEndpointsText(const std::string& text,
                                                            const std::string& displayName);

// The same for the file at `path`, or standard input for "-". Only a regular file (or standard
// input) of at most kMaxEndpointsFileBytes is read: a FIFO or a device named as a file is
// refused at once. `input` stands for standard input, for tests.
std::optional<std::vector<PrinterEntry>> ReadEndpointsFile(const std::string& path,
                                                           std::istream* input = nullptr);

// The printers of --endpoint (in order) followed by those of the --endpoints file. Refuses,
// with a message on stderr, any endpoint that is not one, any given twice (two sessions on one
// printer would break each other's download) and any name given twice.
std::optional<std::vector<PrinterEntry>> CollectEndpoints(const std::vector<std::string>& given,
                                                          const std::string& endpointsFile,
                                                          std::istream* input = nullptr);

}  // namespace glyphon::cli
