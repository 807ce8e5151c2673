// SPDX-License-Identifier: Apache-2.0
// Text crosses the Win32 API as UTF-16; inside the program it is UTF-8.
#pragma once

#include <string>

namespace glyphon {

std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

}  // namespace glyphon
