// Small pieces of JSON for the commands' --json output: one object a line.
#pragma once

#include <string>

namespace glyphon::cli {

// `text` as a JSON string, quotes included.
std::string JsonString(const std::string& text);

}  // namespace glyphon::cli
