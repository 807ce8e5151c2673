// SPDX-License-Identifier: Apache-2.0
// Made-up bytes with a download file's layout, for tests that send a file without building it.
#pragma once

#include <algorithm>
#include <string>

namespace glyphon::test {

// `content` with its first 100 bytes turned into an offset table that puts slot 01 at offset
// 100; whatever follows is that slot's data. The size stays as it was (at least 101 bytes).
inline std::string WithOffsetTable(std::string content) {
    if (content.size() < 101) {
        content.resize(101, 'x');
    }
    std::fill(content.begin(), content.begin() + 100, '\0');
    content[0] = 100;
    if (content[100] == '\0') {
        content[100] = 'x';
    }
    return content;
}

}  // namespace glyphon::test
