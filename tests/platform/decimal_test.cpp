// SPDX-License-Identifier: Apache-2.0
#include "platform/decimal.h"

#include <gtest/gtest.h>

namespace glyphon {
namespace {

// Each row checks the value, both flags and the place where reading stopped. Only the low 16 bits
// of the value are compared, since a long number need not fit: 70000 gives 70000 - 65536 = 4464.
TEST(LeadingDecimal, LowBitsStayExactAndThe32BitEdgeIsSeen) {
    struct Case {
        const char* text;
        DecimalForm form;
        uint64_t low16;
        // Set from 4294967296 on, one past the largest 32-bit value. The size of the number
        // decides, not its count of digits: 24 characters with leading zeros still read as 12.
        bool beyond32Bits;
        bool negative;
        // Index of the first character not consumed. " -12," stops at 4, the comma; with
        // DigitsOnly the leading blank already stops the reading at 0.
        std::size_t end;
    };
    const Case cases[] = {
        {"8000", DecimalForm::DigitsOnly, 8000, false, false, 4},
        {"70000", DecimalForm::DigitsOnly, 70000 & 0xFFFF, false, false, 5},
        {"4294967295", DecimalForm::DigitsOnly, 0xFFFF, false, false, 10},
        {"4294967296", DecimalForm::DigitsOnly, 0, true, false, 10},
        // 10^25 = 2^25 * 5^25: its low 16 bits are 0, however far past 64 bits it runs.
        {"10000000000000000000000000", DecimalForm::DigitsOnly, 0, true, false, 26},
        {"000000000000000000000012x", DecimalForm::DigitsOnly, 12, false, false, 24},
        {" -12,", DecimalForm::BlanksAndSign, 12, false, true, 4},
        {" -12", DecimalForm::DigitsOnly, 0, false, false, 0},
        {"+", DecimalForm::BlanksAndSign, 0, false, false, 1},
        {"", DecimalForm::BlanksAndSign, 0, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const LeadingDecimal number = ReadLeadingDecimal(c.text, c.form);
        EXPECT_EQ(number.value & 0xFFFF, c.low16);
        EXPECT_EQ(number.beyond32Bits, c.beyond32Bits);
        EXPECT_EQ(number.negative, c.negative);
        EXPECT_EQ(number.end, c.end);
    }
    // The third argument is where reading starts, so 3 skips "COM".
    EXPECT_EQ(ReadLeadingDecimal("COM12", DecimalForm::DigitsOnly, 3).value, 12u);
}

}  // namespace
}  // namespace glyphon
