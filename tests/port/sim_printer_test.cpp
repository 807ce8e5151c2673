// SPDX-License-Identifier: Apache-2.0
// The printer simulator's model: frames in, replies and events out, no sockets.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "sim/sim_printer.h"

namespace glyphon::sim {
namespace {

using Kind = SimAction::Kind;

// A fixed seed gives the same bytes on each run, so a failure repeats with the same data. Each
// draw is cut to its low eight bits.
Bytes RandomBytes(std::size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (uint8_t& byte : bytes) {
        byte = static_cast<uint8_t>(random());
    }
    return bytes;
}

// Drives a model and keeps everything it asked for.
class Printer {
  public:
    // The model starts with a connection already open, so a test can feed bytes at once.
    explicit Printer(const PrinterBehaviour& behaviour = {}) : model(behaviour) {
        model.ConnectionOpened();
    }

    // Feeds `bytes` in pieces of `piece` bytes (0: all at once).
    void Feed(const Bytes& bytes, std::size_t piece = 0) {
        // An empty vector makes the step 0, which is harmless because the loop below is then not
        // entered; for anything else the step is at least 1 and the loop ends.
        const std::size_t step = piece == 0 ? bytes.size() : piece;
        for (std::size_t at = 0; at < bytes.size(); at += step) {
            // The last piece is cut to what is left: five bytes fed in twos go in as 2, 2 and 1.
            // New actions join those already kept, so a test sees one sequence over several calls.
            model.Feed(bytes.data() + at, std::min(step, bytes.size() - at), actions);
        }
    }
    // No clock runs here. Silence is a number of milliseconds handed to the model, so a test can
    // stand just below a time limit or exactly on it without waiting.
    void Quiet(uint32_t ms) { model.Quiet(ms, actions); }
    // Closing may itself ask for actions, so it gets the list too. The list is not cleared, and
    // replies from before and after the reconnection are read as one sequence.
    void Reconnect() {
        model.ConnectionClosed(actions);
        model.ConnectionOpened();
    }

    // The status numbers of the replies in the order the model asked for them; log lines and other
    // actions between them are left out.
    std::vector<int32_t> Replies() const {
        std::vector<int32_t> statuses;
        for (const SimAction& action : actions) {
            if (action.kind == Kind::Reply) {
                statuses.push_back(action.status);
            }
        }
        return statuses;
    }
    int Count(Kind kind) const {
        int count = 0;
        for (const SimAction& action : actions) {
            count += action.kind == kind ? 1 : 0;
        }
        return count;
    }
    std::vector<Bytes> Saved() const {
        std::vector<Bytes> saved;
        for (const SimAction& action : actions) {
            if (action.kind == Kind::SavePayload) {
                saved.push_back(action.payload);
            }
        }
        return saved;
    }
    // Joins the log texts, one to a line, for searching and for the message of a failed check.
    std::string Log() const {
        std::string log;
        for (const SimAction& action : actions) {
            if (action.kind == Kind::Log) {
                log += action.text + "\n";
            }
        }
        return log;
    }

    SimPrinter model;
    // Grows until a test clears it, so counts and reply lists cover the printer's whole life up to
    // then. Clearing it leaves the model's own state alone.
    SimActions actions;
};

const FrameCodes kCodes{};

// The download as the session sends it: the status check, the announcement, the data frame,
// then, on a new connection, the final status query.
void Download(Printer& printer, const Bytes& payload, std::size_t piece = 0,
              int64_t announcedKB = 128) {
    printer.Feed(BuildStatusRequest(kCodes), piece);
    printer.Feed(BuildLdtFrame(kCodes, 65536, announcedKB), piece);
    // No quiet period follows, so the payload must be one whose end the model can tell from the
    // bytes alone, such as a whole number of 1 KB blocks. A 1000-byte payload would still be
    // waiting for its end at the reconnection.
    printer.Feed(BuildLpFrame(kCodes, payload.data(), static_cast<int64_t>(payload.size())), piece);
    printer.Reconnect();
    printer.Feed(BuildStatusRequest(kCodes), piece);
}

// Pieces of one to three bytes split the commands and the end of the data between calls, so this
// fails if the model forgets a partly received frame. A piece of 0 hands over each frame whole.
TEST(SimPrinter, AnswersADownloadHoweverTheBytesArrive) {
    const Bytes payload = RandomBytes(3 * 1024, 1);
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3},
                                    std::size_t{1000}, std::size_t{4093}}) {
        SCOPED_TRACE(piece);
        Printer printer;
        Download(printer, payload, piece);
        // In order: ready, the announcement accepted, the data completed, and ready again on the
        // new connection.
        EXPECT_EQ(printer.Replies(), (std::vector<int32_t>{0, 52, 56, 0})) << printer.Log();
        EXPECT_EQ(printer.Saved(), std::vector<Bytes>{payload});
        // The status request that opens the exchange does not count; the one after the completed
        // download ends the cycle.
        EXPECT_EQ(printer.Count(Kind::CycleEnded), 1);
        EXPECT_EQ(printer.model.DownloadsAccepted(), 1);
    }
}

TEST(SimPrinter, OnASerialLineEachBlockButTheEndIsAnsweredWith53) {
    PrinterBehaviour serial;
    // A 53 is due each time this many data bytes have come. With 65536 + 1024 bytes one boundary
    // is passed, giving a single 53 between the 52 and the 56; 1024 bytes pass none.
    serial.blockTakenBytes = 65536;
    const struct {
        std::size_t payload;
        std::vector<int32_t> replies;
    } cases[] = {
        {2 * 65536, {0, 52, 53, 53, 56, 0}},  // the tail after the second block ends it
        {65536 + 1024, {0, 52, 53, 56, 0}},
        {1024, {0, 52, 56, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        Printer printer(serial);
        // Pieces of 1000 bytes do not line up with 65536, so a block's end falls inside a piece
        // and the model has to count across calls.
        Download(printer, RandomBytes(c.payload, 4), 1000);
        EXPECT_EQ(printer.Replies(), c.replies) << printer.Log();
        EXPECT_EQ(printer.model.DownloadsAccepted(), 1);
    }
}

TEST(SimPrinter, DataMadeOfFrameCodesIsTakenWhole) {
    Bytes payload;
    // The two end codes alternate all through the data, so a model that ended the frame at the
    // first such pair would cut the payload short.
    for (int i = 0; i < 2048; ++i) {
        payload.push_back(i % 2 == 0 ? kCodes.endCommand : kCodes.endFrame);
    }
    // A start code within the data must not begin a new command either.
    payload[5] = kCodes.start;
    Printer printer;
    Download(printer, payload);
    EXPECT_EQ(printer.Replies(), (std::vector<int32_t>{0, 52, 56, 0}));
    EXPECT_EQ(printer.Saved(), std::vector<Bytes>{payload});
}

TEST(SimPrinter, AWrongChecksumIsJudgedWhenTheDataStops) {
    const Bytes payload = RandomBytes(2 * 1024, 2);
    Bytes frame = BuildLpFrame(kCodes, payload.data(), static_cast<int64_t>(payload.size()));
    // The frame's last byte is its checksum. Adding one, with 255 wrapping to 0, is sure to make
    // it wrong.
    frame.back() = static_cast<uint8_t>(frame.back() + 1);
    Printer printer;
    printer.Feed(BuildLdtFrame(kCodes, 0, 128));
    printer.Feed(frame);
    // A mismatch is not answered yet, since more data could still follow; the verdict waits for
    // silence. One millisecond short of the limit changes nothing, and the limit itself brings the
    // 57.
    EXPECT_EQ(printer.Replies(), std::vector<int32_t>{52});
    printer.Quiet(SimPrinter::kDataQuietMs - 1);
    EXPECT_EQ(printer.Replies(), std::vector<int32_t>{52});
    printer.Quiet(SimPrinter::kDataQuietMs);
    EXPECT_EQ(printer.Replies(), (std::vector<int32_t>{52, 57}));
    EXPECT_TRUE(printer.Saved().empty());
    // No download is complete, so the next status request is an ordinary one.
    printer.Feed(BuildStatusRequest(kCodes));
    EXPECT_EQ(printer.Count(Kind::CycleEnded), 0);
}

TEST(SimPrinter, DataThatIsNoWholeBlockEndsWhenItStops) {
    const Bytes payload = RandomBytes(1000, 3);
    Printer printer;
    // 1000 bytes do not fill a 1 KB block, so the end is not taken on arrival. No announcement
    // came before, and the data is accepted all the same.
    printer.Feed(BuildLpFrame(kCodes, payload.data(), static_cast<int64_t>(payload.size())));
    EXPECT_TRUE(printer.Replies().empty());
    EXPECT_TRUE(printer.model.InData());
    EXPECT_TRUE(printer.model.DataMayEndOnQuiet());  // the server wakes for it after 200 ms
    printer.Quiet(SimPrinter::kDataQuietMs);
    EXPECT_EQ(printer.Replies(), std::vector<int32_t>{56});
    EXPECT_EQ(printer.Saved(), std::vector<Bytes>{payload});
}

TEST(SimPrinter, TheAnnouncedSizeEndsTheDataAtOnce) {
    PrinterBehaviour behaviour;
    // With the block boundary out of the way, the announced 1 KB, exactly the payload's 1024
    // bytes, is what ends the data.
    behaviour.unitKB = 64;  // no block boundary within the data
    const Bytes payload = RandomBytes(1024, 4);
    for (const bool rightChecksum : {true, false}) {
        SCOPED_TRACE(rightChecksum);
        Bytes frame = BuildLpFrame(kCodes, payload.data(), static_cast<int64_t>(payload.size()));
        if (!rightChecksum) {
            // Flipping one bit always changes the checksum.
            frame.back() ^= 0x40;
        }
        Printer printer(behaviour);
        printer.Feed(BuildLdtFrame(kCodes, 0, 1));
        printer.Feed(frame);
        // Neither case calls Quiet: at the announced size a wrong checksum is answered
        // immediately, unlike one met at a mere block boundary.
        EXPECT_EQ(printer.Replies(), (std::vector<int32_t>{52, rightChecksum ? 56 : 57}));
    }
}

// An announced size of 0 (or none) sets no end of its own: the data ends at the largest
// download file, judged there, instead of being taken without bound.
TEST(SimPrinter, WithoutAnAnnouncedSizeTheDataEndsAtTheLargestFile) {
    PrinterBehaviour behaviour;
    behaviour.unitKB = 64;  // no block boundary within the data
    // Equal to the payload's size, so the first case reaches the limit with a valid end and the
    // second runs past it.
    behaviour.maxDataBytes = 4096;
    const Bytes payload = RandomBytes(4096, 7);
    const Bytes frame = BuildLpFrame(kCodes, payload.data(), static_cast<int64_t>(payload.size()));
    {
        SCOPED_TRACE("a file of that size");
        Printer printer(behaviour);
        printer.Feed(BuildLdtFrame(kCodes, 0, 0));
        printer.Feed(frame);
        EXPECT_EQ(printer.Replies(), (std::vector<int32_t>{52, 56})) << printer.Log();
        EXPECT_EQ(printer.Saved(), std::vector<Bytes>{payload});
    }
    {
        SCOPED_TRACE("data that goes on");
        // Leaves off the frame's last three bytes, its end, so that random data follows the 4096th
        // payload byte directly.
        Bytes endless(frame.begin(), frame.end() - 3);
        const Bytes more = RandomBytes(1 << 20, 8);
        endless.insert(endless.end(), more.begin(), more.end());
        Printer printer(behaviour);
        printer.Feed(BuildLdtFrame(kCodes, 0, 0));
        printer.Feed(endless, 1000);
        // The data is judged once, at the limit. The rest of the megabyte brings no second reply
        // and does not put the model back into the data.
        EXPECT_EQ(printer.Replies(), (std::vector<int32_t>{52, 57})) << printer.Log();
        EXPECT_FALSE(printer.model.InData());
        EXPECT_TRUE(printer.Saved().empty());
        EXPECT_NE(printer.Log().find("no size was announced"), std::string::npos) << printer.Log();
    }
}

TEST(SimPrinter, DataThatPausesWithoutAnEndIsWaitedFor) {
    const Bytes payload = RandomBytes(5 * 1024, 5);
    const Bytes frame = BuildLpFrame(kCodes, payload.data(), static_cast<int64_t>(payload.size()));
    Printer printer;
    // The cut falls between two 1 KB boundaries and shows no frame end, so the model has nothing
    // to judge.
    printer.Feed(Bytes(frame.begin(), frame.begin() + 3000));
    // No end in sight: a short pause does nothing, so the server need not wake for it.
    EXPECT_FALSE(printer.model.DataMayEndOnQuiet());
    printer.Quiet(SimPrinter::kDataQuietMs);
    printer.Quiet(SimPrinter::kCommandQuietMs);
    // The longer silence adds no log line: one pause is noted once, however often the model is
    // told of it.
    printer.Quiet(SimPrinter::kCommandQuietMs * 2);
    EXPECT_TRUE(printer.Replies().empty());
    EXPECT_TRUE(printer.model.InData());
    EXPECT_EQ(printer.Count(Kind::Log), 2) << printer.Log();  // the data began, then paused
    printer.Feed(Bytes(frame.begin() + 3000, frame.end()));
    EXPECT_EQ(printer.Replies(), std::vector<int32_t>{56});
    EXPECT_EQ(printer.Saved(), std::vector<Bytes>{payload});
}

TEST(SimPrinter, GarbageIsLoggedAndNeverAnswered) {
    Printer printer;
    // Random bytes could form a valid command by chance; the fixed seed keeps the outcome the same
    // on each run.
    printer.Feed(RandomBytes(100000, 6));
    printer.Feed({'{', '{', 'X', '{', 'W', 'x', '{', 'L', 'D', 'T', ';', '}'});
    // A good request after the garbage shows that the model finds the start of a frame again. Its
    // 0 must be the sole reply.
    printer.Feed(BuildStatusRequest(kCodes));
    EXPECT_EQ(printer.Replies(), std::vector<int32_t>{0}) << printer.Log();
    EXPECT_NE(printer.Log().find("ignored"), std::string::npos);
}

TEST(SimPrinter, AHalfCommandIsDroppedAfterASecondOfQuiet) {
    Printer printer;
    printer.Feed({kCodes.start, 'W'});
    // One millisecond below the limit the half command is kept, and the rest completes it.
    printer.Quiet(SimPrinter::kCommandQuietMs - 1);
    printer.Feed({'S', kCodes.endCommand, kCodes.endFrame});
    EXPECT_EQ(printer.Replies(), std::vector<int32_t>{0});

    // Drops the first reply, so that the check below speaks for the second half alone.
    printer.actions.clear();
    printer.Feed({kCodes.start, 'W'});
    printer.Quiet(SimPrinter::kCommandQuietMs);
    // The same closing bytes now have no command to complete and go unanswered.
    printer.Feed({'S', kCodes.endCommand, kCodes.endFrame});
    EXPECT_TRUE(printer.Replies().empty());
}

TEST(SimPrinter, AllocationCommandsAreLoggedWithoutAReply) {
    Printer printer;
    printer.Feed(BuildAllocationFrame(kCodes, "XF;05,10,02"));
    EXPECT_TRUE(printer.Replies().empty());
    EXPECT_NE(printer.Log().find("XF;05,10,02"), std::string::npos);
}

TEST(SimPrinter, OtherFrameCodesAndReplyType) {
    PrinterBehaviour behaviour;
    behaviour.codes = FrameCodes{2, 3, 4};
    behaviour.replyType = '2';
    Printer printer(behaviour);
    printer.Feed(BuildStatusRequest(kCodes));  // the default codes mean nothing now
    printer.Feed(BuildStatusRequest(behaviour.codes));
    // This must stop the test on failure: the next line takes the last action, which needs a list
    // that is not empty.
    ASSERT_EQ(printer.Replies(), std::vector<int32_t>{0});
    EXPECT_EQ(printer.actions.back().type, '2');
}

TEST(SimPrinter, StatusAndSilenceOptionsShapeTheExchange) {
    const Bytes payload = RandomBytes(1024, 7);
    const struct {
        const char* name;
        // A lambda without captures converts to this plain function pointer, so each case can
        // change one setting of a default behaviour.
        void (*set)(PrinterBehaviour&);
        std::vector<int32_t> replies;
    } cases[] = {
        {"defaults", [](PrinterBehaviour&) {}, {0, 52, 56, 0}},
        {"ws-status", [](PrinterBehaviour& b) { b.wsStatus = 6; }, {6, 52, 56, 0}},
        {"final-status", [](PrinterBehaviour& b) { b.finalStatus = 27; }, {0, 52, 56, 27}},
        {"ldt-status", [](PrinterBehaviour& b) { b.ldtStatus = 51; }, {0, 51, 56, 0}},
        {"done-status", [](PrinterBehaviour& b) { b.doneStatus = 50; }, {0, 52, 50, 0}},
        {"silent-after ws", [](PrinterBehaviour& b) { b.silentAfter = SilentPoint::Ws; }, {}},
        {"silent-after ldt", [](PrinterBehaviour& b) { b.silentAfter = SilentPoint::Ldt; }, {0}},
        {"silent-after data",
         [](PrinterBehaviour& b) { b.silentAfter = SilentPoint::Data; },
         {0, 52}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrinterBehaviour behaviour;
        c.set(behaviour);
        Printer printer(behaviour);
        // The whole exchange is sent whatever the printer answers. A changed announcement or
        // completion status therefore does not stop the later replies, while silence, once begun,
        // lasts through the reconnection and leaves the final query unanswered.
        Download(printer, payload);
        EXPECT_EQ(printer.Replies(), c.replies) << printer.Log();
    }
}

TEST(SimPrinter, TheStatusAfterADownloadGoesToTheFirstRequestOnly) {
    PrinterBehaviour behaviour;
    behaviour.wsStatus = 6;
    behaviour.finalStatus = 27;
    Printer printer(behaviour);
    Download(printer, RandomBytes(1024, 8));
    printer.Feed(BuildStatusRequest(kCodes));
    // The 27 replaces the ordinary 6 once, for the request after the 56; the extra request gets 6
    // again.
    EXPECT_EQ(printer.Replies(), (std::vector<int32_t>{6, 52, 56, 27, 6}));
}

TEST(SimPrinter, DropAfterClosesTheConnectionAtThatManyDataBytes) {
    PrinterBehaviour behaviour;
    behaviour.dropAfter = 100;
    const Bytes payload = RandomBytes(2048, 9);
    Printer printer(behaviour);
    printer.Feed(BuildLdtFrame(kCodes, 0, 128));
    // The whole frame comes in one call, so the model itself must stop at the 100th data byte and
    // leave the rest unused.
    printer.Feed(BuildLpFrame(kCodes, payload.data(), static_cast<int64_t>(payload.size())));
    EXPECT_EQ(printer.Count(Kind::CloseConnection), 1);
    EXPECT_EQ(printer.model.ReadAllowance(), 0u);
    EXPECT_EQ(printer.Replies(), std::vector<int32_t>{52});
    // A new connection lifts the block on reading, and the request is answered as an ordinary one.
    printer.Reconnect();
    printer.Feed(BuildStatusRequest(kCodes));
    EXPECT_EQ(printer.Replies(), (std::vector<int32_t>{52, 0}));
    EXPECT_EQ(printer.Count(Kind::CycleEnded), 0);  // the download did not complete
}

TEST(SimPrinter, StopReadingAfterHoldsTheConnectionAtThatManyDataBytes) {
    PrinterBehaviour behaviour;
    behaviour.stopReadingAfter = 100;
    const Bytes payload = RandomBytes(2048, 10);
    const Bytes frame = BuildLpFrame(kCodes, payload.data(), static_cast<int64_t>(payload.size()));
    Printer printer(behaviour);
    EXPECT_EQ(printer.model.ReadAllowance(), SimPrinter::kUnlimited);
    // The four bytes of the frame's head do not count towards the limit: 60 data bytes of 100
    // leave an allowance of 40.
    printer.Feed(Bytes(frame.begin(), frame.begin() + 4 + 60));
    EXPECT_EQ(printer.model.ReadAllowance(), 40u);
    printer.Feed(Bytes(frame.begin() + 4 + 60, frame.end()));
    EXPECT_EQ(printer.Count(Kind::StopReading), 1);
    EXPECT_EQ(printer.model.ReadAllowance(), 0u);
    // Silence does not end the held download: there is no verdict and the connection stays open,
    // which sets this option apart from dropping.
    printer.Quiet(SimPrinter::kCommandQuietMs);
    EXPECT_TRUE(printer.Replies().empty());
    EXPECT_EQ(printer.Count(Kind::CloseConnection), 0);
}

}  // namespace
}  // namespace glyphon::sim
