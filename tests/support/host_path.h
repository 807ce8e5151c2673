// SPDX-License-Identifier: Apache-2.0
// A path of this machine's own file system (its fonts, for instance) as the programs under test
// reach it: the Windows build runs under wine, which shows that file system as drive Z:.
#pragma once

#include <string>

namespace glyphon::test {

inline std::string HostPath(const std::string& path) {
#ifdef _WIN32
    return "Z:" + path;
#else
    return path;
#endif
}

}  // namespace glyphon::test
