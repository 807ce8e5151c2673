// SPDX-License-Identifier: Apache-2.0
#include "sim/sim_printer.h"

#include <algorithm>

#include "protocol/frames.h"

namespace glyphon::sim {
namespace {

// Turns the bytes of a printer connection into a list of actions and touches no socket itself.
// Command bytes gather in pending_ until a whole frame matches. LP switches phase_ to Data, where
// file bytes flow to the sink while the last three wait in tail_ until the end is judged. An
// accepted download leaves the phase at Completed, and a WS then closes the cycle. Actions are
// queued in the order they must be carried out, and once stalled_ is set no byte is taken until a
// connection opens or closes.
constexpr int kAny = -1;  // a pattern byte that takes any value
// Counts the characters after "XF"; without a limit, a frame that never ends would keep
// MatchCommand asking for more.
constexpr std::size_t kLongestAllocationText = 40;
// Signed, so that received minus tail is simply negative while fewer bytes than the tail have
// come.
constexpr int64_t kTailBytes = kLpTailLength;  // end codes and checksum after the file

SimAction LogAction(std::string text) {
    SimAction action;
    action.kind = SimAction::Kind::Log;
    action.text = std::move(text);
    return action;
}

SimAction PlainAction(SimAction::Kind kind) {
    SimAction action;
    action.kind = kind;
    return action;
}

}  // namespace

// There is no default case, so a compiler can warn about a point added without a name.
const char* SilentPointName(SilentPoint point) {
    switch (point) {
        case SilentPoint::Ws:
            return "ws";
        case SilentPoint::Ldt:
            return "ldt";
        case SilentPoint::Data:
            return "data";
        case SilentPoint::Never:
            break;
    }
    return "never";
}

SimPrinter::SimPrinter(const PrinterBehaviour& behaviour) : behaviour_(behaviour) {
    // Block ends are found by dividing by the block size, so a unit of 0 must not get through.
    behaviour_.unitKB = std::max(behaviour_.unitKB, 1);
}

// silenced_ and announcedBytes_ are left alone as well as phase_: a printer gone silent stays
// silent, and an announced size outlives a reconnect.
void SimPrinter::ConnectionOpened() {
    pending_.clear();
    garbage_ = 0;
    stalled_ = false;
}

void SimPrinter::ConnectionClosed(SimActions& out) {
    garbage_ += pending_.size();
    pending_.clear();
    FlushGarbage(out);
    // After StopReading the phase is still Data, so that download is abandoned here; after a drop,
    // AbandonData has already run and no second line appears.
    if (phase_ == Phase::Data) {
        out.push_back(LogAction("connection ended during the data after " +
                                std::to_string(received_) + " bytes; download abandoned"));
        AbandonData();
    }
    stalled_ = false;
}

std::size_t SimPrinter::ReadAllowance() const {
    if (stalled_) {
        return 0;
    }
    if (phase_ == Phase::Data && behaviour_.stopReadingAfter >= 0) {
        // Stays above 0, because reaching the point either stalls the printer or ends the data.
        // With a point of 10000 and 9000 bytes received, 1000 may be read.
        return static_cast<std::size_t>(behaviour_.stopReadingAfter - received_);
    }
    return kUnlimited;
}

void SimPrinter::Feed(const uint8_t* bytes, std::size_t count, SimActions& out) {
    std::size_t used = 0;
    while (used < count && !stalled_) {
        if (phase_ == Phase::Data) {
            used += FeedData(bytes + used, count - used, out);
        } else {
            // LP may sit in the middle of this piece, so all that is left goes to FeedCommands,
            // which passes the bytes behind LP on as data.
            pending_.insert(pending_.end(), bytes + used, bytes + count);
            used = count;
            FeedCommands(out);
        }
    }
    FlushGarbage(out);
}

void SimPrinter::FeedCommands(SimActions& out) {
    std::size_t pos = 0;
    while (pos < pending_.size() && !stalled_) {
        if (phase_ == Phase::Data) {
            // If the data ends inside the buffer, the loop returns to matching commands, so a WS
            // right behind a download is found.
            pos += FeedData(pending_.data() + pos, pending_.size() - pos, out);
            continue;
        }
        if (pending_[pos] != behaviour_.codes.start) {
            const auto next = std::find(pending_.begin() + static_cast<std::ptrdiff_t>(pos),
                                        pending_.end(), behaviour_.codes.start);
            const auto skipped = static_cast<std::size_t>(next - pending_.begin()) - pos;
            garbage_ += skipped;
            pos += skipped;
            continue;
        }
        std::size_t length = 0;
        const Match match = MatchCommand(pos, length);
        if (match == Match::NeedMore) {
            // The half frame stays in pending_ until a later Feed completes it or Quiet drops it.
            break;
        }
        if (match == Match::No) {
            ++garbage_;  // a start code that begins no command: look again one byte on
            ++pos;
            continue;
        }
        FlushGarbage(out);
        // Points into pending_, so nothing may be added or erased there before the loop is over.
        const uint8_t* frame = pending_.data() + pos;
        pos += length;
        switch (match) {
            case Match::Ws:
                OnWs(out);
                break;
            case Match::Ldt:
                OnLdt(frame, out);
                break;
            case Match::Lp:
                OnLp(out);
                break;
            case Match::Xf:
                out.push_back(
                    LogAction("allocation command " +
                              std::string(reinterpret_cast<const char*>(frame) + 1, length - 3) +
                              " -> no reply"));
                break;
            case Match::No:
            case Match::NeedMore:
                break;
        }
    }
    if (stalled_) {
        pos = pending_.size();  // what lies past the point where reading stopped is not taken
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
}

// Compares the bytes at pos with each pattern as far as they go. A full match returns at once and
// sets length; a pattern that agrees so far only asks for more. LDT is matched by fixed length
// because its head and size bytes may equal the end codes. LP stops at the semicolon, since data
// follows directly.
SimPrinter::Match SimPrinter::MatchCommand(std::size_t pos, std::size_t& length) const {
    const FrameCodes& c = behaviour_.codes;
    const uint8_t* bytes = pending_.data() + pos;
    const std::size_t available = pending_.size() - pos;

    struct Pattern {
        Match match;
        std::vector<int> bytes;
    };
    const std::array<Pattern, 3> patterns{{
        {Match::Ws, {c.start, 'W', 'S', c.endCommand, c.endFrame}},
        {Match::Ldt,
         {c.start, 'L', 'D', 'T', ';', kAny, kAny, kAny, kAny, ',', kAny, kAny, c.endCommand,
          c.endFrame}},
        {Match::Lp, {c.start, 'L', 'P', ';'}},
    }};
    bool needMore = false;
    for (const Pattern& pattern : patterns) {
        const std::size_t compared = std::min(available, pattern.bytes.size());
        bool same = true;
        for (std::size_t i = 0; i < compared && same; ++i) {
            same = pattern.bytes[i] == kAny || pattern.bytes[i] == bytes[i];
        }
        if (!same) {
            continue;
        }
        if (available >= pattern.bytes.size()) {
            length = pattern.bytes.size();
            return pattern.match;
        }
        needMore = true;
    }

    // "XF" and its variants: printable text up to the end-of-command code.
    const bool xfSoFar = (available < 2 || bytes[1] == 'X') && (available < 3 || bytes[2] == 'F');
    if (xfSoFar) {
        for (std::size_t i = 3;; ++i) {
            if (i >= available) {
                return Match::NeedMore;
            }
            // At least one character must follow "XF". This test comes before the length limit, so
            // 40 characters with the end command at index 43 still match, while a 41st character
            // there does not.
            if (bytes[i] == c.endCommand && i > 3) {
                if (i + 1 >= available) {
                    return Match::NeedMore;
                }
                if (bytes[i + 1] != c.endFrame) {
                    break;
                }
                length = i + 2;
                return Match::Xf;
            }
            if (bytes[i] < 0x20 || bytes[i] > 0x7E || i - 3 >= kLongestAllocationText) {
                break;
            }
        }
    }
    return needMore ? Match::NeedMore : Match::No;
}

void SimPrinter::OnWs(SimActions& out) {
    if (phase_ == Phase::Completed) {
        Reply(behaviour_.finalStatus, "WS after the download", SilentPoint::Ws, out);
        phase_ = Phase::Commands;
        // Queued even if the reply was suppressed, so a silent printer still finishes its cycle.
        out.push_back(PlainAction(SimAction::Kind::CycleEnded));
        return;
    }
    Reply(behaviour_.wsStatus, "WS", SilentPoint::Ws, out);
}

void SimPrinter::OnLdt(const uint8_t* frame, SimActions& out) {
    // The pattern has fixed the offsets, and both numbers come high byte first: size bytes 0x01
    // 0x00 mean 256 KB, which makes announcedBytes_ 262144.
    const uint32_t head = (uint32_t{frame[5]} << 24) | (uint32_t{frame[6]} << 16) |
                          (uint32_t{frame[7]} << 8) | uint32_t{frame[8]};
    const uint32_t sizeKB = (uint32_t{frame[10]} << 8) | uint32_t{frame[11]};
    announcedBytes_ = int64_t{sizeKB} * 1024;  // 0: the size did not fit in 16 bits
    // An LDT cancels a final status query still owed: the next WS gets wsStatus and ends no cycle.
    phase_ = Phase::Commands;
    Reply(behaviour_.ldtStatus,
          "LDT head " + std::to_string(head) + ", size " + std::to_string(sizeKB) + " KB",
          SilentPoint::Ldt, out);
}

void SimPrinter::OnLp(SimActions& out) {
    phase_ = Phase::Data;
    received_ = 0;
    dataSum_ = 0;
    // The number it will have if accepted; a refused download leaves downloads_ unchanged, so the
    // next one gets the same number.
    sink_->Begin(downloads_ + 1);
    dataQuietLogged_ = false;
    out.push_back(LogAction("LP data begins"));
    // A drop or stop point of 0 must act here, since FeedData considers only points beyond
    // received_.
    CheckDataPoint(out);
}

// Cuts the piece at the nearest point of interest, because CheckDataPoint compares for equality
// and would miss a point that was jumped over. With 1 KB blocks the first block end is at 1027
// bytes, the next at 2051. Each candidate lies beyond received_, so a non-empty piece always makes
// progress.
std::size_t SimPrinter::FeedData(const uint8_t* bytes, std::size_t count, SimActions& out) {
    const int64_t received = received_;
    const int64_t block = int64_t{behaviour_.unitKB} * 1024;
    // The next size at which the data may end or a fault option acts.
    int64_t next = received < kTailBytes + block
                       ? kTailBytes + block
                       : kTailBytes + block * ((received - kTailBytes) / block + 1);
    if (kTailBytes + DataLimit() > received) {
        next = std::min(next, kTailBytes + DataLimit());
    }
    for (const int64_t point : {behaviour_.dropAfter, behaviour_.stopReadingAfter}) {
        if (point > received) {
            next = std::min(next, point);
        }
    }
    if (behaviour_.blockTakenBytes > 0) {
        next = std::min(next,
                        behaviour_.blockTakenBytes * (received / behaviour_.blockTakenBytes + 1));
    }
    const auto take =
        static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(count), next - received));
    // Summed in a local, which the compiler keeps in registers and vectorises; a member would
    // be stored back after every byte.
    uint32_t sum = 0;
    for (std::size_t i = 0; i < take; ++i) {
        sum += bytes[i];
    }
    // May wrap around: 2^32 is a multiple of 256, so the low byte the checksum needs stays right.
    dataSum_ += sum;
    TakeData(bytes, take);
    dataQuietLogged_ = false;
    if (received_ == next) {
        CheckDataPoint(out);
    }
    return take;
}

void SimPrinter::TakeData(const uint8_t* bytes, std::size_t count) {
    constexpr auto kTail = static_cast<std::size_t>(kTailBytes);
    // Must be worked out before received_ grows, as it tells how much of tail_ is filled.
    const auto held = static_cast<std::size_t>(std::min<int64_t>(received_, kTailBytes));
    received_ += static_cast<int64_t>(count);
    if (count >= kTail) {
        // What was held and all but the last bytes of this piece are file bytes.
        sink_->Append(tail_.data(), held);
        sink_->Append(bytes, count - kTail);
        std::copy(bytes + count - kTail, bytes + count, tail_.begin());
        return;
    }
    // A piece shorter than the tail: the oldest held bytes move on, the piece joins the tail.
    const std::size_t kept = std::min(kTail - count, held);
    sink_->Append(tail_.data(), held - kept);
    std::copy(tail_.begin() + static_cast<std::ptrdiff_t>(held - kept),
              tail_.begin() + static_cast<std::ptrdiff_t>(held), tail_.begin());
    std::copy(bytes, bytes + count, tail_.begin() + static_cast<std::ptrdiff_t>(kept));
}

// Clears received_, so callers put the byte count into their text first.
void SimPrinter::AbandonData() {
    sink_->Discard();
    received_ = 0;
    phase_ = Phase::Commands;
}

// The order matters: a valid end comes first, so the piece that finishes a file earns no block
// reply. A block reply does not return, so a drop or stop at the same count still follows it.
bool SimPrinter::CheckDataPoint(SimActions& out) {
    const int64_t received = received_;
    const int64_t payload = received - kTailBytes;
    const int64_t block = int64_t{behaviour_.unitKB} * 1024;
    if (payload > 0 && payload % block == 0 && EndCodesInPlace() && ChecksumRight()) {
        EndData(true, out);
        return true;
    }
    if (payload == DataLimit()) {
        if (announcedBytes_ <= 0) {
            out.push_back(LogAction("no size was announced, and the data reached " +
                                    std::to_string(payload) + " bytes, the most a download holds"));
        }
        EndData(EndCodesInPlace() && ChecksumRight(), out);
        return true;
    }
    // Counts all data bytes, tail included: a 65536-byte file with 64 KB blocks is reported at
    // 65536 and ends at 65539.
    if (behaviour_.blockTakenBytes > 0 && received > 0 &&
        received % behaviour_.blockTakenBytes == 0) {
        Reply(kStatusBlockTaken, "block taken after " + std::to_string(received) + " data bytes",
              SilentPoint::Never, out);
    }
    if (received == behaviour_.dropAfter) {
        out.push_back(
            LogAction("closing the connection after " + std::to_string(received) + " data bytes"));
        out.push_back(PlainAction(SimAction::Kind::CloseConnection));
        AbandonData();
        // Makes Feed and FeedCommands discard whatever else came in the same read.
        stalled_ = true;
        return true;
    }
    if (received == behaviour_.stopReadingAfter) {
        out.push_back(
            LogAction("stopped reading after " + std::to_string(received) + " data bytes"));
        out.push_back(PlainAction(SimAction::Kind::StopReading));
        stalled_ = true;
        return true;
    }
    return false;
}

int64_t SimPrinter::DataLimit() const {
    // At least 1, so the limit cannot match before the tail is complete.
    return announcedBytes_ > 0 ? announcedBytes_ : std::max<int64_t>(behaviour_.maxDataBytes, 1);
}

bool SimPrinter::EndCodesInPlace() const {
    return received_ >= kTailBytes && tail_[0] == behaviour_.codes.endCommand &&
           tail_[1] == behaviour_.codes.endFrame;
}

// Needs a full tail, so callers test EndCodesInPlace first. The sum covers all data, hence the end
// codes are taken out: file bytes adding up to 0x1F0 with checksum 0x10 give 0x200, whose low byte
// is 0.
bool SimPrinter::ChecksumRight() const {
    // The file bytes and their checksum add up to 0 modulo 256.
    return ((dataSum_ - tail_[0] - tail_[1]) & 0xFF) == 0;
}

void SimPrinter::EndData(bool accepted, SimActions& out) {
    const std::string bytes = std::to_string(received_ - kTailBytes) + " bytes";
    const uint8_t sent = tail_[2];
    // The cast turns 0x100 into 0 when the file bytes already add up to a multiple of 256.
    const auto computed =
        static_cast<uint8_t>(0x100 - ((dataSum_ - tail_[0] - tail_[1] - sent) & 0xFF));
    const bool endCodes = EndCodesInPlace();
    if (!accepted) {
        AbandonData();
        const std::string why = endCodes ? "checksum wrong (received " + std::to_string(sent) +
                                               ", computed " + std::to_string(computed) + ")"
                                         : "end codes missing";
        Reply(kStatusChecksumError, "LP data ended after " + bytes + ", " + why, SilentPoint::Data,
              out);
        return;
    }
    // Keep runs before the count goes up and before any reply, so the done status is sent only for
    // a kept file.
    if (!sink_->Keep()) {
        // The flash did not take it: the printer says so, and the download is not done.
        AbandonData();
        Reply(kStatusFlashWriteError,
              "LP data complete: " + bytes + ", checksum right, but it cannot be stored",
              SilentPoint::Data, out);
        return;
    }
    phase_ = Phase::Completed;
    received_ = 0;
    ++downloads_;
    if (sink_ == &held_) {
        // The file is handed out before the printer says it is done.
        SimAction save = PlainAction(SimAction::Kind::SavePayload);
        save.payload = held_.Take();
        save.number = downloads_;
        out.push_back(std::move(save));
    }
    Reply(behaviour_.doneStatus, "LP data complete: " + bytes + ", checksum right",
          SilentPoint::Data, out);
}

void SimPrinter::Quiet(uint32_t quietMs, SimActions& out) {
    if (stalled_) {
        return;
    }
    if (phase_ == Phase::Data) {
        // Quiet does not ask for whole blocks, so a file of any length can end here.
        if (quietMs >= kDataQuietMs && EndCodesInPlace()) {
            EndData(ChecksumRight(), out);
        } else if (quietMs >= kCommandQuietMs && !dataQuietLogged_) {
            // Quiet is called again as the pause grows; this flag limits the log to one line until
            // more data arrives.
            dataQuietLogged_ = true;
            out.push_back(LogAction("data paused after " + std::to_string(received_) +
                                    " bytes without an end"));
        }
        return;
    }
    if (quietMs >= kCommandQuietMs && !pending_.empty()) {
        garbage_ += pending_.size();
        pending_.clear();
        FlushGarbage(out);
    }
}

void SimPrinter::Reply(int32_t status, const std::string& what, SilentPoint point,
                       SimActions& out) {
    // The first test is needed because block replies pass Never, which would otherwise match the
    // default and silence the printer. Once set, silenced_ is not cleared.
    if (behaviour_.silentAfter != SilentPoint::Never && behaviour_.silentAfter == point) {
        silenced_ = true;
    }
    if (silenced_) {
        out.push_back(LogAction(what + " -> no reply (silent)"));
        return;
    }
    out.push_back(LogAction(what + " -> status " + std::to_string(status)));
    SimAction reply = PlainAction(SimAction::Kind::Reply);
    reply.status = status;
    reply.type = behaviour_.replyType;
    out.push_back(std::move(reply));
}

// Adds up several skips into one line; FeedCommands calls it before each command so the log keeps
// the order of arrival.
void SimPrinter::FlushGarbage(SimActions& out) {
    if (garbage_ == 0) {
        return;
    }
    out.push_back(LogAction("ignored " + std::to_string(garbage_) +
                            (garbage_ == 1 ? " byte" : " bytes") + " that start no command"));
    garbage_ = 0;
}

}  // namespace glyphon::sim
