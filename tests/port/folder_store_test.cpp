// SPDX-License-Identifier: Apache-2.0
// The simulator's store: a download written as it arrives takes its name only when accepted.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "sim/folder_store.h"
#include "sim/sim_printer.h"
#include "support/temp_dir.h"

namespace glyphon::sim {
namespace {

// Directory iteration has no defined order, so the names are sorted to make comparison with an
// expected list dependable.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Copies byte for byte, zeros included, so a payload can be compared with a file read back as a
// string.
std::string Text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(FolderStore, AFileTakesItsNameOnlyWhenTheDownloadIsAccepted) {
    const FrameCodes codes;
    Bytes payload(3000);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // Adding i / 256 keeps the 256-byte stretches from being alike: byte 0 is 0, while byte
        // 256 is 1792 + 1 = 1793, stored as 1. A stretch lost, doubled or swapped then shows in
        // the file.
        payload[i] = static_cast<uint8_t>(i * 7 + i / 256);
    }
    const Bytes frame = BuildLpFrame(codes, payload.data(), static_cast<int64_t>(payload.size()));
    Bytes wrongChecksum = frame;
    // XOR with a nonzero value is certain to change the byte, and the payload before it stays
    // intact, so only the check at the end can turn this download down.
    wrongChecksum.back() ^= 0x11;
    const std::string earlier = "the file of an earlier run";

    enum class End { Accepted, WrongChecksum, LineDropped };
    const struct {
        const char* name;
        // A reference, so the cases share the two frames above, which must outlive the table.
        const Bytes& frame;
        // Bytes per Feed call; 0 stands for everything in one call.
        std::size_t piece;
        End end;
    } cases[] = {
        {"accepted, one piece", frame, 0, End::Accepted},
        {"accepted, byte by byte", frame, 1, End::Accepted},
        {"accepted, two bytes at a time", frame, 2, End::Accepted},
        {"accepted, uneven pieces", frame, 1021, End::Accepted},
        {"wrong checksum", wrongChecksum, 7, End::WrongChecksum},
        {"line dropped halfway", frame, 500, End::LineDropped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        // This is the very name the new download will get, so a rejected one must leave the old
        // text in place and an accepted one must replace it.
        folder.Write("download-1.zef", earlier);
        // A new store and folder for each case let all of them expect the same file name.
        FolderStore store;
        store.Place(folder.path(), "");
        PrinterBehaviour behaviour;
        behaviour.unitKB = 64;  // no size announced, no block boundary: the data ends when it stops
        SimPrinter printer(behaviour);
        printer.SetSink(&store);
        SimActions actions;
        printer.ConnectionOpened();
        const std::size_t upTo = c.end == End::LineDropped ? c.frame.size() / 2 : c.frame.size();
        const std::size_t step = c.piece == 0 ? upTo : c.piece;
        for (std::size_t at = 0; at < upTo; at += step) {
            // The final piece is cut to what remains, so a dropped line never gets bytes beyond
            // the halfway point.
            printer.Feed(c.frame.data() + at, std::min(step, upTo - at), actions);
        }
        if (c.end == End::LineDropped) {
            // Mid-file, something is written but nothing has its name yet.
            EXPECT_EQ(Entries(folder.path()).size(), 2u);
            printer.ConnectionClosed(actions);
        } else {
            // Feeding the last byte does not settle the download here; this silence marks the end
            // of the data, so the result is checked only after it.
            printer.Quiet(SimPrinter::kDataQuietMs, actions);
        }
        // A single entry means the partly written file is gone in every case, whether it took the
        // name or was discarded.
        EXPECT_EQ(Entries(folder.path()), std::vector<std::string>{"download-1.zef"});
        EXPECT_EQ(test::ReadWholeFile(folder.File("download-1.zef")),
                  c.end == End::Accepted ? Text(payload) : earlier);
        EXPECT_EQ(printer.DownloadsAccepted(), c.end == End::Accepted ? 1 : 0);
    }
}

}  // namespace
}  // namespace glyphon::sim
