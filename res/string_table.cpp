#include "res/string_table.h"

#include <array>
#include <utility>

namespace glyphon {
namespace {

constexpr std::array<std::pair<int, const char*>, 12> kStrings{{
    {1000, "COMMAND ERROR"},
    {1001, "COMMUNICATION ERROR"},
    {1002, "FLASH ROM WRITE ERROR"},
    {1003, "FORMAT ERROR"},
    {1004, "CHECK SUM ERROR"},
    {1006, "HARD ERROR"},
    {1007, "OPEN ERROR"},
    {1008, "COMPLETED"},
    {1009, "Send Block is too big !!"},
    {1010, "TIME OUT !"},
    {1011, "SYSTEM ERROR"},
    {1012, "PRINTER ERROR"},
}};

constexpr std::array<std::pair<int32_t, int>, 12> kResultMessages{{
    {56, 1008},
    {6, 1000},
    {7, 1001},
    {50, 1002},
    {51, 1003},
    {57, 1004},
    {100, 1011},
    {101, 1010},
    {102, 1009},
    {103, 1007},
    {104, 1006},
    {105, 1012},
}};

}  // namespace

std::string LoadResourceString(int id) {
    for (const auto& [key, text] : kStrings) {
        if (key == id) {
            return text;
        }
    }
    return {};
}

int MessageIdForResult(int32_t result, bool cancelled) {
    if (result == 56 && cancelled) {
        return 0;
    }
    for (const auto& [code, id] : kResultMessages) {
        if (code == result) {
            return id;
        }
    }
    return 1012;  // no session ends outside the table; anything else reads as a printer error
}

MessageIcon MessageIconForResult(int32_t result, bool cancelled) {
    if (result == 56) {
        return cancelled ? MessageIcon::None : MessageIcon::Information;
    }
    return MessageIcon::Error;
}

}  // namespace glyphon
