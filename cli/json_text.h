// SPDX-License-Identifier: Apache-2.0
// Small pieces of JSON for the commands' --json output: one object a line.
#pragma once

#include <string>

#include "platform/json_string.h"

namespace glyphon::cli {

// The start of a printer's object: {"device":"LAN","endpoint":"A.B.C.D,PORT" (null for the
// other devices),"name":"dock-3" (the printer's name, else its endpoint or device), without
// the closing brace.
std::string JsonPrinterStart(const std::string& deviceName, const std::string& endpoint,
                             const std::string& name);

}  // namespace glyphon::cli
