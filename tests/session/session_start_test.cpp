// Start: the block limit, the file read, the frames it builds and the threads it starts.
#include <ostream>
#include <string>
#include <vector>

#include "app/result_code.h"
#include "session_fixture.h"

namespace glyphon::test {
namespace {

constexpr int64_t kBlock64K = 65536;

struct StartCase {
    const char* name;
    const char* ini;
    int32_t unitKB;
    int64_t fileSize;  // kNoFile: a path that does not exist; kFolder: a folder
    int32_t ended;     // 0: Start goes on and the download completes; else the reported code
};
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}
constexpr int64_t kNoFile = -1;
constexpr int64_t kFolder = -2;

class StartCheckTest : public SessionTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartCheckTest, RefusesOrStarts) {
    const StartCase& c = GetParam();
    app.settingsPath = dir.Write("Glyphon.ini", c.ini);
    app.unitKB = c.unitKB;
    std::string path;
    if (c.fileSize == kNoFile) {
        path = dir.File("missing.zef");
    } else if (c.fileSize == kFolder) {
        path = dir.path();
    } else {
        path = MakeFile(c.fileSize);
        Healthy(kLan, c.fileSize);
    }
    NewSession();
    const bool started = session->Start(path, kLan.name, kLan.settings, 128, kHead, kTimeoutMs);

    if (c.ended != 0) {
        EXPECT_FALSE(started);
        EXPECT_EQ(session->reportedResult.load(), c.ended);
        EXPECT_EQ(clock.ThreadStartsAsked(), 0);
        EXPECT_TRUE(ports.Events().empty());
        EXPECT_TRUE(session->dataFrame.empty());
        EXPECT_EQ(session->percent.load(), 0);
    } else {
        ASSERT_TRUE(started);
        EXPECT_EQ(WaitForEnd(), kResultCompleted);
        EXPECT_EQ(session->dataFrameLength, c.fileSize + 7);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Session, StartCheckTest,
    ::testing::Values(
        StartCase{"TwentyFourBlocksAndAPart", "[LX-200]\nWCB_0=24\n", 64, 25 * kBlock64K - 1, 0},
        StartCase{"TwentyFiveBlocks", "[LX-200]\nWCB_0=24\n", 64, 25 * kBlock64K,
                  kResultTooManyBlocks},
        StartCase{"NoLimitKeyMeansTwentyFour", "[LX-200]\nUnit=64\n", 64, 25 * kBlock64K,
                  kResultTooManyBlocks},
        StartCase{"NoLimitKeyAcceptsTwentyFour", "[LX-200]\nUnit=64\n", 64, 25 * kBlock64K - 1, 0},
        StartCase{"HigherLimit", "[LX-200]\nWCB_0=30\n", 64, 25 * kBlock64K, 0},
        StartCase{"BiggerUnit", "[LX-200]\nWCB_0=24\n", 128, 25 * kBlock64K, 0},
        StartCase{"ZeroLimit", "[LX-200]\nWCB_0=0\n", 64, kBlock64K, kResultTooManyBlocks},
        StartCase{"UnitZero", "[LX-200]\nWCB_0=24\n", 0, 1000, kResultSystemFailure},
        StartCase{"UnitNegative", "[LX-200]\nWCB_0=24\n", -64, 1000, kResultSystemFailure},
        StartCase{"FileMissing", "[LX-200]\nWCB_0=24\n", 64, kNoFile, kResultSystemFailure},
        StartCase{"PathIsAFolder", "[LX-200]\nWCB_0=24\n", 64, kFolder, kResultSystemFailure}),
    [](const auto& info) { return std::string(info.param.name); });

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
    ASSERT_TRUE(session->Start(path, kLan.name, kLan.settings, 256, kHead, kTimeoutMs));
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
    FakePorts codedPorts(clock, codes);
    MakeHealthy(codedPorts.Printer(PortKind::Network), PortKind::Network, 1000);
    const std::string path = MakeFile(1000);
    session = std::make_unique<DownloadSession>(
        codes, app, SessionEnvironment{&clock, &codedPorts, &clock.Threads()});
    ASSERT_TRUE(session->Start(path, kLan.name, kLan.settings, 65536, 0x01020304, kTimeoutMs));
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

TEST_F(SessionFramesTest, ASessionStartsOnce) {
    Healthy(kLan, 1000);
    ASSERT_TRUE(StartOn(kLan, 1000));
    ASSERT_EQ(WaitForEnd(), kResultCompleted);
    EXPECT_FALSE(
        session->Start(dir.File("fonts.zef"), kLan.name, kLan.settings, 128, kHead, kTimeoutMs));
    EXPECT_EQ(session->reportedResult.load(), kResultCompleted);
    EXPECT_EQ(ports.Count(PortEvent::Type::Open), 2);  // the first run's open and reopen only
}

// A thread that cannot be started ends the session with 104; a watcher that cannot start
// goes through the normal end, so the port is closed.
struct ThreadCase {
    const char* name;
    Device device;
    int failingStart;  // 1: the worker, 2: the first watcher, 3: the watcher after a reopen
    bool startReturns;
    bool dataSent;
};
void PrintTo(const ThreadCase& c, std::ostream* os) {
    *os << c.name;
}

class ThreadStartTest : public SessionTest, public ::testing::WithParamInterface<ThreadCase> {};

TEST_P(ThreadStartTest, EndsWithSystemFailure) {
    const ThreadCase& c = GetParam();
    Healthy(c.device, 1000);
    clock.FailThreadStart(c.failingStart);
    EXPECT_EQ(StartOn(c.device, 1000), c.startReturns);
    EXPECT_EQ(WaitForEnd(), kResultSystemFailure);
    EXPECT_EQ(ports.LiveDrivers(), 0);
    EXPECT_EQ(ports.Writes(SentFrame::DataBlock).size(), c.dataSent ? 1u : 0u);
    if (c.startReturns) {
        EXPECT_EQ(session->percent.load(), 100);
        EXPECT_GE(ports.Count(PortEvent::Type::Close), 1);
    } else {
        EXPECT_TRUE(ports.Events().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Session, ThreadStartTest,
    ::testing::Values(ThreadCase{"Worker", kLan, 1, false, false},
                      ThreadCase{"FirstWatcher", kLan, 2, true, false},
                      ThreadCase{"NetworkWatcherAfterReopen", kLan, 3, true, true},
                      ThreadCase{"UsbWatcherAfterReopen", kUsb, 3, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace glyphon::test
