#include "cli/endpoint_list.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>

#include "cli/cli_support.h"
#include "platform/decimal.h"
#include "platform/file_io.h"

namespace glyphon::cli {
namespace {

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

// The whole file, read only when it is a regular file of at most kMaxEndpointsFileBytes: a
// device would never end and a FIFO without a writer would wait for ever.
std::optional<std::string> ReadBoundedFile(const std::string& path) {
    FileHandle file;
    int64_t size = 0;
    if (!OpenInputFile(path, file, size)) {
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
    char chunk[16 * 1024];
    while (static_cast<int64_t>(content.size()) <= kMaxEndpointsFileBytes) {
        const ssize_t got = ::read(file.fd(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            std::cerr << "Cannot read the endpoints file \"" << path
                      << "\": " << std::strerror(errno) << ".\n";
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        content.append(chunk, static_cast<std::size_t>(got));
    }
    if (size > kMaxEndpointsFileBytes ||
        static_cast<int64_t>(content.size()) > kMaxEndpointsFileBytes) {
        std::cerr << "The endpoints file \"" << path << "\" is larger than "
                  << kMaxEndpointsFileBytes / (1024 * 1024) << " MiB: not a list of printers.\n";
        return std::nullopt;
    }
    return content;
}

}  // namespace

std::optional<std::vector<std::string>> ReadEndpointsFile(const std::string& path) {
    const std::optional<std::string> content = ReadBoundedFile(path);
    if (!content) {
        return std::nullopt;
    }
    std::istringstream file(*content);
    std::vector<std::string> endpoints;
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        const std::string text = Trimmed(line.substr(0, line.find('#')));
        if (text.empty()) {
            continue;
        }
        if (!IsEndpointText(text)) {
            std::cerr << path << ":" << number << ": \"" << text
                      << "\" is not of the form A.B.C.D,PORT.\n";
            return std::nullopt;
        }
        endpoints.push_back(text);
    }
    return endpoints;
}

std::optional<std::vector<std::string>> CollectEndpoints(const std::vector<std::string>& given,
                                                         const std::string& endpointsFile) {
    std::vector<std::string> endpoints;
    for (const std::string& endpoint : given) {
        if (!IsEndpointText(endpoint)) {
            std::cerr << "The endpoint \"" << endpoint << "\" is not of the form A.B.C.D,PORT.\n";
            return std::nullopt;
        }
        endpoints.push_back(endpoint);
    }
    if (!endpointsFile.empty()) {
        std::optional<std::vector<std::string>> listed = ReadEndpointsFile(endpointsFile);
        if (!listed) {
            return std::nullopt;
        }
        if (listed->empty()) {
            std::cerr << "The endpoints file \"" << endpointsFile << "\" lists no endpoint.\n";
            return std::nullopt;
        }
        endpoints.insert(endpoints.end(), listed->begin(), listed->end());
    }
    std::set<std::string> seen;
    for (const std::string& endpoint : endpoints) {
        if (!seen.insert(Canonical(endpoint)).second) {
            std::cerr << "The endpoint " << endpoint
                      << " is given twice: each printer takes one download at a time.\n";
            return std::nullopt;
        }
    }
    return endpoints;
}

}  // namespace glyphon::cli
