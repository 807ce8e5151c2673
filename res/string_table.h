// The string table: download result texts by identifier, and the texts for a ResultCode.
#pragma once

#include <cstdint>
#include <string>

namespace glyphon {

// Text of string resource `id` (1000 to 1012), or "" for an unknown identifier.
std::string LoadResourceString(int id);

// The string identifier shown for a final result; 0 when nothing is shown (a cancelled end).
int MessageIdForResult(int32_t result, bool cancelled);

enum class MessageIcon { None, Information, Error, Question };
MessageIcon MessageIconForResult(int32_t result, bool cancelled);

}  // namespace glyphon
