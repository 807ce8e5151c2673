// SPDX-License-Identifier: Apache-2.0
// The string table: download result texts by identifier, and the text shown for a ResultCode.
#pragma once

#include <cstdint>
#include <string>

namespace glyphon {

// String resource identifiers.
inline constexpr int kStrCommandError = 1000;
inline constexpr int kStrCommunicationError = 1001;
inline constexpr int kStrFlashWriteError = 1002;
inline constexpr int kStrFormatError = 1003;
inline constexpr int kStrChecksumError = 1004;
inline constexpr int kStrHardError = 1006;
inline constexpr int kStrOpenError = 1007;
inline constexpr int kStrCompleted = 1008;
inline constexpr int kStrSendBlockTooBig = 1009;
inline constexpr int kStrTimeOut = 1010;
inline constexpr int kStrSystemError = 1011;
inline constexpr int kStrPrinterError = 1012;

// Text of string resource `id` (1000 to 1012), or "" for an unknown identifier.
std::string LoadResourceString(int id);

// The string identifier shown for a final result; 0 when nothing is shown (a cancelled end).
int MessageIdForResult(int32_t result, bool cancelled);

}  // namespace glyphon
