// SPDX-License-Identifier: Apache-2.0
#include "ui/win32/file_filter.h"

#include <vector>

#include "platform/win32_text.h"

namespace glyphon {

// Cuts the filter at each bar, then joins the parts in pairs, stopping at an empty or unpaired
// part. "Text|*.txt||" gives the parts "Text", "*.txt", "" and "", and so the result
// "Text\0*.txt\0\0"; an empty filter gives a single NUL.
std::wstring CommonDialogFilter(const std::string& filter) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = filter.find('|', start);
        parts.push_back(filter.substr(start, bar == std::string::npos ? bar : bar - start));
        if (bar == std::string::npos) {
            break;
        }
        start = bar + 1;
    }
    std::wstring result;
    // Pairs up to the first empty description (the "||" that ends the list).
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty() || parts[i + 1].empty()) {
            break;
        }
        result += Widen(parts[i]);
        result += L'\0';
        result += Widen(parts[i + 1]);
        result += L'\0';
    }
    result += L'\0';
    return result;
}

}  // namespace glyphon
