// SPDX-License-Identifier: Apache-2.0
// The printer side of the download exchange, without sockets: command frames in, status
// replies and events out. The server feeds it the bytes of each connection in turn.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "protocol/frames.h"
#include "types/size_text.h"

namespace glyphon::sim {

// From where on the printer answers nothing at all: the first WS, the LDT, or the end of data.
enum class SilentPoint { Never, Ws, Ldt, Data };

struct PrinterBehaviour {
    FrameCodes codes;
    int32_t unitKB = 1;  // a download file is a whole number of blocks of unitKB KB
    int32_t wsStatus = 0;
    int32_t finalStatus = 0;  // to the first WS after a completed download
    int32_t ldtStatus = 52;
    int32_t doneStatus = 56;
    char replyType = '1';
    SilentPoint silentAfter = SilentPoint::Never;
    int64_t dropAfter = -1;         // data bytes after which the connection is closed; -1 never
    int64_t stopReadingAfter = -1;  // data bytes after which reading stops; -1 never
    // A serial printer says 53 each time this many data bytes have come without ending the
    // data (the program's 64 KB blocks); 0 never (the network printer says nothing per block).
    int64_t blockTakenBytes = 0;
    // Without an announced size, data of this many bytes is judged as if that size had been
    // announced: no download file is larger, so the data never grows without bound.
    int64_t maxDataBytes = kMaxDownloadFileBytes;
};

struct SimAction {
    enum class Kind {
        Log,              // `text`: one line for the operator of the simulator
        Reply,            // send a status reply carrying `status` (type byte `type`)
        SavePayload,      // `payload`: an accepted download file, download number `number`
        CloseConnection,  // close the connection now
        StopReading,      // read nothing more from this connection; keep it open
        CycleEnded,       // a download and its final status query are done
    };
    Kind kind = Kind::Log;
    std::string text;
    int32_t status = 0;
    char type = '1';
    std::vector<uint8_t> payload;
    int32_t number = 0;
};
using SimActions = std::vector<SimAction>;

// Where a download's file goes while its bytes arrive: begun at the data frame, fed the file
// bytes (never the end codes and checksum after them), then kept or thrown away once the end
// is judged. A sink that cannot take a byte remembers it and refuses to keep the download.
class PayloadSink {
  public:
    virtual ~PayloadSink() = default;
    // Download number `number` begins.
    virtual void Begin(int32_t number) = 0;
    virtual void Append(const uint8_t* bytes, std::size_t count) = 0;
    // The download was accepted: keep it whole. False when it cannot be kept.
    virtual bool Keep() = 0;
    // The download was refused or abandoned: nothing of it stays.
    virtual void Discard() = 0;
};

// How the end of the data is found: frames carry no length and nothing is escaped, so the
// data after "LP;" is the file, the two end codes and the checksum, and the file is a whole
// number of blocks. The data ends
//   - at once where (received - 3) is a positive multiple of the block size, the two end codes
//     sit right before the last byte and that byte is the checksum of what came before them;
//   - at once where (received - 3) reaches the size the LDT announced (then judged: a wrong
//     checksum or misplaced end codes earn 57), or without an announced size (none, or 0) the
//     largest download file;
//   - after kDataQuietMs without a byte, where the end codes sit right before the last byte
//     (judged: 56 for a right checksum, 57 for a wrong one).
class SimPrinter {
  public:
    static constexpr uint32_t kDataQuietMs = 200;
    static constexpr uint32_t kCommandQuietMs = 1000;  // a half command is dropped after this

    explicit SimPrinter(const PrinterBehaviour& behaviour);

    // With a sink (which outlives the printer), the data goes into it as it arrives; an
    // accepted download is kept before the printer answers, and one that cannot be kept is
    // answered with the flash write error (50) instead of being done. Without one, the printer
    // holds the data and hands each accepted download out as a SavePayload action.
    void SetSink(PayloadSink* sink) { sink_ = sink != nullptr ? sink : &held_; }
    // Between commands: nothing half received, not in the data, still reading.
    bool BetweenCommands() const { return phase_ != Phase::Data && pending_.empty() && !stalled_; }

    // A new connection begins: nothing half-received is carried over, but a completed
    // download still waits for its final status query.
    void ConnectionOpened();
    // The connection has ended; data in progress is abandoned.
    void ConnectionClosed(SimActions& out);
    void Feed(const uint8_t* bytes, std::size_t count, SimActions& out);
    // Nothing has arrived for `quietMs`: data may have ended, a half command is dropped.
    void Quiet(uint32_t quietMs, SimActions& out);

    static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();
    // How many bytes may be read now: 0 once reading has stopped, the rest up to the
    // stop-reading point during data, else kUnlimited.
    std::size_t ReadAllowance() const;

    bool InData() const { return phase_ == Phase::Data; }
    // Quiet of kDataQuietMs can end the data as it stands: the end codes sit right before the
    // last byte received. Otherwise nothing happens before kCommandQuietMs of quiet.
    bool DataMayEndOnQuiet() const { return InData() && !stalled_ && EndCodesInPlace(); }
    int32_t DownloadsAccepted() const { return downloads_; }

  private:
    // The sink used when none is set: the file in memory.
    class HeldPayload final : public PayloadSink {
      public:
        void Begin(int32_t) override { bytes_.clear(); }
        void Append(const uint8_t* bytes, std::size_t count) override {
            bytes_.insert(bytes_.end(), bytes, bytes + count);
        }
        bool Keep() override { return true; }
        void Discard() override { bytes_.clear(); }
        std::vector<uint8_t> Take() { return std::move(bytes_); }

      private:
        std::vector<uint8_t> bytes_;
    };

    enum class Phase { Commands, Data, Completed };
    enum class Match { No, NeedMore, Ws, Ldt, Lp, Xf };

    void FeedCommands(SimActions& out);
    Match MatchCommand(std::size_t pos, std::size_t& length) const;
    void OnWs(SimActions& out);
    void OnLdt(const uint8_t* frame, SimActions& out);
    void OnLp(SimActions& out);
    // Takes data bytes up to the next point where something may happen; returns the count used.
    std::size_t FeedData(const uint8_t* bytes, std::size_t count, SimActions& out);
    // Passes all but the last kLpTailLength data bytes seen on to the sink, which holds those.
    void TakeData(const uint8_t* bytes, std::size_t count);
    bool CheckDataPoint(SimActions& out);
    void AbandonData();
    bool EndCodesInPlace() const;
    bool ChecksumRight() const;
    // Where the data ends at the latest: the announced size, else the largest download file.
    int64_t DataLimit() const;
    void EndData(bool accepted, SimActions& out);
    void Reply(int32_t status, const std::string& what, SilentPoint point, SimActions& out);
    void FlushGarbage(SimActions& out);

    PrinterBehaviour behaviour_;
    Phase phase_ = Phase::Commands;
    std::vector<uint8_t> pending_;  // bytes of a command not yet complete
    std::size_t garbage_ = 0;       // bytes skipped since the last log line about them
    int64_t received_ = 0;          // data bytes after "LP;"
    std::array<uint8_t, kLpTailLength>
        tail_{};                  // the last data bytes (received_ of them, at most 3)
    uint32_t dataSum_ = 0;        // low bits of the sum of the data
    int64_t announcedBytes_ = 0;  // size of the last LDT in bytes; 0 for none
    bool silenced_ = false;
    bool stalled_ = false;
    bool dataQuietLogged_ = false;
    int32_t downloads_ = 0;
    HeldPayload held_;
    PayloadSink* sink_ = &held_;
};

const char* SilentPointName(SilentPoint point);

}  // namespace glyphon::sim
