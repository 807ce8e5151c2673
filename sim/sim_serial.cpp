// SPDX-License-Identifier: Apache-2.0
#include "sim/sim_serial.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>

#include "port/timed_step.h"
#include "sim/folder_store.h"
#include "sim/sim_output.h"
#include "sim/sim_printer.h"
#include "sim/sim_server.h"

namespace glyphon::sim {

using namespace asio::experimental::awaitable_operators;
using std::chrono::milliseconds;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kReplyWriteLimit = milliseconds(1000);
constexpr auto kSplitPause = milliseconds(30);
constexpr auto kOnceLinger = std::chrono::seconds(2);  // for the last reply to be read
// A line that reports readable without giving a byte is looked at again after this pause.
constexpr auto kLookAgain = milliseconds(50);
constexpr int64_t kProgramBlockBytes = 65536;  // the program sends data in 64 KB blocks
constexpr std::size_t kReadChunk = 64 * 1024;

uint32_t MsSince(Clock::time_point since) {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<milliseconds>(Clock::now() - since).count());
}

// The moments at which quiet means something to the model (a data end, a dropped half command).
Clock::time_point QuietDeadline(Clock::time_point lastByte) {
    const auto quiet = Clock::now() - lastByte;
    for (const milliseconds limit :
         {milliseconds(SimPrinter::kDataQuietMs), milliseconds(SimPrinter::kCommandQuietMs)}) {
        if (quiet < limit) {
            return lastByte + limit;
        }
    }
    return Clock::time_point::max();
}

class SerialLine {
  public:
    SerialLine(asio::io_context& io, const SimOptions& options)
        : options_(options),
          printer_(WithSerialBlocks(options.printer)),
          line_(io),
          timer_(io),
          buffer_(kReadChunk) {
        store_.Place(options.storeDir, "");
        printer_.SetSink(&store_);
    }
    ~SerialLine() {
        if (slaveFd_ >= 0) {
            close(slaveFd_);
        }
    }
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // Makes the pair and prints the "listening" line; false (with a message on stderr) when it
    // cannot.
    bool OpenPair();

    // Serves the line until --once's end (0) or a failure of the line (1); a stop signal ends
    // the loop that runs it.
    asio::awaitable<int> Serve();

  private:
    enum class Woke { Readable, Time };

    static PrinterBehaviour WithSerialBlocks(PrinterBehaviour behaviour) {
        behaviour.blockTakenBytes = kProgramBlockBytes;
        return behaviour;
    }

    Clock::time_point NextDeadline(Clock::time_point cycleEndedAt) const;
    asio::awaitable<Woke> ReadableOrTime(bool reading, Clock::time_point deadline);
    asio::awaitable<bool> TakeBytes(std::size_t allowance);
    asio::awaitable<void> Perform(SimActions& actions);
    asio::awaitable<bool> WriteAll(const uint8_t* data, std::size_t length);
    asio::awaitable<void> SendReply(int32_t status, char type);

    const SimOptions& options_;
    FolderStore store_;
    SimPrinter printer_;
    asio::posix::stream_descriptor line_;  // this end of the pair
    asio::steady_timer timer_;
    std::vector<uint8_t> buffer_;
    int slaveFd_ = -1;
    Clock::time_point lastByte_;
    bool cycleEnded_ = false;
    bool dead_ = false;
};

bool SerialLine::OpenPair() {
    const int masterFd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (masterFd < 0) {
        std::cerr << "glyphon-printer-sim: no pseudo-terminal: " << std::strerror(errno) << '\n';
        return false;
    }
    line_.assign(masterFd);
    if (grantpt(masterFd) != 0 || unlockpt(masterFd) != 0) {
        std::cerr << "glyphon-printer-sim: no pseudo-terminal: " << std::strerror(errno) << '\n';
        return false;
    }
    char name[128] = {};
    if (ptsname_r(masterFd, name, sizeof name) != 0) {
        std::cerr << "glyphon-printer-sim: ptsname: " << std::strerror(errno) << '\n';
        return false;
    }
    // A new pair echoes and edits lines: make it raw before anyone opens the far end, since
    // settings made on this end later would overwrite the program's.
    termios settings{};
    if (tcgetattr(masterFd, &settings) == 0) {
        cfmakeraw(&settings);
        tcsetattr(masterFd, TCSANOW, &settings);
    }
    asio::error_code ignored;
    line_.non_blocking(true, ignored);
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

asio::awaitable<int> SerialLine::Serve() {
    printer_.ConnectionOpened();
    lastByte_ = Clock::now();
    auto cycleEndedAt = Clock::time_point{};
    while (true) {
        if (options_.once && cycleEnded_) {
            if (cycleEndedAt == Clock::time_point{}) {
                cycleEndedAt = Clock::now();
            } else if (Clock::now() - cycleEndedAt > kOnceLinger) {
                co_return 0;
            }
        }
        const std::size_t allowance = dead_ ? 0 : printer_.ReadAllowance();
        const Woke woke = co_await ReadableOrTime(allowance > 0, NextDeadline(cycleEndedAt));
        if (woke == Woke::Readable) {
            const bool lineOk = co_await TakeBytes(allowance);
            if (!lineOk) {
                co_return 1;
            }
            continue;
        }
        SimActions actions;
        printer_.Quiet(MsSince(lastByte_), actions);
        co_await Perform(actions);
    }
}

// The next moment that matters when no byte comes: a quiet limit of the model, or the end of
// --once's wait for the last reply to be read.
Clock::time_point SerialLine::NextDeadline(Clock::time_point cycleEndedAt) const {
    auto deadline = QuietDeadline(lastByte_);
    if (cycleEndedAt != Clock::time_point{}) {
        deadline = std::min(deadline, cycleEndedAt + kOnceLinger + milliseconds(1));
    }
    return deadline;
}

asio::awaitable<SerialLine::Woke> SerialLine::ReadableOrTime(bool reading,
                                                             Clock::time_point deadline) {
    timer_.expires_at(deadline);
    if (!reading) {
        const auto [error] = co_await timer_.async_wait(kUseTuple);
        static_cast<void>(error);
        co_return Woke::Time;
    }
    // Readiness, not a read: whichever side loses the race, no byte is taken and lost.
    const auto end =
        co_await (line_.async_wait(asio::posix::descriptor_base::wait_read, kUseTuple) ||
                  timer_.async_wait(kUseTuple));
    co_return end.index() == 0 ? Woke::Readable : Woke::Time;
}

// Reads what the line holds, up to `allowance`, into the model. False when the line failed.
asio::awaitable<bool> SerialLine::TakeBytes(std::size_t allowance) {
    asio::error_code error;
    const std::size_t n =
        line_.read_some(asio::buffer(buffer_.data(), std::min(buffer_.size(), allowance)), error);
    if (n > 0) {
        lastByte_ = Clock::now();
        SimActions actions;
        printer_.Feed(buffer_.data(), n, actions);
        co_await Perform(actions);
        co_return true;
    }
    if (error && error != asio::error::would_block && error != asio::error::try_again &&
        error != asio::error::interrupted && error != asio::error::eof && error.value() != EIO) {
        std::cerr << "glyphon-printer-sim: read: " << error.message() << '\n';
        co_return false;
    }
    // The line has no connection to lose: a hang-up of the far end only means that no program
    // has the port open right now. Look again a little later.
    timer_.expires_after(kLookAgain);
    const auto [ignored] = co_await timer_.async_wait(kUseTuple);
    static_cast<void>(ignored);
    SimActions actions;
    printer_.Quiet(MsSince(lastByte_), actions);
    co_await Perform(actions);
    co_return true;
}

asio::awaitable<void> SerialLine::Perform(SimActions& actions) {
    for (SimAction& action : actions) {
        switch (action.kind) {
            case SimAction::Kind::Log:
                Log(action.text);
                break;
            case SimAction::Kind::Reply:
                if (!dead_) {
                    co_await SendReply(action.status, action.type);
                }
                break;
            case SimAction::Kind::SavePayload:
                break;  // never: the store takes the data as it arrives
            case SimAction::Kind::CloseConnection:
                // A serial line has no connection to close: the printer drops off the line,
                // taking and answering nothing more, as one switched off would.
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

// Writes all of `data`; a line that takes nothing for kReplyWriteLimit gives the write up.
asio::awaitable<bool> SerialLine::WriteAll(const uint8_t* data, std::size_t length) {
    std::size_t sent = 0;
    while (sent < length) {
        asio::error_code error;
        sent += line_.write_some(asio::buffer(data + sent, length - sent), error);
        if (sent == length) {
            break;
        }
        if (error && error != asio::error::would_block && error != asio::error::try_again &&
            error != asio::error::interrupted) {
            co_return false;
        }
        timer_.expires_after(kReplyWriteLimit);
        const auto end =
            co_await (line_.async_wait(asio::posix::descriptor_base::wait_write, kUseTuple) ||
                      timer_.async_wait(kUseTuple));
        if (end.index() != 0) {
            co_return false;
        }
    }
    co_return true;
}

asio::awaitable<void> SerialLine::SendReply(int32_t status, char type) {
    const Bytes reply = ReplyBytes(options_, status, type);
    bool sent = true;
    if (options_.splitReplies) {
        const std::size_t first = reply.size() / 2;
        sent = co_await WriteAll(reply.data(), first);
        timer_.expires_after(kSplitPause);
        const auto [ignored] = co_await timer_.async_wait(kUseTuple);
        static_cast<void>(ignored);
        const bool rest = co_await WriteAll(reply.data() + first, reply.size() - first);
        sent = sent && rest;
    } else {
        sent = co_await WriteAll(reply.data(), reply.size());
    }
    if (!sent) {
        Log("reply not delivered");
    }
}

}  // namespace

int RunSimSerial(const SimOptions& options) {
    asio::io_context io(1);
    SerialLine line(io, options);
    if (!line.OpenPair()) {
        return 1;
    }
    int exitCode = 0;
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&io](const asio::error_code& error, int) {
        if (!error) {
            NoteStopRequested();
            io.stop();
        }
    });
    if (SimStopRequested()) {
        io.stop();
    }
    asio::co_spawn(io, line.Serve(), [&](const std::exception_ptr& error, int code) {
        if (error) {
            std::rethrow_exception(error);  // a fault of the simulator itself: end it loudly
        }
        exitCode = code;
        signals.cancel();
    });
    io.run();
    // As the network simulator does: a late second stop signal finds its own handler.
    signals.clear();
    InstallStopSignals();
    if (exitCode == 0) {
        Log("glyphon-printer-sim stopped");
    }
    return exitCode;
}

}  // namespace glyphon::sim
