// SPDX-License-Identifier: Apache-2.0
// Reads of an initialization file in the Windows format ("[Section]" lines and "Key=Value"
// lines). Every read opens the file anew: an edit takes effect at the next read.
//
// Rules, matching the classic private-profile reads where they are defined:
// - section and key names compare without regard to ASCII letter case, surrounding blanks
//   ignored; the first matching key wins; lines starting with ';' are comments;
// - a missing file, section or key gives the default; so does an empty integer value;
// - text values lose surrounding blanks and one pair of matching quotes, and are cut to
//   511 characters (bytes);
// - integer values: optional blanks, an optional sign and the leading decimal digits; a value
//   that does not start with a number reads as 0; a number beyond 32 bits is clamped to
//   INT32_MIN or INT32_MAX, so no setting can wrap round to a surprising value.
#pragma once

#include <cstdint>
#include <string>

#ifdef _WIN32
// windows.h names its own profile calls GetProfileInt... as macros, which would rename this
// header's functions in some files and not in others: it is taken in first, its macros undone.
#include <windows.h>
#undef GetProfileInt
#endif

namespace glyphon {

inline constexpr std::size_t kProfileTextMax = 511;

std::string GetProfileText(const std::string& path, const std::string& section,
                           const std::string& key, const std::string& fallback = "");

int32_t GetProfileInt(const std::string& path, const std::string& section, const std::string& key,
                      int32_t fallback);

// The integer rule above applied to one value text (exposed for the table tests).
int32_t ParseProfileInt(const std::string& value);

}  // namespace glyphon
