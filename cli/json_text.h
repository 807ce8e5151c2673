// Small pieces of JSON for the commands' --json output: one object a line.
#pragma once

#include <string>

namespace glyphon::cli {

// `text` as a JSON string, quotes included.
std::string JsonString(const std::string& text);

// The start of a printer's object: {"device":"LAN","endpoint":"A.B.C.D,PORT" (null for the
// other devices),"name":"dock-3" (the printer's name, else its endpoint or device), without
// the closing brace.
std::string JsonPrinterStart(const std::string& deviceName, const std::string& endpoint,
                             const std::string& name);

}  // namespace glyphon::cli
