// SPDX-License-Identifier: Apache-2.0
// The file information texts of File > Open and the progress text, for any size, time, unit
// and percentage a file system or a settings file may hand over.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/download_request.h"
#include "app/main_dialog_logic.h"
#include "memfile.h"
#include "types/size_text.h"

using namespace glyphon;

namespace {

// Feeds arbitrary integers to the size, progress and date texts and to the download check, and
// aborts when a result breaks its rule. The entry point draws its numbers first, passes the size
// and progress texts through MustNotBeNegative, then prepares a download from a small in-memory
// settings file.
void MustNotBeNegative(const std::string& text) {
    if (text.find('-') != std::string::npos) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // An exhausted provider returns the lowest value of the type, so an empty input tests the most
    // negative numbers.
    const auto bytes = input.ConsumeIntegral<int64_t>();
    const auto seconds = input.ConsumeIntegral<int64_t>();
    const auto unitKB = input.ConsumeIntegral<int32_t>();
    const auto percent = input.ConsumeIntegral<int32_t>();

    MustNotBeNegative(FormatSize(bytes));
    MustNotBeNegative(SendBlockText(bytes, unitKB));
    MustNotBeNegative(SendBlockTextForPrinter(bytes, unitKB));
    MustNotBeNegative(ProgressText(bytes, percent));
    MustNotBeNegative(FormatProgress(bytes, input.ConsumeIntegral<int64_t>()));
    const std::string date = FileDateText(seconds);
    if (date.size() > 40) {
        std::abort();
    }
    if (DownloadSizeKB(bytes) < 0 || PercentOf(bytes, percent) < 0) {
        std::abort();
    }
    static const uint8_t kIni[] = "[P]\nUnit=64\nHead=1\nTimeout=1000\n";
    AppSettings settings;
    // Subtracting 1 leaves out the literal's terminating NUL, which is not part of the file.
    settings.settingsPath = fuzz::MemFile(kIni, sizeof kIni - 1);
    settings.printerModel = "P";
    SessionPlan plan;
    const DownloadRefusal refusal = PrepareDownload(settings, bytes, plan);
    // The check runs one way: 0 bytes must give FileError, while a size within the limits may give
    // any outcome.
    if ((bytes <= 0 || bytes > kMaxDownloadFileBytes) && refusal != DownloadRefusal::FileError) {
        std::abort();
    }
    return 0;
}
