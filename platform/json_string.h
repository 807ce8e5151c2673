// SPDX-License-Identifier: Apache-2.0
// Text as a JSON string, for the command line's --json output and the history file's records.
#pragma once

#include <string>

namespace glyphon {

// `text` as a JSON string, quotes included: quotes, backslashes and control characters escaped,
// every other byte (UTF-8 included) as it is.
std::string JsonString(const std::string& text);

}  // namespace glyphon
