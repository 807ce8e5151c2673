// SPDX-License-Identifier: Apache-2.0
// The history file: where it lies, its lines, appends from several writers at once, and
// folders or files that cannot be written, which never stop the caller.
#include "app/history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/printer_holdings.h"
#include "platform/sha256.h"
#include "protocol/frames.h"
#include "support/temp_dir.h"
#include "types/result_code.h"

namespace glyphon {
namespace {

using test::TempDir;

// Sets an environment variable for one scope; unset when `value` is nothing.
class ScopedEnv {
  public:
    // Remembers the value from before the change, so that the destructor can put it back.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // getenv returns a pointer into the environment, which setenv or unsetenv may make
        // invalid, so the text is copied into before_ first.
        if (const char* before = std::getenv(name)) {
            before_ = before;
        }
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    // A variable that was not set before is removed again, not left as an empty string: code that
    // reads the environment can tell the two apart.
    ~ScopedEnv() {
        if (before_) {
            setenv(name_, before_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive this object; the tests pass string
    // literals.
    const char* name_;
    // Nothing when the variable was not set, which is different from set but empty.
    std::optional<std::string> before_;
};

// A completed download with most fields filled in, which the tests copy and then change where a
// case needs it.
HistoryRecord SampleDownload() {
    HistoryRecord r;
    r.time = "2026-05-01T09:30:00Z";
    r.program = kProgramCli;
    r.action = kActionDownload;
    r.device = "LAN";
    r.address = "127.0.0.1,9100";
    r.model = "LX-200";
    // A quote, a backslash, a newline and a control byte: each must be escaped in a JSON string,
    // and a raw newline would also break the one-record-per-line form.
    r.fileName = "fonts \"new\"\\\n\x01.zef";
    r.size = 1572864;
    r.sha256 = std::string(64, 'a');
    r.result = kResultCompleted;
    r.resultText = "COMPLETED";
    r.allSent = true;
    r.seconds = 6.5;
    HistorySlot sans;
    sans.slot = 1;
    sans.fileName = "Sans.ttf";
    sans.path = "/home/op/fonts/Sans.ttf";
    sans.family = "Sans";
    sans.style = "Bold";
    sans.size = 757076;
    sans.sha256 = std::string(64, 'b');
    // The second slot sets just its number and a UTF-8 name, so the line must also carry a font
    // whose other fields keep their defaults.
    HistorySlot serif;
    serif.slot = 25;
    serif.fileName = "Caf\xC3\xA9.ttf";
    r.fonts = {sans, serif};
    return r;
}

// Only an absolute XDG_STATE_HOME is used, and its trailing slash is not doubled. A relative,
// empty or unset one falls back to .local/state under HOME, which is fixed here so that the result
// does not depend on who runs the test.
TEST(HistoryTest, TheFileLiesInTheStateFolder) {
    const struct {
        std::optional<std::string> state;
        const char* expected;
    } cases[] = {
        {std::string("/var/state/"), "/var/state/glyphon/history.jsonl"},
        {std::string("relative/state"), "/home/op/.local/state/glyphon/history.jsonl"},
        {std::string(""), "/home/op/.local/state/glyphon/history.jsonl"},
        {std::nullopt, "/home/op/.local/state/glyphon/history.jsonl"},
    };
    ScopedEnv home("HOME", std::string("/home/op"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state.value_or("(unset)"));
        // Made anew on each turn, so the variable is restored before the next case sets it.
        ScopedEnv state("XDG_STATE_HOME", c.state);
        EXPECT_EQ(HistoryFilePath(), c.expected);
    }
}

// Compares lines instead of records: a record is written, parsed and written again, and both texts
// must match. The three actions fill different fields, so each takes its own way through the
// writer and the parser.
TEST(HistoryTest, ALineReadsBackAsTheRecordItWasMadeFrom) {
    HistoryRecord allocation = SampleDownload();
    allocation.action = kActionAllocation;
    allocation.command = "XF;05,10,02";
    allocation.device = "COM1";
    allocation.address = "/dev/ttyUSB0";
    allocation.printerName = "Line 3";
    allocation.erased = true;
    allocation.result = kResultSystemFailure;
    allocation.resultText = "HARD ERROR";
    allocation.cause = "the command could not be sent: no progress for 1 s";
    allocation.fonts.clear();
    HistoryRecord build = SampleDownload();
    build.action = kActionBuild;
    build.device.clear();
    build.address.clear();
    build.filePath = "/home/op/ZEFTTFONT/ttffile.zef";
    for (const HistoryRecord& original : {SampleDownload(), allocation, build}) {
        SCOPED_TRACE(original.action);
        const std::string line = HistoryJsonLine(original);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        const std::optional<HistoryRecord> back = ParseHistoryLine(line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(HistoryJsonLine(*back), line);
    }
    // The allocation still has the sample's fileName. Its fonts were cleared because their names
    // are written under the same "file" key, which would make this search succeed.
    EXPECT_EQ(HistoryJsonLine(allocation).find("\"file\""), std::string::npos);
    // A name that is not UTF-8 is escaped: the line stays valid JSON (and valid UTF-8).
    HistoryRecord latin1 = SampleDownload();
    // The byte E9 alone is é in Latin-1 but not valid UTF-8. It is written as the escape for code
    // point E9 and read back as the two UTF-8 bytes of é, so the name does not return byte for
    // byte.
    latin1.fonts.at(1).fileName = "Caf\xE9.ttf";
    const std::string line = HistoryJsonLine(latin1);
    EXPECT_NE(line.find(R"("file":"Caf\u00e9.ttf")"), std::string::npos) << line;
    EXPECT_EQ(line.find('\xE9'), std::string::npos);
    EXPECT_EQ(ParseHistoryLine(line)->fonts.at(1).fileName, "Caf\u00e9.ttf");
    // An empty printer name or cause is written as null; the key stays in the line.
    EXPECT_NE(HistoryJsonLine(SampleDownload()).find("\"printer\":null"), std::string::npos);
    EXPECT_NE(HistoryJsonLine(SampleDownload()).find("\"cause\":null"), std::string::npos);
    EXPECT_EQ(ParseHistoryLine(HistoryJsonLine(allocation))->cause, allocation.cause);
}

TEST(HistoryTest, LinesThatAreNoRecordAreRefused) {
    // The cut and the lengthened line come from one that parses, so half a line, as a broken write
    // would leave, and a single extra character are each reason enough to refuse it.
    const std::string good = HistoryJsonLine(SampleDownload());
    for (const std::string& line :
         {std::string(), std::string("{}"), std::string("not json"),
          good.substr(0, good.size() / 2), good + "x",
          std::string(R"({"time":"t","program":"p","action":"a","device":"d",)"
                      R"("model":"m","text":"t"})"),  // no result
          std::string(R"({"time":1,"program":"p","action":"a","device":"d","model":"m",)"
                      R"("text":"t","result":56})")}) {  // a time that is no text
        SCOPED_TRACE(line);
        EXPECT_FALSE(ParseHistoryLine(line));
    }
}

// None of the three folders below the temporary one exists yet, so the first append has to make
// the whole chain; the later ones find it there.
TEST(HistoryTest, AppendCreatesPrivateFoldersAndAddsOneLineEach) {
    TempDir dir;
    const std::string path = dir.File("state/deep/glyphon/history.jsonl");
    for (int i = 0; i < 3; ++i) {
        HistoryRecord record = SampleDownload();
        // An empty time asks AppendHistory to fill in the current one. The result serves as a
        // serial number, so that the order of the lines can be checked below.
        record.time.clear();
        record.result = i;
        const HistoryAppendOutcome outcome = AppendHistory(record, path);
        ASSERT_TRUE(outcome.written) << outcome.error;
    }
    struct stat status {};
    ASSERT_EQ(stat(dir.File("state/deep/glyphon").c_str(), &status), 0);
    // The mask drops the file type bits that st_mode also holds. Folders must be open to their
    // owner alone, including the outer ones made on the way.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(dir.File("state").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    std::string error;
    const std::vector<std::string> lines = ReadHistoryLines(path, error);
    ASSERT_EQ(lines.size(), 3u) << error;
    for (int i = 0; i < 3; ++i) {
        const std::optional<HistoryRecord> record =
            ParseHistoryLine(lines[static_cast<std::size_t>(i)]);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->result, i);                         // newest last
        EXPECT_EQ(record->time.size(), 20u) << record->time;  // filled in: YYYY-MM-DDTHH:MM:SSZ
        EXPECT_EQ(record->time.back(), 'Z');
    }
}

// Uses processes, not threads, since a lock held in the memory of one process could not keep the
// others out. Four writers with 150 records each must leave exactly 600 lines that parse.
TEST(HistoryTest, WritersInSeveralProcessesNeverMixTheirLines) {
    TempDir dir;
    const std::string path = dir.File("glyphon/history.jsonl");
    constexpr int kWriters = 4;
    constexpr int kEach = 150;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            HistoryRecord record = SampleDownload();
            // Each writer repeats a letter of its own, 'a' to 'd', so a piece of another writer's
            // line inside a name shows up as a wrong letter.
            record.fileName = std::string(3000, static_cast<char>('a' + w));  // long lines
            bool all = true;
            for (int i = 0; i < kEach; ++i) {
                record.result = i;
                // The append stands before the &&, so it still runs after an earlier one has
                // failed.
                all = AppendHistory(record, path).written && all;
            }
            // _exit skips destructors and exit handlers: the child must not clean up what it
            // shares with the parent or go on into the other tests.
            _exit(all ? 0 : 1);
        }
        children.push_back(pid);
    }
    // All children must have ended before the file is read, or lines could still be missing.
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string error;
    const std::vector<std::string> lines = ReadHistoryLines(path, error);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kWriters * kEach)) << error;
    for (const std::string& line : lines) {
        const std::optional<HistoryRecord> record = ParseHistoryLine(line);
        ASSERT_TRUE(record) << line.substr(0, 80);
        EXPECT_EQ(record->fileName, std::string(3000, record->fileName[0]));
    }
}

// Opening a FIFO for writing normally waits until someone reads it, and nobody does here, so the
// test would hang if the append opened it that way.
TEST(HistoryTest, AFolderOrFileThatCannotBeWrittenIsReportedOnceAndNothingWaits) {
    TempDir dir;
    const std::string file = dir.Write("plain", "x");
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Root writes anywhere: a folder that is a regular file, or a FIFO in the file's place,
    // stop it all the same.
    const std::string paths[] = {file + "/glyphon/history.jsonl", fifo};
    // Carries the report over from one path to the next: at most one first failure is allowed for
    // both together.
    bool anyFirst = false;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const HistoryAppendOutcome first = AppendHistory(SampleDownload(), path);
        EXPECT_FALSE(first.written);
        // The message must name what is in the way. The first path is cut back to the regular
        // file; where "/glyphon" is not found, substr keeps the whole path.
        EXPECT_NE(first.error.find(path.substr(0, path.find("/glyphon"))), std::string::npos)
            << first.error;
        const HistoryAppendOutcome second = AppendHistory(SampleDownload(), path);
        EXPECT_FALSE(second.written);
        EXPECT_FALSE(second.firstFailure);
        EXPECT_FALSE(anyFirst && first.firstFailure) << "reported twice";
        anyFirst = anyFirst || first.firstFailure;
    }
    std::string error;
    // A history that does not exist yet reads as empty, not as an error.
    EXPECT_TRUE(ReadHistoryLines(dir.File("missing.jsonl"), error).empty());
    EXPECT_TRUE(error.empty());
}

// A draft takes what is known of the download, and Finish adds the outcome and appends the line.
// The first draft gets the hash of the prepared bytes, the second none.
TEST(HistoryTest, ADraftFillsInTheOutcomeAndTheHashOfTheBytesSent) {
    TempDir dir;
    const std::string path = dir.File("h/history.jsonl");
    const std::string content(4096, 'z');
    const std::string file = dir.Write("fonts.zef", content);
    SessionPlan plan;
    plan.target = ResolvePortTarget("LAN", "127.0.0.1,9100", {});
    plan.fileBytes = 4096;
    plan.unitKB = 1;
    int32_t refusal = 0;
    auto prepared = ReadDownloadFile(FrameCodes{}, file, plan, refusal);
    ASSERT_TRUE(prepared);
    AppSettings settings;
    settings.printerModel = "LX-200";

    HistoryDraft done = HistoryDraft::Download(kProgramWindow, settings, plan, file, 4096,
                                               DownloadSha256(*prepared));
    ASSERT_TRUE(done.Finish(kResultCompleted, false, true, path).written);
    HistoryDraft cancelled = HistoryDraft::Download(kProgramWindow, settings, plan, file, 4096, {});
    // Cancelled, yet with the completed code: the flag decides the result text, so the code alone
    // does not tell the two records apart.
    ASSERT_TRUE(cancelled.Finish(kResultCompleted, true, false, path).written);

    std::string error;
    const std::vector<std::string> lines = ReadHistoryLines(path, error);
    ASSERT_EQ(lines.size(), 2u);
    const std::optional<HistoryRecord> first = ParseHistoryLine(lines[0]);
    const std::optional<HistoryRecord> second = ParseHistoryLine(lines[1]);
    ASSERT_TRUE(first && second);
    // Hashes the content directly, so the hash in the record must cover the file's own bytes and
    // nothing that is added for sending.
    EXPECT_EQ(first->sha256,
              Sha256Hex(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
    EXPECT_EQ(first->fileName, "fonts.zef");
    EXPECT_EQ(first->address, "127.0.0.1,9100");
    EXPECT_EQ(first->resultText, "COMPLETED");
    EXPECT_EQ(second->resultText, kCancelledResultText);
    EXPECT_TRUE(second->sha256.empty());
    EXPECT_FALSE(second->allSent);
}

// What a printer holds: the newest completed download after the newest allocation that went
// out; failed and cancelled downloads, and allocations that did not go out, change nothing.
TEST(HistoryTest, APrinterHoldsItsLastCompletedDownloadAfterItsLastErasure) {
    const auto download = [](const char* file, int32_t result, const char* text) {
        HistoryRecord r = SampleDownload();
        r.fileName = file;
        r.result = result;
        r.resultText = text;
        return r;
    };
    const auto allocation = [](bool erased) {
        HistoryRecord r;
        r.action = kActionAllocation;
        r.erased = erased;
        return r;
    };
    const HistoryRecord a = download("a.zef", kResultCompleted, "COMPLETED");
    const HistoryRecord b = download("b.zef", kResultCompleted, "COMPLETED");
    const HistoryRecord failed = download("c.zef", kResultSystemFailure, "HARD ERROR");
    // Has the same result code as a completed download and differs in its text, so HoldingsOf
    // cannot go by the code alone.
    const HistoryRecord cancelled = download("d.zef", kResultCompleted, kCancelledResultText);
    const struct {
        std::vector<HistoryRecord> records;
        const char* holds;  // nullptr: no download
        bool erased;
    } cases[] = {
        {{}, nullptr, false},
        {{a}, "a.zef", false},
        {{a, b}, "b.zef", false},
        {{a, failed, cancelled}, "a.zef", false},
        {{a, allocation(true)}, nullptr, true},
        {{a, allocation(false)}, "a.zef", false},
        {{a, allocation(true), b}, "b.zef", true},
        {{a, allocation(true), failed}, nullptr, true},
    };
    // The two answers are separate: after a, an erasure and b, the printer holds b.zef and
    // erasedBy is still set. With a failed download in place of b it holds nothing, since a was
    // erased.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.records.size());
        const PrinterHoldings holdings = HoldingsOf(c.records);
        EXPECT_EQ(holdings.download.has_value(), c.holds != nullptr);
        if (c.holds != nullptr) {
            ASSERT_TRUE(holdings.download);
            EXPECT_EQ(holdings.download->fileName, c.holds);
        }
        EXPECT_EQ(holdings.erasedBy.has_value(), c.erased);
    }
}

}  // namespace
}  // namespace glyphon
