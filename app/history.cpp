// SPDX-License-Identifier: Apache-2.0
#include "app/history.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <system_error>
#include <thread>

#include "platform/append_file.h"
#include "platform/file_io.h"
#include "platform/json_object.h"
#include "platform/json_string.h"
#include "platform/paths.h"
#include "platform/sha256.h"
#include "protocol/frames.h"
#include "res/string_table.h"
#include "types/result_code.h"

namespace glyphon {
namespace {

// How long an append waits for another writer's lock before it writes without it (a single
// O_APPEND write of a line lands whole on a local file system even then).
constexpr int kLockTries = 20;
// Each failed try is followed by one pause, so 20 tries hold an append up for at least 20 ms
// before it goes on without the lock.
constexpr auto kLockPause = std::chrono::milliseconds(1);

// Nothing clears this flag, so it covers every history path and thread for the life of the
// process.
std::atomic<bool> gFailureReported{false};

// Empty text stands for an unknown value and is written as null, not as an empty string.
std::string JsonTextOrNull(const std::string& text) {
    return text.empty() ? std::string("null") : JsonString(text);
}

// Creates every missing folder of `folder` (ending with '/') with mode 0700.
bool CreateFolders(const std::string& folder, std::string& error) {
#ifdef _WIN32
    // "C:\Users\...\": the drive's own folder is there; each one below it is made.
    constexpr const char* kSeparators = "/\\";
    // For "C:\Users\x\" the search starts at index 3, just behind the first backslash, so "C:" is
    // never passed on as a folder to make.
    const std::size_t first = folder.size() > 3 && folder[1] == ':' ? 3 : 1;
#else
    constexpr const char* kSeparators = "/";
    const std::size_t first = 1;
#endif
    // Each separator found ends one parent: "/a/b/" gives "/a" and then "/a/b". Without the final
    // separator the last folder would not be made.
    for (std::size_t at = folder.find_first_of(kSeparators, first); at != std::string::npos;
         at = folder.find_first_of(kSeparators, at + 1)) {
        const std::string part = folder.substr(0, at);
#ifdef _WIN32
        const bool made = CreateFolder(part);  // the folder inherits the profile's access rights
#else
        const bool made = mkdir(part.c_str(), 0700) == 0;
#endif
        // A name that is already there is the normal case and passes. It could still be a file,
        // which is why the whole path is checked after the loop.
        if (!made && errno != EEXIST) {
            error = part + ": " + std::strerror(errno);
            return false;
        }
    }
    if (!FolderExists(folder)) {
        error = folder + ": " + std::strerror(ENOTDIR);
        return false;
    }
    return true;
}

HistoryAppendOutcome Failed(HistoryAppendOutcome outcome, std::string error) {
    outcome.written = false;
    outcome.error = std::move(error);
    // The exchange returns the old flag and sets it in one step, so only one of several threads
    // failing together gets firstFailure.
    outcome.firstFailure = !gFailureReported.exchange(true);
    return outcome;
}

}  // namespace

std::string HistoryFilePath() {
#ifdef _WIN32
    return LocalAppDataFolder() + "\\glyphon\\history.jsonl";
#endif
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (state != nullptr && state[0] == '/') {
        base = state;
    } else {
        base = HomeFolderPath() + "/.local/state";
    }
    // "/var/state//" becomes "/var/state"; the size test keeps a base of "/" from being emptied.
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    return base + "/glyphon/history.jsonl";
}

std::string UtcTimeText(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    // The reentrant call fills a local structure, so threads do not share the static buffer of
    // gmtime.
    gmtime_r(&seconds, &utc);
#endif
    // The text takes 20 characters and its terminator, so it fits with room to spare.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

namespace {

std::string JsonNumberText(double value, int decimals) {
    // to_chars: a decimal point whatever the locale (a window may run under one that writes
    // a comma, which would make a line no JSON reader accepts).
    char text[64];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    // A number too long for the buffer is written as 0, which keeps the line readable as JSON.
    return error == std::errc() ? std::string(text, end) : std::string("0");
}

std::string SizeOrNull(int64_t size) {
    // Zero is a real size and is written as such; only a negative one becomes null.
    return size < 0 ? std::string("null") : std::to_string(size);
}

std::string SlotsJson(const std::vector<HistorySlot>& slots) {
    std::string out = "[";
    for (const HistorySlot& slot : slots) {
        // Before the first slot the text is just "[", one character long, so the size test puts a
        // comma ahead of the later slots only. An empty list gives "[]".
        out += std::string(out.size() > 1 ? "," : "") + "{\"slot\":" + std::to_string(slot.slot) +
               ",\"file\":" + JsonTextOrNull(slot.fileName) +
               ",\"path\":" + JsonTextOrNull(slot.path) +
               ",\"family\":" + JsonTextOrNull(slot.family) +
               ",\"style\":" + JsonTextOrNull(slot.style) + ",\"size\":" + SizeOrNull(slot.size) +
               ",\"sha256\":" + JsonTextOrNull(slot.sha256) + "}";
    }
    return out + "]";
}

std::vector<HistorySlot> SlotsOf(const std::vector<JsonObject>& objects) {
    std::vector<HistorySlot> slots;
    for (const JsonObject& object : objects) {
        const double* number = JsonNumber(object, "slot");
        // An entry without a slot number is dropped on its own, and the rest of the list is still
        // read.
        if (number == nullptr) {
            continue;
        }
        HistorySlot slot;
        slot.slot = static_cast<int32_t>(*number);
        // The pairs hold pointers into the local slot, so it may be moved into the list only after
        // this loop.
        for (const auto& [key, field] :
             {std::pair{"file", &slot.fileName}, std::pair{"path", &slot.path},
              std::pair{"family", &slot.family}, std::pair{"style", &slot.style},
              std::pair{"sha256", &slot.sha256}}) {
            if (const std::string* value = JsonText(object, key)) {
                *field = *value;
            }
        }
        const double* size = JsonNumber(object, "size");
        // A missing size becomes -1, the mark for unknown, and not 0. Whole numbers up to 2 to the
        // power of 53 pass through a double unchanged.
        slot.size = size != nullptr ? static_cast<int64_t>(*size) : -1;
        slots.push_back(std::move(slot));
    }
    return slots;
}

}  // namespace

std::string HistoryJsonLine(const HistoryRecord& r) {
    // Time, program, action, device, model and text are written as strings even when empty,
    // because ParseHistoryLine rejects a line that lacks one of them. Other texts may be null.
    std::string line =
        "{\"time\":" + JsonString(r.time) + ",\"program\":" + JsonString(r.program) +
        ",\"action\":" + JsonString(r.action) + ",\"printer\":" + JsonTextOrNull(r.printerName) +
        ",\"device\":" + JsonString(r.device) + ",\"address\":" + JsonTextOrNull(r.address) +
        ",\"model\":" + JsonString(r.model);
    // Allocations carry a command in place of file details; every other action takes the file
    // branch.
    if (r.action == kActionAllocation) {
        line += ",\"command\":" + JsonString(r.command) +
                ",\"erased\":" + (r.erased ? "true" : "false");
    } else {
        line += ",\"file\":" + JsonString(r.fileName);
        // Only a build records the full path. For a download the key is left out, even if filePath
        // is filled in.
        if (r.action == kActionBuild) {
            line += ",\"path\":" + JsonTextOrNull(r.filePath);
        }
        line += ",\"size\":" + SizeOrNull(r.size) + ",\"sha256\":" + JsonTextOrNull(r.sha256) +
                ",\"slots\":" + SlotsJson(r.fonts);
    }
    // The time taken is rounded to milliseconds: 12.3456 is written as 12.346.
    line += ",\"result\":" + std::to_string(r.result) + ",\"text\":" + JsonString(r.resultText) +
            ",\"cause\":" + JsonTextOrNull(r.cause) +
            ",\"allSent\":" + (r.allSent ? "true" : "false") +
            ",\"seconds\":" + JsonNumberText(r.seconds, 3) + "}";
    return line;
}

std::optional<HistoryRecord> ParseHistoryLine(const std::string& line) {
    JsonObject values;
    // A line cut short by a failed write is not a complete object, so it gives no record and the
    // caller can go on to the next line.
    if (!ReadJsonObject(line, values)) {
        return std::nullopt;
    }
    // The fields every record has.
    for (const char* key : {"time", "program", "action", "device", "model", "text"}) {
        if (JsonText(values, key) == nullptr) {
            return std::nullopt;
        }
    }
    // With this check and the loop above passed, the dereferences that follow cannot meet a null
    // pointer.
    if (JsonNumber(values, "result") == nullptr) {
        return std::nullopt;
    }
    HistoryRecord r;
    r.time = *JsonText(values, "time");
    r.program = *JsonText(values, "program");
    r.action = *JsonText(values, "action");
    r.device = *JsonText(values, "device");
    r.model = *JsonText(values, "model");
    r.resultText = *JsonText(values, "text");
    r.result = static_cast<int32_t>(*JsonNumber(values, "result"));
    // These texts are optional: a key without a text value leaves its member empty, meaning
    // unknown.
    for (const auto& [key, field] :
         {std::pair{"printer", &r.printerName}, std::pair{"address", &r.address},
          std::pair{"file", &r.fileName}, std::pair{"path", &r.filePath},
          std::pair{"sha256", &r.sha256}, std::pair{"command", &r.command},
          std::pair{"cause", &r.cause}}) {
        if (const std::string* value = JsonText(values, key)) {
            *field = *value;
        }
    }
    const double* size = JsonNumber(values, "size");
    r.size = size != nullptr ? static_cast<int64_t>(*size) : -1;
    const double* seconds = JsonNumber(values, "seconds");
    r.seconds = seconds != nullptr ? *seconds : 0;
    r.allSent = JsonFlag(values, "allSent");
    r.erased = JsonFlag(values, "erased");
    // Allocation lines have no such key, so their list of fonts stays empty.
    if (const std::vector<JsonObject>* slots = JsonObjects(values, "slots")) {
        r.fonts = SlotsOf(*slots);
    }
    return r;
}

std::string PrinterTextOf(const HistoryRecord& record) {
    if (!record.printerName.empty()) {
        return record.printerName;
    }
    return record.address.empty() ? record.device : record.address;
}

HistoryAppendOutcome AppendHistory(HistoryRecord record, const std::string& path) {
    HistoryAppendOutcome outcome;
    // The record is a copy, so the caller's own does not receive this time.
    if (record.time.empty()) {
        record.time = UtcTimeText(std::chrono::system_clock::now());
    }
    std::string error;
    if (!CreateFolders(FolderOf(path), error)) {
        return Failed(outcome, "cannot create " + error);
    }
    // Without blocking: a FIFO put in the file's place would hold the open for ever.
    FileHandle file(OpenForAppending(path));
    if (!file.IsOpen()) {
        return Failed(outcome, path + ": " + std::strerror(errno));
    }
    struct stat status {};
    // The open descriptor is examined and not the path, so the check applies to the very file that
    // is written to.
    if (fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return Failed(outcome, path + ": not a regular file");
    }
    // Running out of tries is not an error: the write follows either way. No unlock call is made,
    // so the lock lasts until the file is closed.
    for (int i = 0; i < kLockTries && !TryLockFile(file.fd()); ++i) {
        std::this_thread::sleep_for(kLockPause);
    }
    // The line end is joined on beforehand so that it goes out in the same write as the record.
    const std::string line = HistoryJsonLine(record) + "\n";
    ssize_t n = -1;
    // Only a call interrupted before it wrote anything is repeated. The rest of a short write is
    // not sent, as it could land behind another writer's line.
    do {
        n = write(file.fd(), line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(line.size())) {
        // A short write sets no errno, so it is reported as a lack of space.
        const int cause = n < 0 ? errno : ENOSPC;
        if (n > 0) {
            // End the piece that went out, so the next record starts on a line of its own.
            [[maybe_unused]] const ssize_t end = write(file.fd(), "\n", 1);
        }
        return Failed(outcome, path + ": " + std::strerror(cause));
    }
    // Closing can bring up a write error that was held back until then, so the record counts as
    // written only after it succeeds.
    if (!file.Close()) {
        return Failed(outcome, path + ": " + std::strerror(errno));
    }
    outcome.written = true;
    return outcome;
}

std::vector<std::string> ReadHistoryLines(const std::string& path, std::string& error) {
    std::vector<std::string> lines;
    FileHandle file;
    int64_t size = 0;
    if (!OpenInputFile(path, file, size)) {
        // A history that does not exist yet is simply empty. errno has to be looked at before
        // another call can change it.
        if (errno != ENOENT) {
            error = path + ": " + std::strerror(errno);
        }
        return lines;
    }
    std::string content;
    char buffer[65536];
    while (true) {
        // Reading goes on to the end of the file and does not stop at the size found on opening,
        // so lines appended meanwhile are included.
        const ssize_t n = read(file.fd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Splitting starts only once everything has been read, so a failure here returns no
            // lines at all.
            error = path + ": " + std::strerror(errno);
            return lines;
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t start = 0;
    // "a\n\nb" gives "a" and "b": the empty line has end equal to start and is skipped, and the
    // last one runs to the end of the content.
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        if (end > start) {
            lines.push_back(content.substr(start, end - start));
        }
        start = end + 1;
    }
    return lines;
}

std::string PrinterAddressFor(const PortTarget& target) {
    // There is no default case, so a compiler can warn here when a new port kind is added.
    switch (target.kind) {
        case PortKind::Network:
        case PortKind::Usb:
            return target.settingsText;
        case PortKind::Serial:
        case PortKind::Parallel:
            return target.devicePath.value_or(std::string());
        case PortKind::None:
            break;
    }
    return {};
}

std::string DownloadSha256(const PreparedDownload& download) {
    // The digest starts behind the frame's head, so it matches one taken of the file itself. The
    // frame must hold at least kLpHeadLength plus fileBytes bytes.
    return Sha256Hex(download.dataFrame.data() + kLpHeadLength,
                     static_cast<std::size_t>(download.fileBytes));
}

HistoryDraft HistoryDraft::Download(const char* program, const AppSettings& settings,
                                    const SessionPlan& plan, const std::string& filePath,
                                    int64_t fileBytes, const std::string& sha256) {
    // Creating the draft also starts its clock, so it belongs at the beginning of the work.
    // Printer name and fonts keep their defaults here and can be set through the public record.
    HistoryDraft draft;
    draft.record.program = program;
    draft.record.action = kActionDownload;
    draft.record.device = plan.target.deviceName;
    draft.record.address = PrinterAddressFor(plan.target);
    draft.record.model = settings.printerModel;
    draft.record.fileName = FileNameOf(filePath);
    draft.record.size = fileBytes;
    draft.record.sha256 = sha256;
    return draft;
}

HistoryDraft HistoryDraft::Allocation(const char* program, const AppSettings& settings,
                                      const PortTarget& target, const std::string& commandText) {
    // The file members keep their defaults, since HistoryJsonLine writes none of them for this
    // action.
    HistoryDraft draft;
    draft.record.program = program;
    draft.record.action = kActionAllocation;
    draft.record.device = target.deviceName;
    draft.record.address = PrinterAddressFor(target);
    draft.record.model = settings.printerModel;
    draft.record.command = commandText;
    return draft;
}

HistoryAppendOutcome HistoryDraft::Finish(int32_t result, bool cancelled, bool allSent,
                                          const std::string& path) {
    record.result = result;
    const int message = MessageIdForResult(result, cancelled);
    // A message number of 0 means that there is no message to load, so the fixed cancelled text is
    // recorded instead.
    record.resultText = message == 0 ? kCancelledResultText : LoadResourceString(message);
    record.allSent = allSent;
    // An allocation command that went out has emptied the printer's font area.
    record.erased = record.action == kActionAllocation && allSent;
    // The steady clock keeps the duration right when the system time is changed. The record's time
    // is left for AppendHistory to fill in, so it marks the end of the work.
    record.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    return AppendHistory(record, path);
}

}  // namespace glyphon
