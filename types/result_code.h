// SPDX-License-Identifier: Apache-2.0
// Outcomes of a download session or a download-file build: signed 32-bit codes.
#pragma once

#include <cstdint>

namespace glyphon {

using ResultCode = int32_t;

inline constexpr ResultCode kResultRunning = 0;
inline constexpr ResultCode kResultCommandError = 6;        // printer status 6
inline constexpr ResultCode kResultCommunicationError = 7;  // printer status 7
inline constexpr ResultCode kResultFlashWriteError = 50;    // printer status 50
inline constexpr ResultCode kResultFormatError = 51;        // printer status 51
inline constexpr ResultCode kResultCompleted = 56;          // also every cancelled end
inline constexpr ResultCode kResultChecksumError = 57;      // printer status 57
inline constexpr ResultCode kResultFontFileError = 100;     // builder only
inline constexpr ResultCode kResultNoStatus = 101;
inline constexpr ResultCode kResultTooManyBlocks = 102;
inline constexpr ResultCode kResultOpenFailed = 103;
inline constexpr ResultCode kResultSystemFailure = 104;  // file, memory, port or thread
inline constexpr ResultCode kResultPrinterError = 105;

}  // namespace glyphon
