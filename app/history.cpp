// SPDX-License-Identifier: Apache-2.0
#include "app/history.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>

#include "platform/file_io.h"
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
constexpr auto kLockPause = std::chrono::milliseconds(1);

std::atomic<bool> gFailureReported{false};

std::string JsonTextOrNull(const std::string& text) {
    return text.empty() ? std::string("null") : JsonString(text);
}

// A value of a flat JSON object: a string, a number, true, false or null.
struct JsonValue {
    enum class Kind { String, Number, Bool, Null } kind = Kind::Null;
    std::string text;
    double number = 0;
    bool flag = false;
};

class FlatObjectReader {
  public:
    explicit FlatObjectReader(const std::string& text) : s_(text) {}

    bool Read(std::map<std::string, JsonValue>& out) {
        Blank();
        if (!Take('{')) {
            return false;
        }
        Blank();
        if (Take('}')) {
            return End();
        }
        while (true) {
            Blank();
            std::string key;
            if (!String(key)) {
                return false;
            }
            Blank();
            if (!Take(':')) {
                return false;
            }
            Blank();
            JsonValue value;
            if (!Value(value)) {
                return false;
            }
            out[key] = std::move(value);
            Blank();
            if (Take('}')) {
                return End();
            }
            if (!Take(',')) {
                return false;
            }
        }
    }

  private:
    bool End() {
        Blank();
        return i_ == s_.size();
    }
    void Blank() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r')) {
            ++i_;
        }
    }
    bool Take(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool Word(const char* word) {
        const std::size_t n = std::strlen(word);
        if (s_.compare(i_, n, word) == 0) {
            i_ += n;
            return true;
        }
        return false;
    }
    bool Value(JsonValue& value) {
        if (i_ >= s_.size()) {
            return false;
        }
        if (s_[i_] == '"') {
            value.kind = JsonValue::Kind::String;
            return String(value.text);
        }
        if (Word("true")) {
            value.kind = JsonValue::Kind::Bool;
            value.flag = true;
            return true;
        }
        if (Word("false")) {
            value.kind = JsonValue::Kind::Bool;
            return true;
        }
        if (Word("null")) {
            value.kind = JsonValue::Kind::Null;
            return true;
        }
        const char* begin = s_.c_str() + i_;
        char* end = nullptr;
        value.number = std::strtod(begin, &end);
        if (end == begin || !std::isfinite(value.number)) {
            return false;
        }
        value.kind = JsonValue::Kind::Number;
        i_ += static_cast<std::size_t>(end - begin);
        return true;
    }
    bool String(std::string& out) {
        if (!Take('"')) {
            return false;
        }
        while (i_ < s_.size()) {
            const char c = s_[i_++];
            if (c == '"') {
                return true;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) {
                return false;
            }
            const char e = s_[i_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u': {
                    if (i_ + 4 > s_.size()) {
                        return false;
                    }
                    unsigned code = 0;
                    for (int k = 0; k < 4; ++k) {
                        const char h = s_[i_++];
                        code <<= 4;
                        if (h >= '0' && h <= '9') {
                            code |= static_cast<unsigned>(h - '0');
                        } else if (h >= 'a' && h <= 'f') {
                            code |= static_cast<unsigned>(h - 'a' + 10);
                        } else if (h >= 'A' && h <= 'F') {
                            code |= static_cast<unsigned>(h - 'A' + 10);
                        } else {
                            return false;
                        }
                    }
                    // Only the control characters that HistoryJsonLine escapes come back whole;
                    // anything else is kept as UTF-8 of its code unit.
                    if (code < 0x80) {
                        out += static_cast<char>(code);
                    } else if (code < 0x800) {
                        out += static_cast<char>(0xC0 | (code >> 6));
                        out += static_cast<char>(0x80 | (code & 0x3F));
                    } else {
                        out += static_cast<char>(0xE0 | (code >> 12));
                        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                        out += static_cast<char>(0x80 | (code & 0x3F));
                    }
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }

    const std::string& s_;
    std::size_t i_ = 0;
};

// Creates every missing folder of `folder` (ending with '/') with mode 0700.
bool CreateFolders(const std::string& folder, std::string& error) {
    for (std::size_t at = folder.find('/', 1); at != std::string::npos;
         at = folder.find('/', at + 1)) {
        const std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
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
    outcome.firstFailure = !gFailureReported.exchange(true);
    return outcome;
}

}  // namespace

std::string HistoryFilePath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (state != nullptr && state[0] == '/') {
        base = state;
    } else {
        base = HomeFolderPath() + "/.local/state";
    }
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    return base + "/glyphon/history.jsonl";
}

std::string UtcTimeText(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string HistoryJsonLine(const HistoryRecord& r) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
    const bool download = r.action == kActionDownload;
    std::string line =
        "{\"time\":" + JsonString(r.time) + ",\"program\":" + JsonString(r.program) +
        ",\"action\":" + JsonString(r.action) + ",\"printer\":" + JsonTextOrNull(r.printerName) +
        ",\"device\":" + JsonString(r.device) + ",\"address\":" + JsonTextOrNull(r.address) +
        ",\"model\":" + JsonString(r.model);
    if (download) {
        line += ",\"file\":" + JsonString(r.fileName) +
                ",\"size\":" + (r.size < 0 ? std::string("null") : std::to_string(r.size)) +
                ",\"sha256\":" + JsonTextOrNull(r.sha256);
    } else {
        line += ",\"command\":" + JsonString(r.command);
    }
    line += ",\"result\":" + std::to_string(r.result) + ",\"text\":" + JsonString(r.resultText) +
            ",\"cause\":" + JsonTextOrNull(r.cause) +
            ",\"allSent\":" + (r.allSent ? "true" : "false") + ",\"seconds\":" + seconds + "}";
    return line;
}

std::optional<HistoryRecord> ParseHistoryLine(const std::string& line) {
    std::map<std::string, JsonValue> values;
    if (!FlatObjectReader(line).Read(values)) {
        return std::nullopt;
    }
    const auto text = [&](const char* key) -> const std::string* {
        const auto it = values.find(key);
        return it != values.end() && it->second.kind == JsonValue::Kind::String ? &it->second.text
                                                                                : nullptr;
    };
    const auto number = [&](const char* key) -> std::optional<double> {
        const auto it = values.find(key);
        if (it != values.end() && it->second.kind == JsonValue::Kind::Number) {
            return it->second.number;
        }
        return std::nullopt;
    };
    // The fields every record has.
    for (const char* key : {"time", "program", "action", "device", "model", "text"}) {
        if (text(key) == nullptr) {
            return std::nullopt;
        }
    }
    if (!number("result")) {
        return std::nullopt;
    }
    HistoryRecord r;
    r.time = *text("time");
    r.program = *text("program");
    r.action = *text("action");
    r.device = *text("device");
    r.model = *text("model");
    r.resultText = *text("text");
    r.result = static_cast<int32_t>(*number("result"));
    for (const auto& [key, field] :
         {std::pair{"printer", &r.printerName}, std::pair{"address", &r.address},
          std::pair{"file", &r.fileName}, std::pair{"sha256", &r.sha256},
          std::pair{"command", &r.command}, std::pair{"cause", &r.cause}}) {
        if (const std::string* value = text(key)) {
            *field = *value;
        }
    }
    r.size = number("size") ? static_cast<int64_t>(*number("size")) : -1;
    r.seconds = number("seconds").value_or(0);
    const auto sent = values.find("allSent");
    r.allSent =
        sent != values.end() && sent->second.kind == JsonValue::Kind::Bool && sent->second.flag;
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
    if (record.time.empty()) {
        record.time = UtcTimeText(std::chrono::system_clock::now());
    }
    std::string error;
    if (!CreateFolders(FolderOf(path), error)) {
        return Failed(outcome, "cannot create " + error);
    }
    // Without blocking: a FIFO put in the file's place would hold the open for ever.
    FileHandle file(
        open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!file.IsOpen()) {
        return Failed(outcome, path + ": " + std::strerror(errno));
    }
    struct stat status {};
    if (fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return Failed(outcome, path + ": not a regular file");
    }
    for (int i = 0; i < kLockTries && flock(file.fd(), LOCK_EX | LOCK_NB) != 0; ++i) {
        std::this_thread::sleep_for(kLockPause);
    }
    const std::string line = HistoryJsonLine(record) + "\n";
    ssize_t n = -1;
    do {
        n = write(file.fd(), line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(line.size())) {
        const int cause = n < 0 ? errno : ENOSPC;
        if (n > 0) {
            // End the piece that went out, so the next record starts on a line of its own.
            [[maybe_unused]] const ssize_t end = write(file.fd(), "\n", 1);
        }
        return Failed(outcome, path + ": " + std::strerror(cause));
    }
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
        if (errno != ENOENT) {
            error = path + ": " + std::strerror(errno);
        }
        return lines;
    }
    std::string content;
    char buffer[65536];
    while (true) {
        const ssize_t n = read(file.fd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            return lines;
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t start = 0;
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
    return Sha256Hex(download.dataFrame.data() + kLpHeadLength,
                     static_cast<std::size_t>(download.fileBytes));
}

HistoryDraft HistoryDraft::Download(const char* program, const AppSettings& settings,
                                    const SessionPlan& plan, const std::string& filePath,
                                    int64_t fileBytes, const std::string& sha256) {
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
    record.resultText = message == 0 ? kCancelledResultText : LoadResourceString(message);
    record.allSent = allSent;
    record.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    return AppendHistory(record, path);
}

}  // namespace glyphon
