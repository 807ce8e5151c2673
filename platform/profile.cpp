// SPDX-License-Identifier: Apache-2.0
#include "platform/profile.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <sstream>

#include "platform/decimal.h"
#include "platform/file_io.h"

namespace glyphon {
namespace {

// Settings files are small; anything past this is not a settings file and is not read.
constexpr int64_t kMaxProfileBytes = 4 * 1024 * 1024;

// Moves both ends inwards until they meet, so a text of blanks gives "". The casts matter because
// isspace is undefined for negative char values, which bytes from 0x80 up can be.
std::string Trim(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    return text.substr(begin, end - begin);
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Scans the file from the top and returns the first match, trimmed but with its quotes still on.
// "Key=" yields an empty string, which differs from nothing found: GetProfileText keeps it as the
// value, GetProfileInt takes the fallback.
std::optional<std::string> FindValue(const std::string& path, const std::string& section,
                                     const std::string& key) {
    FileHandle file;
    int64_t size = 0;
    if (!OpenInputFile(path, file, size)) {
        return std::nullopt;  // a FIFO or a device is no settings file either
    }
    // Read in chunks up to the limit: a settings file is a few KB, and filling a buffer of the
    // whole limit on every read would cost milliseconds each time.
    std::string content;
    char chunk[16 * 1024];
    while (static_cast<int64_t>(content.size()) < kMaxProfileBytes) {
        const int64_t room = kMaxProfileBytes - static_cast<int64_t>(content.size());
        const ssize_t got = ::read(file.fd(), chunk,
                                   static_cast<std::size_t>(std::min<int64_t>(room, sizeof chunk)));
        // A signal interrupted the read before any data came, so it is simply tried again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of file and a read error both end the loop, and whatever was read until then is
        // still searched.
        if (got <= 0) {
            break;
        }
        content.append(chunk, static_cast<std::size_t>(got));
    }
    // Without this a UTF-8 byte order mark would stand before the first line's '[' and its section
    // would not be recognized.
    if (content.rfind("\xEF\xBB\xBF", 0) == 0) {
        content.erase(0, 3);
    }

    const std::string wantSection = Trim(section);
    const std::string wantKey = Trim(key);
    bool inSection = false;
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        // Trimming also drops the '\r' that getline leaves on lines ending in CRLF.
        line = Trim(line);
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            // For "[Main] x" the bracket is at 5, so four characters from 1 on give "Main".
            // Without a closing bracket the rest of the line is the name.
            const std::string name =
                Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            // Set anew by each header, so a section that appears twice is searched in both places.
            inSection = EqualNoCase(name, wantSection);
            continue;
        }
        if (!inSection) {
            continue;
        }
        // The first '=' divides the line, so "A=b=c" has the key "A" and the value "b=c".
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        if (EqualNoCase(Trim(line.substr(0, eq)), wantKey)) {
            return Trim(line.substr(eq + 1));
        }
    }
    return std::nullopt;
}

}  // namespace

std::string GetProfileText(const std::string& path, const std::string& section,
                           const std::string& key, const std::string& fallback) {
    std::string value = FindValue(path, section, key).value_or(fallback);
    // The size test keeps a lone quote from counting as its own partner. Blanks inside the quotes
    // survive, since trimming came earlier. The fallback passes through the same unquoting and
    // cut.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    // Cut after the quotes are gone, so they do not count towards the limit.
    if (value.size() > kProfileTextMax) {
        value.resize(kProfileTextMax);
    }
    return value;
}

int32_t ParseProfileInt(const std::string& value) {
    const LeadingDecimal number = ReadLeadingDecimal(value, DecimalForm::BlanksAndSign);
    // Clamped to the 32-bit range: the magnitude is capped just past INT32_MAX, the sign decides.
    constexpr uint64_t kCap = static_cast<uint64_t>(INT32_MAX) + 1;
    // The cap is 2147483648, one more than INT32_MAX, so that "-2147483648" reaches INT32_MIN
    // exactly. The same magnitude without the sign is clamped to 2147483647 below.
    const uint64_t magnitude = number.beyond32Bits ? kCap : std::min(number.value, kCap);
    const int64_t signedValue =
        number.negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return static_cast<int32_t>(std::clamp<int64_t>(signedValue, INT32_MIN, INT32_MAX));
}

int32_t GetProfileInt(const std::string& path, const std::string& section, const std::string& key,
                      int32_t fallback) {
    const std::optional<std::string> value = FindValue(path, section, key);
    if (!value || value->empty()) {
        return fallback;  // an empty value counts as missing, as with the classic reads
    }
    std::string text = *value;
    // The cut comes before parsing here, so digits past the limit play no part in the number.
    if (text.size() > kProfileTextMax) {
        text.resize(kProfileTextMax);
    }
    return ParseProfileInt(text);
}

}  // namespace glyphon
