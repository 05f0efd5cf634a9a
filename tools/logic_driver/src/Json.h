#pragma once
// The driver's JSON values and the writer of its output lines.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vesk::logic
{
class Json;
using JsonArray = std::vector<Json>;
using JsonObject = std::map<std::string, Json>;
// Keys in the order they were set; for lines whose first key the reader keys on.
using JsonOrdered = std::vector<std::pair<std::string, Json>>;

class Json
{
public:
    Json() = default;
    Json (std::nullptr_t) {}
    Json (bool b) : value (b) {}
    Json (int i) : value (static_cast<std::int64_t> (i)) {}
    Json (long i) : value (static_cast<std::int64_t> (i)) {}
    Json (long long i) : value (static_cast<std::int64_t> (i)) {}
    Json (double d) : value (d) {}
    Json (const char* s) : value (std::string (s)) {}
    Json (std::string s) : value (std::move (s)) {}
    Json (std::string_view s) : value (std::string (s)) {}
    Json (JsonArray a) : value (std::move (a)) {}
    Json (JsonObject o) : value (std::move (o)) {}

    static Json texts (const std::vector<std::string>& items);

    bool isNull() const { return std::holds_alternative<std::monostate> (value); }
    const std::string* string() const { return std::get_if<std::string> (&value); }
    const bool* boolean() const { return std::get_if<bool> (&value); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t> (&value); }
    const double* decimal() const { return std::get_if<double> (&value); }
    const JsonArray* array() const { return std::get_if<JsonArray> (&value); }
    const JsonObject* object() const { return std::get_if<JsonObject> (&value); }

    bool operator== (const Json&) const = default;

    std::variant<std::monostate, bool, std::int64_t, double, std::string, JsonArray, JsonObject> value;
};

// Compact text with the keys of every object in ascending order, "/" written
// as "\/", UTF-8 kept raw and invalid bytes as U+FFFD; none when a number is
// not finite.
std::optional<std::string> encodeJson (const Json& value);
// The same for an object whose top-level keys keep their given order.
std::optional<std::string> encodeOrdered (const JsonOrdered& members);

// Bytes that are not valid UTF-8 replaced by U+FFFD, one per maximal bad run
// of a sequence, as the platform's strings decode them.
std::string sanitiseUtf8 (std::string_view bytes);
// The code points of valid UTF-8 text, and one code point appended as UTF-8.
std::vector<char32_t> decodeUtf8 (std::string_view text);
void appendUtf8 (std::string& out, char32_t codePoint);
} // namespace vesk::logic
