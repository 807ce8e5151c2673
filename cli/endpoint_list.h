// The printers a command talks to over the network: endpoints given one by one on the command
// line and read from a file of endpoints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace glyphon::cli {

// A site's list is a few KB; past this a file is no list of printers and is not read.
inline constexpr int64_t kMaxEndpointsFileBytes = 1024 * 1024;

// Reads a file with one "A.B.C.D,PORT" a line. Blanks around an endpoint are ignored, and so
// are empty lines and everything from a '#' to the end of its line. Only a regular file of at
// most kMaxEndpointsFileBytes is read (a FIFO or a device is refused at once). On a line that
// is not an endpoint, or a file that cannot be read, prints the reason on stderr and returns
// nothing.
std::optional<std::vector<std::string>> ReadEndpointsFile(const std::string& path);

// The endpoints of --endpoint (in order) followed by those of the --endpoints file. Refuses,
// with a message on stderr, any that is not an endpoint and any given twice (two sessions on
// one printer would break each other's download).
std::optional<std::vector<std::string>> CollectEndpoints(const std::vector<std::string>& given,
                                                         const std::string& endpointsFile);

}  // namespace glyphon::cli
