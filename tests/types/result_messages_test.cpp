// SPDX-License-Identifier: Apache-2.0
// Every result a download or a build can end with, and what the operator is shown for it.
#include <gtest/gtest.h>

#include <string>

#include "res/string_table.h"
#include "types/result_code.h"
#include "ui/message_icon.h"

namespace glyphon {
namespace {

// One row of the table below. The id and the text stand apart so that a wrong mapping and a wrong
// string each fail their own check.
struct ResultCase {
    ResultCode code;
    int stringId;
    const char* text;
    MessageIcon icon;
};

TEST(ResultMessages, EveryResultCodeHasItsTextAndIcon) {
    const ResultCase cases[] = {
        {kResultCommandError, 1000, "COMMAND ERROR", MessageIcon::Error},
        {kResultCommunicationError, 1001, "COMMUNICATION ERROR", MessageIcon::Error},
        {kResultFlashWriteError, 1002, "FLASH ROM WRITE ERROR", MessageIcon::Error},
        {kResultFormatError, 1003, "FORMAT ERROR", MessageIcon::Error},
        {kResultCompleted, 1008, "COMPLETED", MessageIcon::Information},
        {kResultChecksumError, 1004, "CHECK SUM ERROR", MessageIcon::Error},
        {kResultFontFileError, 1011, "SYSTEM ERROR", MessageIcon::Error},
        {kResultNoStatus, 1010, "TIME OUT !", MessageIcon::Error},
        {kResultTooManyBlocks, 1009, "Send Block is too big !!", MessageIcon::Error},
        {kResultOpenFailed, 1007, "OPEN ERROR", MessageIcon::Error},
        {kResultSystemFailure, 1006, "HARD ERROR", MessageIcon::Error},
        {kResultPrinterError, 1012, "PRINTER ERROR", MessageIcon::Error},
    };
    for (const ResultCase& c : cases) {
        // The checks do not print the row, so the trace names the code. A failed EXPECT lets the
        // loop go on to the remaining rows.
        SCOPED_TRACE(c.code);
        EXPECT_EQ(MessageIdForResult(c.code, false), c.stringId);
        // Loads by the row's own id, not by the id the mapping returned, so this line tests the
        // string table alone.
        EXPECT_EQ(LoadResourceString(c.stringId), c.text);
        EXPECT_EQ(MessageIconForResult(c.code, false), c.icon);
    }
}

TEST(ResultMessages, ACancelledEndShowsNothingAndAStrayCodeReadsAsAPrinterError) {
    // The cancel flag turns a completed end into id 0, which has no text (see the last check), and
    // into no icon.
    EXPECT_EQ(MessageIdForResult(kResultCompleted, true), 0);
    EXPECT_EQ(MessageIconForResult(kResultCompleted, true), MessageIcon::None);
    // A failure stays a failure even when a cancel was asked for.
    EXPECT_EQ(MessageIdForResult(kResultOpenFailed, true), 1007);
    EXPECT_EQ(MessageIconForResult(kResultOpenFailed, true), MessageIcon::Error);

    // 999 is not a code of the table above, and it falls back to the id of kResultPrinterError.
    EXPECT_EQ(MessageIdForResult(999, false), 1012);
    // 1005 is the one gap among the ids 1000 to 1012 used above; an id without a string loads as
    // empty text.
    EXPECT_EQ(LoadResourceString(1005), "");
    EXPECT_EQ(LoadResourceString(0), "");
}

}  // namespace
}  // namespace glyphon
