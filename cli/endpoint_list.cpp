// SPDX-License-Identifier: Apache-2.0
#include "cli/endpoint_list.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "app/network_endpoint.h"
#include "cli/cli_support.h"
#include "platform/decimal.h"
#include "platform/file_io.h"

namespace glyphon::cli {
namespace {

// The carriage return counts as a blank because getline removes only the line feed, so lines of a
// CRLF file still end in one.
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The same printer however its numbers are written: "127.0.0.1,09100" is "127.0.0.1,9100".
std::string Canonical(const std::string& endpoint) {
    // Expects text that IsEndpointText accepts. Each number is read and written back without
    // leading zeros, and the separators are copied. The result serves only to compare endpoints in
    // CollectEndpoints; the entry keeps its own spelling.
    std::string canonical;
    std::size_t at = 0;
    while (at < endpoint.size()) {
        const std::size_t end = endpoint.find_first_of(".,", at);
        const std::string number = endpoint.substr(at, end == std::string::npos ? end : end - at);
        canonical += std::to_string(ReadLeadingDecimal(number, DecimalForm::DigitsOnly).value);
        if (end == std::string::npos) {
            break;
        }
        canonical += endpoint[end];
        at = end + 1;
    }
    return canonical;
}

// Reads `fd` to its end, up to one byte past kMaxEndpointsFileBytes. False on a read error,
// with errno set.
bool ReadUpToLimit(int fd, std::string& content) {
    char chunk[16 * 1024];
    // The size is tested before each read, so content ends above the limit only when the input is
    // too large. The last chunk may overshoot by up to 16 KiB, and the callers compare the size
    // again to refuse it.
    while (static_cast<int64_t>(content.size()) <= kMaxEndpointsFileBytes) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // A signal that arrives before any data makes read fail with EINTR; that is no error of
        // the file, so the read is repeated.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        content.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
}

// The whole file, read only when it is a regular file of at most kMaxEndpointsFileBytes: a
// device would never end and a FIFO without a writer would wait for ever.
std::optional<std::string> ReadBoundedFile(const std::string& path) {
    FileHandle file;
    int64_t size = 0;
    if (!OpenInputFile(path, file, size)) {
        // EINVAL from OpenInputFile is taken to mean a folder, device or FIFO, for which the
        // system's own error text would explain little.
        if (errno == EINVAL) {
            std::cerr << "The endpoints file \"" << path << "\" is not a regular file.\n";
        } else {
            std::cerr << "Cannot read the endpoints file \"" << path
                      << "\": " << std::strerror(errno) << ".\n";
        }
        return std::nullopt;
    }
    // Read one byte past the limit, so that a file that grew since it was measured is caught.
    std::string content;
    if (!ReadUpToLimit(file.fd(), content)) {
        std::cerr << "Cannot read the endpoints file \"" << path << "\": " << std::strerror(errno)
                  << ".\n";
        return std::nullopt;
    }
    // Either figure is enough to refuse: the size measured at opening or the bytes actually read.
    // A file of exactly the limit is accepted.
    if (size > kMaxEndpointsFileBytes ||
        static_cast<int64_t>(content.size()) > kMaxEndpointsFileBytes) {
        std::cerr << "The endpoints file \"" << path << "\" is larger than "
                  << kMaxEndpointsFileBytes / (1024 * 1024) << " MiB: not a list of printers.\n";
        return std::nullopt;
    }
    return content;
}

// Prints the message itself, so a caller that gets true only has to return nothing.
bool TooLargeOnInput(const std::string& content) {
    if (static_cast<int64_t>(content.size()) > kMaxEndpointsFileBytes) {
        std::cerr << "The endpoints on standard input are more than "
                  << kMaxEndpointsFileBytes / (1024 * 1024) << " MiB: not a list of printers.\n";
        return true;
    }
    return false;
}

// Standard input up to one byte past the limit: a list piped in is bounded like a file. A
// closed standard input or one that cannot be read (a folder) is a read error, not an empty
// list.
std::optional<std::string> ReadBoundedInput() {
    std::string content;
    // Must come before the read: a standard input closed at start has been reopened on /dev/null,
    // which would read as an empty list without any error.
    if (StandardInputWasClosed()) {
        std::cerr << "Cannot read the endpoints from standard input: it is closed.\n";
        return std::nullopt;
    }
    if (!ReadUpToLimit(STDIN_FILENO, content)) {
        std::cerr << "Cannot read the endpoints from standard input: " << std::strerror(errno)
                  << ".\n";
        return std::nullopt;
    }
    if (TooLargeOnInput(content)) {
        return std::nullopt;
    }
    return content;
}

// The same from a stream that stands for standard input.
std::optional<std::string> ReadBoundedStream(std::istream& input) {
    std::string content;
    char chunk[16 * 1024];
    // The last read usually comes up short, which sets the fail and end bits and stops the loop;
    // gcount still tells how many bytes of it to keep.
    while (static_cast<int64_t>(content.size()) <= kMaxEndpointsFileBytes && input) {
        input.read(chunk, sizeof chunk);
        content.append(chunk, static_cast<std::size_t>(input.gcount()));
    }
    // Only the bad bit counts as a read error, since a normal end of input sets the fail bit too.
    if (input.bad()) {
        std::cerr << "Cannot read the endpoints from standard input.\n";
        return std::nullopt;
    }
    if (TooLargeOnInput(content)) {
        return std::nullopt;
    }
    return content;
}

std::vector<std::string> Fields(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(" \t\r", at)) != std::string::npos) {
        const std::size_t end = text.find_first_of(" \t\r", at);
        fields.push_back(text.substr(at, end == std::string::npos ? end : end - at));
        at = end;
    }
    return fields;
}

// Digits, dots, commas and colons only, or a "scheme://": meant as an address, never a name,
// so that "10.20.0.13 LX-400" (a port forgotten) says what is wrong with the address.
bool LooksLikeAddress(const std::string& field) {
    if (field.find("://") != std::string::npos) {
        return true;
    }
    // A field of digits alone, such as "12", counts as an address too, so a printer's name needs
    // at least one other character.
    return field.find_first_not_of("0123456789.,:") == std::string::npos;
}

// Where the model starts: the text after the endpoint field, from its first non-blank.
std::string RestAfter(const std::string& text, const std::string& field, std::size_t from) {
    // The field must occur at or after `from`, as the result of find is used unchecked. Blanks
    // inside the rest are kept, so a model name may consist of several words.
    const std::size_t at = text.find(field, from);
    return Trimmed(text.substr(at + field.size()));
}

}  // namespace

// Returns the endpoint as A.B.C.D,PORT whichever form was given. On failure `problem` holds a
// phrase without a full stop, to which each caller adds its own lead: an option, a variable or a
// file's line.
std::optional<std::string> EndpointFromText(const std::string& text, std::string& problem) {
    const UriReading uri = ReadPrinterUri(text);
    switch (uri.form) {
        case UriForm::None:
            // Text without a scheme must be an endpoint as it stands; if not, the break leads to
            // the general message after the switch.
            if (IsEndpointText(text)) {
                return text;
            }
            break;
        case UriForm::Socket:
            // The endpoint taken from the URI goes through the same range check as plain text, so
            // both forms accept the same addresses and ports.
            if (IsEndpointText(uri.endpoint)) {
                return uri.endpoint;
            }
            problem = "\"" + text + "\" is not of the form socket://A.B.C.D:PORT";
            return std::nullopt;
        case UriForm::BadSocket:
            problem = "\"" + text +
                      "\" is not of the form socket://A.B.C.D:PORT (no host names, paths or "
                      "options)";
            return std::nullopt;
        case UriForm::OtherScheme:
            problem = "\"" + text +
                      "\" is not a printer address that can be used: only socket:// " +
                      "URIs are taken, not " + uri.scheme + "://";
            return std::nullopt;
    }
    problem = "\"" + text + "\" is not of the form A.B.C.D,PORT";
    return std::nullopt;
}

// One bad line refuses the whole text, so no caller works with part of a list. Text with only
// blank lines and comments gives an empty list, not a failure; CollectEndpoints refuses that
// itself.
std::optional<std::vector<PrinterEntry>> ParseEndpointsText(const std::string& text,
                                                            const std::string& displayName) {
    // A byte-order mark, as some editors put at the start of a UTF-8 file, is not text.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // Left in place, the mark would stick to the first field, and an address there would not be
    // recognised. Text shorter than the mark simply compares unequal.
    std::istringstream file(text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0
                                ? text.substr(kByteOrderMark.size())
                                : text);
    std::vector<PrinterEntry> entries;
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        // Blank and comment lines are counted too, so the number in a message is the one an editor
        // shows.
        ++number;
        // A # starts a comment anywhere, even within a word, so neither a name nor a model can
        // contain one. Without a #, find gives npos and the whole line is kept.
        const std::string content = line.substr(0, line.find('#'));
        const std::vector<std::string> fields = Fields(content);
        if (fields.empty()) {
            continue;
        }
        const std::string where = displayName + ":" + std::to_string(number);
        PrinterEntry entry;
        entry.origin = where;
        std::string problem;
        std::size_t endpointField = 0;
        std::optional<std::string> endpoint = EndpointFromText(fields[0], problem);
        if (!endpoint && !LooksLikeAddress(fields[0]) && fields.size() > 1) {
            endpointField = 1;
            problem.clear();
            endpoint = EndpointFromText(fields[1], problem);
        }
        if (!endpoint) {
            if (endpointField == 0 && !LooksLikeAddress(fields[0])) {
                std::cerr << where << ": no printer address on the line (" << displayName
                          << " takes [NAME] A.B.C.D,PORT [MODEL] a line).\n";
            } else {
                std::cerr << where << ": " << problem << ".\n";
            }
            return std::nullopt;
        }
        entry.endpoint = *endpoint;
        if (endpointField == 1) {
            entry.name = fields[0];
        }
        // The model is the rest of the line after the endpoint field, found past the name.
        const std::size_t nameEnd =
            endpointField == 1 ? content.find(fields[0]) + fields[0].size() : 0;
        entry.model = RestAfter(content, fields[endpointField], nameEnd);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::vector<PrinterEntry>> ReadEndpointsFile(const std::string& path,
                                                           std::istream* input) {
    const bool fromInput = path == kStandardInputPath;
    // The stream is used only when the path stands for standard input; for any other path it is
    // ignored and the file is read.
    const std::optional<std::string> content = !fromInput         ? ReadBoundedFile(path)
                                               : input != nullptr ? ReadBoundedStream(*input)
                                                                  : ReadBoundedInput();
    if (!content) {
        return std::nullopt;
    }
    return ParseEndpointsText(*content, fromInput ? kStandardInputName : path);
}

// Command-line endpoints come first, then the file's in line order; ChooseModels relies on the
// front entry to stand for all. With neither given the result is an empty list, which is not a
// refusal.
std::optional<std::vector<PrinterEntry>> CollectEndpoints(const std::vector<std::string>& given,
                                                          const std::string& endpointsFile,
                                                          std::istream* input) {
    std::vector<PrinterEntry> entries;
    for (const std::string& text : given) {
        std::string problem;
        const std::optional<std::string> endpoint = EndpointFromText(text, problem);
        if (!endpoint) {
            std::cerr << "The endpoint " << problem << ".\n";
            return std::nullopt;
        }
        // Origin, name and model stay empty. The empty origin marks an endpoint from the command
        // line in the checks below and in the download command.
        PrinterEntry entry;
        entry.endpoint = *endpoint;
        entries.push_back(std::move(entry));
    }
    if (!endpointsFile.empty()) {
        std::optional<std::vector<PrinterEntry>> listed = ReadEndpointsFile(endpointsFile, input);
        if (!listed) {
            return std::nullopt;
        }
        // A file without printers is refused, since an empty list would look as if none had been
        // given and a LAN download would go on to $GLYPHON_ENDPOINT.
        if (listed->empty()) {
            std::cerr << "The endpoints "
                      << (endpointsFile == kStandardInputPath
                              ? std::string("on standard input list")
                              : "file \"" + endpointsFile + "\" lists")
                      << " no endpoint.\n";
            return std::nullopt;
        }
        entries.insert(entries.end(), listed->begin(), listed->end());
    }
    std::set<std::string> seen;
    std::map<std::string, std::string> names;  // name -> where first given
    for (const PrinterEntry& entry : entries) {
        const bool line = !entry.origin.empty();
        const std::string prefix = line ? entry.origin + ": " : std::string();
        // Covers both sources together, so an endpoint given by option and again in the file is
        // caught. The port is part of the comparison: one address with two ports counts as two
        // printers.
        if (!seen.insert(Canonical(entry.endpoint)).second) {
            std::cerr << prefix << (line ? "the" : "The") << " endpoint " << entry.endpoint
                      << " is given twice: each printer takes one download at a time.\n";
            return std::nullopt;
        }
        if (!entry.name.empty()) {
            // When the name is already there, emplace leaves the map unchanged, so `first` points
            // to the earlier line that the message quotes. Only lines of a list carry names, so
            // the origin is never empty here.
            const auto [first, inserted] = names.emplace(entry.name, entry.origin);
            if (!inserted) {
                std::cerr << prefix << "the name \"" << entry.name << "\" is given twice (first on "
                          << first->second << "): each printer needs a name of its own.\n";
                return std::nullopt;
            }
        }
    }
    return entries;
}

}  // namespace glyphon::cli
