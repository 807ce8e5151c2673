// SPDX-License-Identifier: Apache-2.0
#include "platform/decimal.h"

#include <cctype>

namespace glyphon {

// Walks the text once by index, past blanks and one sign if the form allows them, then over the
// digits: "-12x" with BlanksAndSign gives value 12, negative, 2 digits and end 3.
LeadingDecimal ReadLeadingDecimal(std::string_view text, DecimalForm form, std::size_t start) {
    LeadingDecimal number;
    std::size_t i = start;
    if (form == DecimalForm::BlanksAndSign) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            number.negative = text[i] == '-';
            ++i;
        }
    }
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        number.value = number.value * 10u + static_cast<uint64_t>(text[i] - '0');  // wraps
        // Stays set once true, since a longer run of digits can wrap the value below 2^32 again.
        number.beyond32Bits = number.beyond32Bits || number.value > UINT32_MAX;
        ++number.digits;
    }
    number.end = i;
    return number;
}

}  // namespace glyphon
