// SPDX-License-Identifier: Apache-2.0
// Start: the block limit, the file read, the frames it builds and the threads it starts.
#include <sys/stat.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "types/result_code.h"

namespace glyphon::test {
namespace {

constexpr int64_t kBlock64K = 65536;

struct StartCase {
    const char* name;
    int32_t blockLimit;  // "WCB_0"
    int32_t unitKB;
    int64_t fileSize;  // kNoFile: a path that does not exist; kFolder: a folder
    int32_t ended;     // 0: Start goes on and the download completes; else the reported code
};
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}
constexpr int64_t kNoFile = -1;
constexpr int64_t kFolder = -2;
constexpr int64_t kFifo = -3;

class StartCheckTest : public SessionTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartCheckTest, RefusesOrStarts) {
    const StartCase& c = GetParam();
    unitKB = c.unitKB;
    blockLimit = c.blockLimit;
    std::string path;
    if (c.fileSize == kNoFile) {
        path = dir.File("missing.zef");
    } else if (c.fileSize == kFolder) {
        path = dir.path();
    } else if (c.fileSize == kFifo) {
        path = dir.File("fifo.zef");
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);  // opened for reading, it would wait forever
    } else {
        path = MakeFile(c.fileSize);
        Healthy(kLan, c.fileSize);
    }
    NewSession();
    const bool started = session->Start(path, PlanFor(kLan, std::max<int64_t>(c.fileSize, 0)));

    if (c.ended != 0) {
        EXPECT_FALSE(started);
        EXPECT_EQ(session->reportedResult.load(), c.ended);
        EXPECT_TRUE(ports.Events().empty());
        EXPECT_TRUE(SessionProbe::DataFrame(*session).empty());
        EXPECT_EQ(session->percent.load(), 0);
    } else {
        ASSERT_TRUE(started);
        EXPECT_EQ(WaitForEnd(), kResultCompleted);
        EXPECT_EQ(SessionProbe::DataFrameLength(*session), c.fileSize + 7);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Session, StartCheckTest,
    ::testing::Values(StartCase{"TwentyFourBlocksAndAPart", 24, 64, 25 * kBlock64K - 1, 0},
                      StartCase{"TwentyFiveBlocks", 24, 64, 25 * kBlock64K, kResultTooManyBlocks},
                      StartCase{"NoLimitKeyMeansTwentyFour", kDefaultBlockLimit, 64, 25 * kBlock64K,
                                kResultTooManyBlocks},
                      StartCase{"NoLimitKeyAcceptsTwentyFour", kDefaultBlockLimit, 64,
                                25 * kBlock64K - 1, 0},
                      StartCase{"HigherLimit", 30, 64, 25 * kBlock64K, 0},
                      StartCase{"BiggerUnit", 24, 128, 25 * kBlock64K, 0},
                      StartCase{"ZeroLimit", 0, 64, kBlock64K, kResultTooManyBlocks},
                      StartCase{"UnitZero", 24, 0, 1000, kResultSystemFailure},
                      StartCase{"UnitNegative", 24, -64, 1000, kResultSystemFailure},
                      StartCase{"FileMissing", 24, 64, kNoFile, kResultSystemFailure},
                      StartCase{"PathIsAFolder", 24, 64, kFolder, kResultSystemFailure},
                      StartCase{"PathIsAFifo", 24, 64, kFifo, kResultSystemFailure}),
    [](const auto& info) { return std::string(info.param.name); });

// A download prepared for several sessions is still checked against each session's plan and
// frame codes, with the refusals a file read by the session itself would get.
TEST_F(SessionTest, PreparedDownloadIsCheckedAgainstEachPlan) {
    const int64_t size = 2 * kBlock64K;
    const std::string path = MakeFile(size);
    int32_t refusal = -1;
    const auto prepared = ReadDownloadFile(FrameCodes{}, path, PlanFor(kLan, size), refusal);
    ASSERT_NE(prepared, nullptr);
    ASSERT_EQ(prepared->dataFrame.size(), static_cast<std::size_t>(size) + 7);

    struct Case {
        const char* name;
        std::shared_ptr<const PreparedDownload> download;
        FrameCodes codes;
        int64_t plannedBytes;
        int32_t unit;
        int32_t limit;
        int32_t ended;
    };
    const FrameCodes other{2, 3, 4};
    std::vector<Case> cases{
        {"NoDownload", nullptr, FrameCodes{}, size, 64, 24, kResultSystemFailure},
        {"OtherFrameCodes", prepared, other, size, 64, 24, kResultSystemFailure},
        {"PlanForAnotherSize", prepared, FrameCodes{}, size + 1, 64, 24, kResultSystemFailure},
        {"UnitZero", prepared, FrameCodes{}, size, 0, 24, kResultSystemFailure},
        {"TooManyBlocks", prepared, FrameCodes{}, size, 64, 1, kResultTooManyBlocks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unitKB = c.unit;
        blockLimit = c.limit;
        DownloadSession refused(c.codes, Environment());
        EXPECT_FALSE(refused.Start(c.download, PlanFor(kLan, c.plannedBytes)));
        EXPECT_EQ(refused.reportedResult.load(), c.ended);
        EXPECT_TRUE(SessionProbe::DataFrame(refused).empty());
    }
    cases.clear();
    EXPECT_TRUE(ports.Events().empty());
    EXPECT_EQ(prepared.use_count(), 1);  // no refused session kept it

    // The same refusals come from preparing: the plan is checked before the file is read.
    unitKB = 64;
    blockLimit = 1;
    EXPECT_EQ(ReadDownloadFile(FrameCodes{}, path, PlanFor(kLan, size), refusal), nullptr);
    EXPECT_EQ(refusal, kResultTooManyBlocks);
    blockLimit = 24;
    EXPECT_EQ(ReadDownloadFile(FrameCodes{}, path, PlanFor(kLan, size - 1), refusal), nullptr);
    EXPECT_EQ(refusal, kResultSystemFailure);
    EXPECT_EQ(ReadDownloadFile(FrameCodes{}, dir.File("missing.zef"), PlanFor(kLan, size), refusal),
              nullptr);
    EXPECT_EQ(refusal, kResultSystemFailure);

    // A good one sends exactly what a session reading the file itself would.
    Healthy(kLan, size);
    NewSession();
    ASSERT_TRUE(session->Start(prepared, PlanFor(kLan, size)));
    ASSERT_EQ(WaitForEnd(), kResultCompleted);
    Bytes body;
    for (const auto& block : ports.Writes(SentFrame::DataBlock)) {
        body.insert(body.end(), block.bytes.begin(), block.bytes.end());
    }
    EXPECT_EQ(body, Bytes(prepared->dataFrame.begin() + 4, prepared->dataFrame.end()));
    const Bytes file(fileContent.begin(), fileContent.end());
    ASSERT_EQ(body.size(), file.size() + 3);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), body.begin()));
}

Bytes Hex(std::initializer_list<int> values) {
    Bytes bytes;
    for (int v : values) {
        bytes.push_back(static_cast<uint8_t>(v));
    }
    return bytes;
}

class SessionFramesTest : public SessionTest {};

// What goes over the wire in a good download: the status request, the announcement with the
// head and the size, and the data frame cut into blocks after its head.
TEST_F(SessionFramesTest, WireBytesOfAGoodDownload) {
    const int64_t size = 131072;
    Healthy(kLan, size);
    const std::string path = MakeFile(size);
    NewSession();
    ASSERT_TRUE(session->Start(path, PlanFor(kLan, size, 256)));
    ASSERT_EQ(WaitForEnd(), kResultCompleted);

    const auto requests = ports.Writes(SentFrame::StatusRequest);
    ASSERT_EQ(requests.size(), 2u);  // the check and the final query
    EXPECT_EQ(requests[0].bytes, Hex({0x7B, 0x57, 0x53, 0x7C, 0x7D}));
    EXPECT_EQ(requests[0].timeoutMs, 1000);

    const auto announce = ports.Writes(SentFrame::Announce);
    ASSERT_EQ(announce.size(), 1u);
    EXPECT_EQ(announce[0].bytes, Hex({0x7B, 0x4C, 0x44, 0x54, 0x3B, 0x00, 0x01, 0x00, 0x00, 0x2C,
                                      0x01, 0x00, 0x7C, 0x7D}));
    EXPECT_EQ(announce[0].timeoutMs, 1000);

    const auto head = ports.Writes(SentFrame::DataHead);
    ASSERT_EQ(head.size(), 1u);
    EXPECT_EQ(head[0].bytes, Hex({0x7B, 0x4C, 0x50, 0x3B}));
    EXPECT_EQ(head[0].timeoutMs, 1000);

    Bytes body;
    for (const auto& block : ports.Writes(SentFrame::DataBlock)) {
        EXPECT_EQ(block.timeoutMs, 30000);
        body.insert(body.end(), block.bytes.begin(), block.bytes.end());
    }
    Bytes expected(fileContent.begin(), fileContent.end());
    const uint8_t checksum = FrameChecksum(expected.data(), static_cast<int64_t>(expected.size()));
    expected.push_back(0x7C);
    expected.push_back(0x7D);
    expected.push_back(checksum);
    EXPECT_EQ(body, expected);
}

// The frame codes of the settings file frame every command; the size field keeps 16 bits.
TEST_F(SessionFramesTest, OtherFrameCodesAndAWideSize) {
    const FrameCodes codes{2, 3, 4};
    FakePorts codedPorts(time, codes);
    MakeHealthy(codedPorts.Printer(PortKind::Network), PortKind::Network, 1000);
    const std::string path = MakeFile(1000);
    session = std::make_unique<DownloadSession>(
        codes, SessionEnvironment{&time.Context(), &codedPorts, kPortOpenLimitMs, {}});
    ASSERT_TRUE(session->Start(path, PlanFor(kLan, 1000, 65536, kTimeoutMs, 0x01020304)));
    ASSERT_EQ(WaitForEnd(), kResultCompleted);

    EXPECT_EQ(codedPorts.Writes(SentFrame::StatusRequest).at(0).bytes,
              Hex({0x02, 0x57, 0x53, 0x03, 0x04}));
    EXPECT_EQ(
        codedPorts.Writes(SentFrame::Announce).at(0).bytes,
        Hex({0x02, 0x4C, 0x44, 0x54, 0x3B, 0x01, 0x02, 0x03, 0x04, 0x2C, 0x00, 0x00, 0x03, 0x04}));
    const auto blocks = codedPorts.Writes(SentFrame::DataBlock);
    ASSERT_EQ(blocks.size(), 1u);
    const Bytes& tail = blocks[0].bytes;
    ASSERT_EQ(tail.size(), 1003u);
    EXPECT_EQ(tail[1000], 0x03);
    EXPECT_EQ(tail[1001], 0x04);
    session.reset();  // before codedPorts goes
}

// A file that grew or shrank after its plan was made would be announced with the wrong size.
TEST_F(SessionFramesTest, RefusesAFileThatChangedSizeSinceThePlan) {
    for (const int64_t planned : {int64_t{999}, int64_t{1001}}) {
        const std::string path = MakeFile(1000);
        NewSession();
        EXPECT_FALSE(session->Start(path, PlanFor(kLan, planned))) << planned;
        EXPECT_EQ(session->reportedResult.load(), kResultSystemFailure);
        EXPECT_TRUE(ports.Events().empty());
    }
}

TEST_F(SessionFramesTest, ASessionStartsOnce) {
    Healthy(kLan, 1000);
    ASSERT_TRUE(StartOn(kLan, 1000));
    ASSERT_EQ(WaitForEnd(), kResultCompleted);
    EXPECT_FALSE(session->Start(dir.File("fonts.zef"), PlanFor(kLan, 1000)));
    EXPECT_EQ(session->reportedResult.load(), kResultCompleted);
    EXPECT_EQ(ports.Count(PortEvent::Type::Open), 2);  // the first run's open and reopen only
}

// A step that cannot be carried out at all (the port throws) ends the session with 104 through
// the normal end, so the port is closed and the owner hears of it.
struct ThrowCase {
    const char* name;
    Device device;
    SentFrame frame;
    int nth;
    bool dataSent;
};
void PrintTo(const ThrowCase& c, std::ostream* os) {
    *os << c.name;
}

class ThrowingStepTest : public SessionTest, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(ThrowingStepTest, EndsWithSystemFailure) {
    const ThrowCase& c = GetParam();
    Healthy(c.device, 1000).ThrowOnWrite(c.frame, c.nth);
    EXPECT_TRUE(StartOn(c.device, 1000));
    EXPECT_EQ(WaitForEnd(), kResultSystemFailure);
    EXPECT_EQ(ports.LiveDrivers(), 0);
    EXPECT_EQ(ports.Writes(SentFrame::DataBlock).size(), c.dataSent ? 1u : 0u);
    EXPECT_EQ(session->percent.load(), 100);
    EXPECT_GE(ports.Count(PortEvent::Type::Close), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Session, ThrowingStepTest,
    ::testing::Values(ThrowCase{"Announcement", kLan, SentFrame::Announce, 1, false},
                      ThrowCase{"DataBlock", kLan, SentFrame::DataBlock, 1, false},
                      ThrowCase{"NetworkQueryAfterReopen", kLan, SentFrame::StatusRequest, 2, true},
                      ThrowCase{"SerialBlock", kCom, SentFrame::DataBlock, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace glyphon::test
