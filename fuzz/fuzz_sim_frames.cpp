// SPDX-License-Identifier: Apache-2.0
// The simulator's frame reader: a printer model of any behaviour fed any bytes, in any
// pieces, with quiet times and reconnections between them, as its server would feed it.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/sim_printer.h"

using namespace glyphon;
using namespace glyphon::sim;

// Builds a printer behaviour from the input, then lets the remaining bytes choose a series of
// events for one SimPrinter. Each round is a quiet time, a reconnection or a piece of data, and
// the actions it produces are checked before the next round. A connection is opened before the
// loop, and each close inside it is followed by an open, so data always arrives on an open
// connection.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    PrinterBehaviour behaviour;
    if (input.ConsumeBool()) {
        // Braced initialisers are evaluated left to right, so the same input always yields the
        // same three codes.
        behaviour.codes =
            FrameCodes{input.ConsumeIntegral<uint8_t>(), input.ConsumeIntegral<uint8_t>(),
                       input.ConsumeIntegral<uint8_t>()};
    }
    behaviour.unitKB = input.ConsumeIntegralInRange<int32_t>(-1, 4);
    behaviour.wsStatus = input.ConsumeIntegralInRange<int32_t>(0, 99);
    behaviour.ldtStatus = input.ConsumeBool() ? 52 : input.ConsumeIntegralInRange<int32_t>(0, 99);
    behaviour.silentAfter = static_cast<SilentPoint>(input.ConsumeIntegralInRange<int>(0, 3));
    behaviour.dropAfter = input.ConsumeIntegralInRange<int64_t>(-1, 5000);
    behaviour.stopReadingAfter = input.ConsumeIntegralInRange<int64_t>(-1, 5000);

    SimPrinter printer(behaviour);
    SimActions actions;
    printer.ConnectionOpened();
    // Each round takes at least the byte that picks the event, so the loop ends.
    while (input.remaining_bytes() > 0) {
        switch (input.ConsumeIntegralInRange<int>(0, 7)) {
            case 0:
                printer.Quiet(input.ConsumeIntegralInRange<uint32_t>(0, 3000), actions);
                break;
            case 1:
                printer.ConnectionClosed(actions);
                printer.ConnectionOpened();
                break;
            // Values 2 to 7 land here, so six of the eight choices feed data.
            default: {
                const std::size_t allowance = printer.ReadAllowance();
                if (allowance == 0) {
                    printer.ConnectionClosed(actions);  // the server drops a stalled client
                    printer.ConnectionOpened();
                    break;
                }
                // The piece never exceeds the allowance: with 100 allowed and 2048 drawn, 100 are
                // requested. Fewer come back when the input runs short, so Feed is given the size
                // of the piece itself.
                const std::vector<uint8_t> piece =
                    input.ConsumeBytes<uint8_t>(std::min<std::size_t>(
                        allowance, input.ConsumeIntegralInRange<std::size_t>(1, 2048)));
                printer.Feed(piece.data(), piece.size(), actions);
            }
        }
        for (const SimAction& action : actions) {
            if (action.kind == SimAction::Kind::Reply &&
                (action.status < 0 || action.status > 99)) {
                std::abort();
            }
        }
        // The list is reused between rounds; without clearing, old actions would be checked again
        // and pile up.
        actions.clear();
    }
    // Closes the last connection, possibly in the middle of a frame.
    printer.ConnectionClosed(actions);
    return 0;
}
