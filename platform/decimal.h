// SPDX-License-Identifier: Apache-2.0
// The one reader of a leading decimal number in a text, for settings values, endpoint fields,
// port numbers and device names alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace glyphon {

struct LeadingDecimal {
    // The number modulo 2^64: however long the digits run, its low bits stay exact, so a caller
    // that keeps 8, 16 or 32 bits gets them right.
    uint64_t value = 0;
    // The number is above 2^32 - 1: a caller that clamps to 32 bits clamps on this.
    bool beyond32Bits = false;
    bool negative = false;
    std::size_t digits = 0;  // how many digits were read
    std::size_t end = 0;     // the index after the last character read
};

enum class DecimalForm {
    DigitsOnly,     // the digits right at `start`
    BlanksAndSign,  // white space, an optional '+' or '-', then the digits
};

// Reads the decimal number at `start` of `text` up to the first character that is no digit;
// no digits read as 0.
LeadingDecimal ReadLeadingDecimal(std::string_view text, DecimalForm form, std::size_t start = 0);

}  // namespace glyphon
