// SPDX-License-Identifier: Apache-2.0
// The download session against a printer whose every answer comes from the input: replies or
// raw bytes after any delay, failed opens, writes and reads, on any device kind, with a cancel
// at any moment. Runs on virtual time with the test suite's fake ports, so the protocol's waits
// take no time. Whatever happens, the session ends with one of its result codes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "memfile.h"
#include "protocol/download_session.h"
#include "protocol/session_plan.h"
#include "support/fake_port.h"
#include "support/virtual_time.h"
#include "types/result_code.h"

using namespace glyphon;
using namespace glyphon::test;

namespace {

// Longer than any session can take on virtual time: its longest waits (a time-out of every
// write the input lets fail that way, sixty reopens, the completion's limit) add up to minutes.
constexpr int64_t kSessionLimitMs = 3600000;

struct Device {
    const char* name;
    const char* settings;
    PortKind kind;
};
constexpr Device kDevices[] = {{"LAN", "127.0.0.1,9100", PortKind::Network},
                               {"USB", "ZEF", PortKind::Usb},
                               {"COM1", "9600,N,8,1,0", PortKind::Serial},
                               {"LPT1", "", PortKind::Parallel}};

std::vector<FakeReply> Replies(FuzzedDataProvider& input) {
    std::vector<FakeReply> replies;
    const int count = input.ConsumeIntegralInRange<int>(0, 3);
    for (int i = 0; i < count; ++i) {
        const auto afterMs = input.ConsumeIntegralInRange<uint32_t>(0, 40000);
        if (input.ConsumeBool()) {
            replies.push_back(Status(input.ConsumeIntegralInRange<int32_t>(0, 99), afterMs));
        } else {
            replies.push_back(
                {input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange(0, 40)), afterMs});
        }
    }
    return replies;
}

bool KnownResult(int32_t result) {
    for (const int32_t known :
         {kResultCommandError, kResultCommunicationError, kResultFlashWriteError,
          kResultFormatError, kResultCompleted, kResultChecksumError, kResultNoStatus,
          kResultTooManyBlocks, kResultOpenFailed, kResultSystemFailure, kResultPrinterError}) {
        if (result == known) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const Device& device = kDevices[input.ConsumeIntegralInRange<std::size_t>(0, 3)];
    const auto fileSize = input.ConsumeIntegralInRange<int64_t>(0, 200000);
    const int32_t timeoutMs = input.ConsumeIntegralInRange<int32_t>(0, 60000);
    const auto cancelAt = input.ConsumeIntegralInRange<uint64_t>(0, 200000);

    VirtualTime time;
    FakePorts ports(time);
    FakePrinter& printer = ports.Printer(device.kind);
    if (input.ConsumeBool()) {
        MakeHealthy(printer, device.kind, fileSize);
    } else {
        printer.dataLength = fileSize + kLpTailLength;
    }
    for (const SentFrame frame : {SentFrame::StatusRequest, SentFrame::Announce,
                                  SentFrame::DataHead, SentFrame::DataBlock}) {
        if (input.ConsumeBool()) {
            printer.AnswerNth(frame, input.ConsumeIntegralInRange<int>(1, 3), Replies(input));
        }
        if (input.ConsumeIntegralInRange<int>(0, 7) == 0) {
            printer.FailWrite(frame, input.ConsumeIntegralInRange<int>(1, 3),
                              input.ConsumeIntegralInRange<uint32_t>(0, 40000));
        }
        if (input.ConsumeIntegralInRange<int>(0, 7) == 0) {
            printer.TimeOutWrite(frame, input.ConsumeIntegralInRange<int>(1, 3));
        }
    }
    if (input.ConsumeBool()) {
        printer.AnswerLastBlock(Replies(input));
    }
    for (int i = input.ConsumeIntegralInRange<int>(0, 3); i > 0; --i) {
        printer.openResults.push_back(input.ConsumeBool());
    }
    printer.readsFail = input.ConsumeIntegralInRange<int>(0, 15) == 0;
    printer.blockWriteMs = input.ConsumeIntegralInRange<uint32_t>(0, 2000);
    for (int i = input.ConsumeIntegralInRange<int>(0, 3); i > 0; --i) {
        const auto when = input.ConsumeIntegralInRange<uint64_t>(0, 100000);
        ports.Deliver(device.kind, input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange(0, 40)),
                      when);
    }

    // The file: a pattern the length the input asked for (the in-memory file has a path).
    std::vector<uint8_t> content(static_cast<std::size_t>(fileSize));
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    const std::string filePath = fuzz::MemFile(content.data(), content.size());
    SessionPlan plan;
    plan.target.deviceName = device.name;
    plan.target.kind = device.kind;
    plan.target.settingsText = device.settings;
    plan.fileBytes = fileSize;
    plan.sizeKB = static_cast<int32_t>((fileSize + 1023) / 1024);
    plan.head = 65536;
    plan.timeoutMs = timeoutMs;
    plan.unitKB = 64;
    plan.blockLimit = 24;
    SessionEnvironment environment;
    environment.context = &time.Context();
    environment.drivers = &ports;
    environment.waitStep = [&time] { time.Advance(1); };
    auto session = std::make_unique<DownloadSession>(FrameCodes{}, environment);
    DownloadSession* watched = session.get();
    if (cancelAt < 150000) {
        time.At(static_cast<int64_t>(cancelAt), [watched] { watched->cancelRequested = 1; });
    }
    if (session->Start(filePath, plan) &&
        !time.RunUntil([&] { return session->reportedResult.load() != 0; }, kSessionLimitMs)) {
        std::fprintf(stderr, "the session did not end\n");
        std::abort();
    }
    if (!KnownResult(session->reportedResult.load())) {
        std::fprintf(stderr, "unknown result %d\n", session->reportedResult.load());
        std::abort();
    }
    session.reset();
    return 0;
}
