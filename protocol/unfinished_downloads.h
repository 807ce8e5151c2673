// SPDX-License-Identifier: Apache-2.0
// The serial and parallel ports whose printer may still wait for the rest of a download that was
// cut off in its data, for the rest of the program's run. Such a printer has no connection whose
// end would tell it to give up: it takes whatever comes next as more of the file, and answers no
// status request until it has the number of bytes it was promised.
#pragma once

#include <string>

namespace glyphon {

// What the next failure on such a port says about it.
inline constexpr const char* kPrinterMayStillWaitCause =
    "the printer did not answer the status request; it may still be waiting for the rest of an "
    "earlier download: switch it off and on";
// The same for a port that sends no status (parallel): only the second half holds.
inline constexpr const char* kPrinterMayStillWaitNoStatusCause =
    "the printer may still be waiting for the rest of an earlier download: switch it off and on";

// What a failure in the data itself says: the printer may wait for the rest of this file.
inline constexpr const char* kPrinterMayStillWaitForThisCause =
    "the printer may still wait for the rest of the file: switch it off and on";

// Kept per device name ("COM1" to "COM256", "LPT1" to "LPT9"); other names are never remembered.
// Any thread may call these.
void RememberUnfinishedDownload(const std::string& deviceName);
void ForgetUnfinishedDownload(const std::string& deviceName);
bool HasUnfinishedDownload(const std::string& deviceName);

}  // namespace glyphon
