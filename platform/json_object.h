// SPDX-License-Identifier: Apache-2.0
// Reading back the one-line JSON objects the program writes (the history's records): strings,
// numbers, true, false, null, and arrays of such objects. Nothing else of JSON is needed, and
// anything else is refused.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace glyphon {

struct JsonValue;
using JsonObject = std::map<std::string, JsonValue>;

struct JsonValue {
    enum class Kind { String, Number, Bool, Null, Objects } kind = Kind::Null;
    std::string text;
    double number = 0;
    bool flag = false;
    std::shared_ptr<std::vector<JsonObject>> objects;  // Kind::Objects: the array's elements
};

// The object in `text` (blanks around it allowed, nothing else); false when it is not one.
// Numbers are read the same whatever the process's locale.
bool ReadJsonObject(const std::string& text, JsonObject& out);

// The field `key` of `object` when it has that kind; null otherwise.
const std::string* JsonText(const JsonObject& object, const char* key);
const double* JsonNumber(const JsonObject& object, const char* key);
bool JsonFlag(const JsonObject& object, const char* key);  // false unless true
const std::vector<JsonObject>* JsonObjects(const JsonObject& object, const char* key);

}  // namespace glyphon
