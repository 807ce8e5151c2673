// SPDX-License-Identifier: Apache-2.0
// Text as a JSON string, for the command line's --json output and the history file's records.
#pragma once

#include <string>

namespace glyphon {

// `text` as a JSON string, quotes included: quotes, backslashes and control characters escaped,
// well-formed UTF-8 as it is, and every byte that is not part of it escaped as the code point of
// its value (\u00e9 for a Latin-1 0xE9), so that the result is valid JSON whatever the bytes.
std::string JsonString(const std::string& text);

}  // namespace glyphon
