// SPDX-License-Identifier: Apache-2.0
#include "platform/json_string.h"

#include <cstdio>

namespace glyphon {
namespace {

void AppendEscapedUnit(std::string& out, unsigned code) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
    out += escaped;
}

// The length of the well-formed UTF-8 sequence at text[i] (2 to 4), or 0 when there is none:
// a stray or missing continuation byte, an overlong form, a surrogate, a code past U+10FFFF.
std::size_t Utf8SequenceAt(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (i + length > text.size() || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(k) < 0x80 || byte(k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto unit = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (unit < 0x20) {
                    AppendEscapedUnit(out, unit);
                } else if (unit < 0x80) {
                    out += c;
                } else if (const std::size_t length = Utf8SequenceAt(text, i); length > 0) {
                    out.append(text, i, length);
                    i += length - 1;
                } else {
                    // Not UTF-8 (a name from a Latin-1 file system, say): the byte as the code
                    // point of the same number, so that the line stays valid JSON.
                    AppendEscapedUnit(out, unit);
                }
        }
    }
    return out + "\"";
}

}  // namespace glyphon
