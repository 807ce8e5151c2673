// SPDX-License-Identifier: Apache-2.0
#include "platform/json_object.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <utility>

namespace glyphon {
namespace {

// Parses a JSON object by recursive descent and looks up its fields by key and kind.
// ReadJsonObject runs an ObjectReader over the text: Object reads keys and hands each value to
// Value, which calls Objects for an array, and that calls Object again for each element. The
// methods share the position i_, which only moves forward, so each one starts where the last
// stopped and the first false ends the whole read. The lookups at the end return pointers into the
// parsed object, which must outlive them.
class ObjectReader {
  public:
    explicit ObjectReader(const std::string& text) : s_(text) {}

    // End refuses leftovers, so "{} x" fails although its object is complete.
    bool Read(JsonObject& out) { return Object(out, 0) && End(); }

  private:
    // An object from here on; `depth` bounds how deep arrays of objects may nest.
    bool Object(JsonObject& out, int depth) {
        Blank();
        if (!Take('{')) {
            return false;
        }
        Blank();
        if (Take('}')) {
            return true;
        }
        while (true) {
            // A key must follow here, also after a comma, so {"a":1,} is refused.
            Blank();
            std::string key;
            if (!String(key)) {
                return false;
            }
            Blank();
            if (!Take(':')) {
                return false;
            }
            Blank();
            JsonValue value;
            if (!Value(value, depth)) {
                return false;
            }
            // A repeated key keeps its last value. Fields are stored as they are read and out is
            // not cleared first, so after a failure it may hold part of the object: only the
            // returned bool tells whether it is whole.
            out[key] = std::move(value);
            Blank();
            if (Take('}')) {
                return true;
            }
            if (!Take(',')) {
                return false;
            }
        }
    }
    // Starts after the '[' that Value has taken. The outermost object has depth 0 and each element
    // is one deeper, so four arrays may nest and a fifth is refused, even an empty one. This
    // bounds the recursion on hostile or damaged text.
    bool Objects(JsonValue& value, int depth) {
        if (depth >= kMaxDepth) {
            return false;
        }
        value.kind = JsonValue::Kind::Objects;
        // Made before the first element, so that [] gives an empty list and not a null pointer.
        value.objects = std::make_shared<std::vector<JsonObject>>();
        Blank();
        if (Take(']')) {
            return true;
        }
        while (true) {
            // Elements must be objects: [1] fails here for want of a '{', and so does the end of
            // [{},].
            JsonObject element;
            if (!Object(element, depth + 1)) {
                return false;
            }
            value.objects->push_back(std::move(element));
            Blank();
            if (Take(']')) {
                return true;
            }
            if (!Take(',')) {
                return false;
            }
            Blank();
        }
    }
    bool End() {
        Blank();
        return i_ == s_.size();
    }
    // A newline is not a blank here, so text that still carries its line end as '\n' is refused by
    // End.
    void Blank() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r')) {
            ++i_;
        }
    }
    bool Take(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool Word(const char* word) {
        const std::size_t n = std::strlen(word);
        // compare throws when i_ is past the end, which the check at the top of Value rules out;
        // near the end it compares just the characters left, and a shorter rest is no match. What
        // follows the word is not looked at: in {"a":truex} the x fails later, where Object wants
        // a comma or '}'.
        if (s_.compare(i_, n, word) == 0) {
            i_ += n;
            return true;
        }
        return false;
    }
    bool Value(JsonValue& value, int depth) {
        if (i_ >= s_.size()) {
            return false;
        }
        if (Take('[')) {
            return Objects(value, depth);
        }
        if (s_[i_] == '"') {
            value.kind = JsonValue::Kind::String;
            return String(value.text);
        }
        if (Word("true")) {
            value.kind = JsonValue::Kind::Bool;
            value.flag = true;
            return true;
        }
        // The flag keeps its default of false, since Object passes in a new JsonValue.
        if (Word("false")) {
            value.kind = JsonValue::Kind::Bool;
            return true;
        }
        if (Word("null")) {
            value.kind = JsonValue::Kind::Null;
            return true;
        }
        // from_chars: a decimal point whatever the locale says.
        const char* begin = s_.data() + i_;
        // Whatever matched nothing above ends up here, so a bare word or a directly nested '{'
        // fails as no number. from_chars also accepts "inf" and "nan", which the isfinite test
        // turns away, and reports a number too large for a double, such as 1e999, as an error.
        const auto [end, error] = std::from_chars(begin, s_.data() + s_.size(), value.number);
        if (error != std::errc() || !std::isfinite(value.number)) {
            return false;
        }
        value.kind = JsonValue::Kind::Number;
        i_ += static_cast<std::size_t>(end - begin);
        return true;
    }
    // Appends to out, so callers pass an empty string. Bytes of multi-byte UTF-8 are all 0x80 or
    // above and cannot be mistaken for a quote or a backslash, which is why copying byte by byte
    // works.
    bool String(std::string& out) {
        if (!Take('"')) {
            return false;
        }
        while (i_ < s_.size()) {
            const char c = s_[i_++];
            if (c == '"') {
                return true;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) {
                return false;
            }
            const char e = s_[i_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u': {
                    // Checked once for all four digits, so the loop below can read without testing
                    // the end.
                    if (i_ + 4 > s_.size()) {
                        return false;
                    }
                    unsigned code = 0;
                    for (int k = 0; k < 4; ++k) {
                        const char h = s_[i_++];
                        // Each digit pushes the earlier ones up by four bits: 0041 goes 0, 0, 4,
                        // 0x41, the letter A.
                        code <<= 4;
                        if (h >= '0' && h <= '9') {
                            code |= static_cast<unsigned>(h - '0');
                        } else if (h >= 'a' && h <= 'f') {
                            code |= static_cast<unsigned>(h - 'a' + 10);
                        } else if (h >= 'A' && h <= 'F') {
                            code |= static_cast<unsigned>(h - 'A' + 10);
                        } else {
                            return false;
                        }
                    }
                    // Only the control characters that HistoryJsonLine escapes come back whole;
                    // anything else is kept as UTF-8 of its code unit.
                    if (code < 0x80) {
                        out += static_cast<char>(code);
                    } else if (code < 0x800) {
                        // Two bytes, with the upper five bits first: 0xE9 gives 0xC3 0xA9.
                        out += static_cast<char>(0xC0 | (code >> 6));
                        out += static_cast<char>(0x80 | (code & 0x3F));
                    } else {
                        // Three bytes of four, six and six bits: 0x20AC gives 0xE2 0x82 0xAC.
                        out += static_cast<char>(0xE0 | (code >> 12));
                        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                        out += static_cast<char>(0x80 | (code & 0x3F));
                    }
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }

    static constexpr int kMaxDepth = 4;
    // Held by reference: the text must outlive the reader, as it does within the single call in
    // ReadJsonObject.
    const std::string& s_;
    std::size_t i_ = 0;
};

// A field of another kind counts as missing, so the callers read only the member that Value filled
// for that kind.
const JsonValue* Field(const JsonObject& object, const char* key, JsonValue::Kind kind) {
    const auto it = object.find(key);
    return it != object.end() && it->second.kind == kind ? &it->second : nullptr;
}

}  // namespace

bool ReadJsonObject(const std::string& text, JsonObject& out) {
    return ObjectReader(text).Read(out);
}

const std::string* JsonText(const JsonObject& object, const char* key) {
    const JsonValue* value = Field(object, key, JsonValue::Kind::String);
    return value != nullptr ? &value->text : nullptr;
}

const double* JsonNumber(const JsonObject& object, const char* key) {
    const JsonValue* value = Field(object, key, JsonValue::Kind::Number);
    return value != nullptr ? &value->number : nullptr;
}

bool JsonFlag(const JsonObject& object, const char* key) {
    const JsonValue* value = Field(object, key, JsonValue::Kind::Bool);
    return value != nullptr && value->flag;
}

const std::vector<JsonObject>* JsonObjects(const JsonObject& object, const char* key) {
    const JsonValue* value = Field(object, key, JsonValue::Kind::Objects);
    // An empty array gives a pointer to an empty vector; null means that the field is missing or
    // no array.
    return value != nullptr ? value->objects.get() : nullptr;
}

}  // namespace glyphon
