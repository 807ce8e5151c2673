// SPDX-License-Identifier: Apache-2.0
// A download session on virtual time and fake ports, with the helpers its tests share.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "port/port_session.h"
#include "protocol/download_session.h"
#include "protocol/frames.h"
#include "protocol/unfinished_downloads.h"
#include "support/fake_port.h"
#include "support/session_probe.h"
#include "support/temp_dir.h"
#include "support/virtual_time.h"

namespace glyphon::test {

// Device names and the port settings text the owner passes with each.
struct Device {
    const char* name;
    const char* settings;
    PortKind kind;
};
inline void PrintTo(const Device& d, std::ostream* os) {
    *os << d.name;
}

inline constexpr Device kLan{"LAN", "127.0.0.1,9100", PortKind::Network};
inline constexpr Device kUsb{"USB", "ZEF", PortKind::Usb};
inline constexpr Device kCom{"COM1", "9600,N,8,1,0", PortKind::Serial};
inline constexpr Device kLpt{"LPT1", "", PortKind::Parallel};

inline constexpr int32_t kHead = 65536;
inline constexpr int32_t kTimeoutMs = 30000;

// A file of `size` bytes whose content shows any misplaced block.
inline std::string PatternBytes(int64_t size) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    for (int64_t i = 0; i < size; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

class SessionTest : public ::testing::Test {
  protected:
    SessionTest() {
        // The run's memory of printers cut off in the data starts empty for each test.
        for (const Device& device : {kCom, kLpt}) {
            ForgetUnfinishedDownload(device.name);
        }
        time.SetStepHook([this] { NotePercent(); });
        ports.SetWriteHook([this](const PortEvent&) { NotePercent(); });
    }

    ~SessionTest() override {
        if (session) {
            WaitForEnd();
        }
    }

    std::string MakeFile(int64_t size) {
        fileContent = PatternBytes(size);
        return dir.Write("fonts.zef", fileContent);
    }

    // The session's context is the test's; a session destroyed while it runs moves time on
    // until it has ended.
    SessionEnvironment Environment() {
        return {&time.Context(), &ports, kPortOpenLimitMs, [this] { time.Advance(1); }};
    }

    DownloadSession& NewSession() {
        session = std::make_unique<DownloadSession>(FrameCodes{}, Environment());
        watched = session.get();
        return *session;
    }

    // A session on `device` for a file of `size` bytes; the printer is set up beforehand.
    bool StartOn(const Device& device, int64_t size, int32_t timeoutMs = kTimeoutMs,
                 int32_t sizeKB = 128) {
        const std::string path = MakeFile(size);
        NewSession();
        return session->Start(path, PlanFor(device, size, sizeKB, timeoutMs));
    }

    // The plan the window would make for `device`, with the fixture's unit and block limit.
    SessionPlan PlanFor(const Device& device, int64_t fileBytes, int32_t sizeKB = 128,
                        int32_t timeoutMs = kTimeoutMs, int32_t head = kHead) const {
        SessionPlan plan;
        plan.target = ResolvePortTarget(device.name, device.settings, {});
        plan.fileBytes = fileBytes;
        plan.sizeKB = sizeKB;
        plan.head = head;
        plan.timeoutMs = timeoutMs;
        plan.unitKB = unitKB;
        plan.blockLimit = blockLimit;
        return plan;
    }

    // Runs a download of `size` bytes on `device` to its end, with a healthy printer unless
    // the test has set one up.
    int32_t Download(const Device& device, int64_t size, int32_t timeoutMs = kTimeoutMs) {
        if (!StartOn(device, size, timeoutMs)) {
            return session->reportedResult.load();
        }
        return WaitForEnd();
    }

    FakePrinter& Healthy(const Device& device, int64_t size) {
        FakePrinter& printer = ports.Printer(device.kind);
        MakeHealthy(printer, device.kind, size);
        return printer;
    }

    // Moves virtual time on until the session reports its end (ten virtual minutes at most).
    int32_t WaitForEnd() {
        DownloadSession* running = session.get();
        EXPECT_TRUE(time.RunUntil([running] { return running->reportedResult.load() != 0; }))
            << "the session did not end";
        endedAt = time.Now();
        return running->reportedResult.load();
    }

    // Sets cancelRequested once virtual time reaches `when`, and notes the percent then.
    void CancelAt(uint64_t when) {
        cancelTime = when;
        time.At(static_cast<int64_t>(when), [this] {
            DownloadSession* target = watched.load();
            percentAtCancel = target->percent.load();
            target->cancelRequested = 1;
        });
    }

    std::vector<int32_t> Percents() {
        std::lock_guard lock(percentMutex);
        std::vector<int32_t> seen = percents;
        if (session && (seen.empty() || seen.back() != session->percent.load())) {
            seen.push_back(session->percent.load());
        }
        return seen;
    }

    // The virtual time of the last port event: the session's last close.
    uint64_t EndTime() {
        const auto events = ports.Events();
        return events.empty() ? 0 : events.back().end;
    }

    TempDir dir;
    int32_t unitKB = 64;
    int32_t blockLimit = 24;
    VirtualTime time{/*skipIdle=*/true};  // fake ports wait on timers only
    FakePorts ports{time};
    std::string fileContent;
    std::unique_ptr<DownloadSession> session;
    // The session the time's and ports' hooks look at; a test that destroys the session
    // clears it first.
    std::atomic<DownloadSession*> watched{nullptr};
    std::atomic<int32_t> percentAtCancel{-1};
    uint64_t cancelTime = 0;
    int64_t endedAt = -1;  // the virtual time at which the session reported its end

  private:
    void NotePercent() {
        DownloadSession* target = watched.load();
        if (target == nullptr) {
            return;
        }
        const int32_t now = target->percent.load();
        std::lock_guard lock(percentMutex);
        if (now != 0 && (percents.empty() || percents.back() != now)) {
            percents.push_back(now);
        }
    }

    std::mutex percentMutex;
    std::vector<int32_t> percents;
};

}  // namespace glyphon::test
