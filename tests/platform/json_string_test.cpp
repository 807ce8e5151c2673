// SPDX-License-Identifier: Apache-2.0
// Text as JSON strings: what is escaped, and bytes that are not UTF-8, which must never make a
// line that a JSON reader refuses.
#include "platform/json_string.h"

#include <gtest/gtest.h>

#include <string>

namespace glyphon {
namespace {

TEST(JsonStringTest, EscapesWhatJsonRequiresAndEveryByteThatIsNotUtf8) {
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\n\r\t\x01\x1f", R"("\n\r\t\u0001\u001f")"},
        {"Caf\xC3\xA9 \xE6\xBC\xA2 \xF0\x9F\x96\xA8",
         "\"Caf\xC3\xA9 \xE6\xBC\xA2 \xF0\x9F\x96\xA8\""},
        {"Caf\xE9", R"("Caf\u00e9")"},                          // Latin-1
        {"\xC3", R"("\u00c3")"},                                // cut short
        {"\xC0\xAF", R"("\u00c0\u00af")"},                      // overlong
        {"\xED\xA0\x80", R"("\u00ed\u00a0\u0080")"},            // a surrogate
        {"\xF4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},  // past U+10FFFF
        {"\x80x", R"("\u0080x")"},                              // a stray continuation byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(JsonString(c.text), c.json);
    }
}

}  // namespace
}  // namespace glyphon
