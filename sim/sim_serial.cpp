// SPDX-License-Identifier: Apache-2.0
#include "sim/sim_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "sim/folder_store.h"
#include "sim/sim_output.h"
#include "sim/sim_printer.h"
#include "sim/sim_server.h"

namespace glyphon::sim {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kPollMs = 50;
constexpr int kReplyWriteLimitMs = 1000;
constexpr auto kSplitPause = std::chrono::milliseconds(30);
constexpr auto kOnceLinger = std::chrono::seconds(2);  // for the last reply to be read
constexpr int64_t kProgramBlockBytes = 65536;          // the program sends data in 64 KB blocks

uint32_t MsSince(SteadyClock::time_point since) {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count());
}

class SerialLine {
  public:
    explicit SerialLine(const SimOptions& options)
        : options_(options), printer_(WithSerialBlocks(options.printer)) {
        store_.Place(options.storeDir, "");
        printer_.SetSink(&store_);
    }
    ~SerialLine() {
        if (slaveFd_ >= 0) {
            close(slaveFd_);
        }
        if (masterFd_ >= 0) {
            close(masterFd_);
        }
    }
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    int Run() {
        if (!OpenPair()) {
            return 1;
        }
        printer_.ConnectionOpened();
        std::vector<uint8_t> buffer(64 * 1024);
        SimActions actions;
        auto lastByte = SteadyClock::now();
        auto cycleEndedAt = SteadyClock::time_point{};
        while (!SimStopRequested()) {
            if (options_.once && cycleEnded_) {
                if (cycleEndedAt == SteadyClock::time_point{}) {
                    cycleEndedAt = SteadyClock::now();
                } else if (SteadyClock::now() - cycleEndedAt > kOnceLinger) {
                    break;
                }
            }
            const std::size_t allowance = dead_ ? 0 : printer_.ReadAllowance();
            pollfd entry{masterFd_, static_cast<short>(allowance > 0 ? POLLIN : 0), 0};
            const int ready = poll(&entry, 1, kPollMs);
            if (ready < 0 && errno != EINTR) {
                std::cerr << "glyphon-printer-sim: poll: " << std::strerror(errno) << '\n';
                return 1;
            }
            if (ready <= 0 || (entry.revents & POLLIN) == 0) {
                // The line has no connection to lose: a hang-up of the far end only means
                // that no program has the port open right now.
                if (ready > 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
                }
                printer_.Quiet(MsSince(lastByte), actions);
                Perform(actions);
                continue;
            }
            const ssize_t n = read(masterFd_, buffer.data(), std::min(buffer.size(), allowance));
            if (n > 0) {
                lastByte = SteadyClock::now();
                printer_.Feed(buffer.data(), static_cast<std::size_t>(n), actions);
                Perform(actions);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
                std::cerr << "glyphon-printer-sim: read: " << std::strerror(errno) << '\n';
                return 1;
            }
        }
        Log("glyphon-printer-sim stopped");
        return 0;
    }

  private:
    static PrinterBehaviour WithSerialBlocks(PrinterBehaviour behaviour) {
        behaviour.blockTakenBytes = kProgramBlockBytes;
        return behaviour;
    }

    bool OpenPair() {
        masterFd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (masterFd_ < 0 || grantpt(masterFd_) != 0 || unlockpt(masterFd_) != 0) {
            std::cerr << "glyphon-printer-sim: no pseudo-terminal: " << std::strerror(errno)
                      << '\n';
            return false;
        }
        char name[128] = {};
        if (ptsname_r(masterFd_, name, sizeof name) != 0) {
            std::cerr << "glyphon-printer-sim: ptsname: " << std::strerror(errno) << '\n';
            return false;
        }
        // A new pair echoes and edits lines: make it raw before anyone opens the far end,
        // since settings made on this end later would overwrite the program's.
        termios line{};
        if (tcgetattr(masterFd_, &line) == 0) {
            cfmakeraw(&line);
            tcsetattr(masterFd_, TCSANOW, &line);
        }
        fcntl(masterFd_, F_SETFL, fcntl(masterFd_, F_GETFL) | O_NONBLOCK);
        // Holding the far end open keeps this end usable while no program has the port open
        // (otherwise every program's close would hang the line up).
        slaveFd_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slaveFd_ < 0) {
            std::cerr << "glyphon-printer-sim: " << name << ": " << std::strerror(errno) << '\n';
            return false;
        }
        Log(std::string("glyphon-printer-sim listening on ") + name);
        return true;
    }

    void Perform(SimActions& actions) {
        for (SimAction& action : actions) {
            switch (action.kind) {
                case SimAction::Kind::Log:
                    Log(action.text);
                    break;
                case SimAction::Kind::Reply:
                    if (!dead_) {
                        SendReply(action.status, action.type);
                    }
                    break;
                case SimAction::Kind::SavePayload:
                    break;  // never: the store takes the data as it arrives
                case SimAction::Kind::CloseConnection:
                    // A serial line has no connection to close: the printer drops off the
                    // line, taking and answering nothing more, as one switched off would.
                    Log("off the line: taking and answering nothing more");
                    dead_ = true;
                    break;
                case SimAction::Kind::StopReading:
                    break;
                case SimAction::Kind::CycleEnded:
                    cycleEnded_ = true;
                    break;
            }
        }
        actions.clear();
    }

    bool WriteAll(const uint8_t* data, std::size_t length) {
        std::size_t sent = 0;
        while (sent < length) {
            const ssize_t n = write(masterFd_, data + sent, length - sent);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            }
            pollfd entry{masterFd_, POLLOUT, 0};
            if (poll(&entry, 1, kReplyWriteLimitMs) <= 0) {
                return false;
            }
        }
        return true;
    }

    void SendReply(int32_t status, char type) {
        const Bytes reply = ReplyBytes(options_, status, type);
        bool sent = true;
        if (options_.splitReplies) {
            const std::size_t first = reply.size() / 2;
            sent = WriteAll(reply.data(), first);
            std::this_thread::sleep_for(kSplitPause);
            sent = sent && WriteAll(reply.data() + first, reply.size() - first);
        } else {
            sent = WriteAll(reply.data(), reply.size());
        }
        if (!sent) {
            Log("reply not delivered");
        }
    }

    const SimOptions& options_;
    FolderStore store_;
    SimPrinter printer_;
    int masterFd_ = -1;
    int slaveFd_ = -1;
    bool cycleEnded_ = false;
    bool dead_ = false;
};

}  // namespace

int RunSimSerial(const SimOptions& options) {
    SerialLine line(options);
    return line.Run();
}

}  // namespace glyphon::sim
