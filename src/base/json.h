// The one JSON writer and reader. Output matches Go's encoding/json: maps with sorted
// keys, records in field order, "<" ">" "&" and U+2028/U+2029 escaped, invalid UTF-8
// replaced by U+FFFD, floats in their shortest form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace brisko::json {

enum class Indent {
  none,       // compact: {"a":1,"b":[1,2]}
  twoSpaces,  // one member per line, two spaces per level, "key": value
};

// nlohmann::json objects come out with keys in byte order (maps); ordered_json
// objects in insertion order (records). NaN and infinities, which JSON cannot
// represent, are written as null so that a stray value never loses a whole file.
// No final line break.
std::string dump(const nlohmann::json& value, Indent indent = Indent::none);
std::string dump(const nlohmann::ordered_json& value, Indent indent = Indent::none);

// A JSON string literal with the escapes above, quotes included.
std::string quoteString(std::string_view text);

// A double as JSON writes it: shortest digits, plain decimal form for magnitudes in
// [1e-6, 1e21), otherwise exponent form ("1e+21", "1e-7"). Not for NaN/Inf.
std::string formatNumber(double value);

// A decoded value as Go's %v prints it after decoding into an untyped value: strings
// bare, every number as a double ("3", "0.5", "1e+06"), true/false, null as "<nil>",
// lists as "[a 1]", objects as "map[a:x b:2]" with keys in ascending order.
std::string valueText(const nlohmann::json& value);

// Numbers read as integers turned into doubles, as a decoder into untyped values holds
// them (so 12345678901234567890 loses its low digits the same way). Everything else is
// unchanged.
nlohmann::json numbersAsDoubles(nlohmann::json value);

// Never throws. Invalid UTF-8 inside the text is read as U+FFFD; nesting deeper
// than 10000 levels is refused. Error texts name the offset, not the input.
Result<nlohmann::json> parse(std::string_view text);
Result<nlohmann::ordered_json> parseOrdered(std::string_view text);

// One member of a JSON object as it was written: the decoded key and the value's own
// text (surrounding white space excluded), for readers that must pass a value on byte for
// byte (a JSON-RPC id such as 1.50 stays 1.50).
struct RawMember {
  std::string key;
  std::string_view value;  // a view into the object's text
};

// The top-level members of an object text, in the order written (a repeated key appears
// each time). The text must already have been accepted by parse() as one object;
// otherwise the result is unspecified but never out of bounds.
std::vector<RawMember> rawMembers(std::string_view objectText);

// The text of each entry of a JSON array, in order, white space around it excluded, found
// by following only brackets, strings and commas: for stores that pass entries on as they
// were written, without decoding them. "null" is an empty array, as the decoders read it.
// nullopt when the text is not shaped as one array (unbalanced or mismatched brackets, an
// unterminated string, an empty entry, text after the end). What an entry holds, and
// whether it is one value (`[1 2]` gives one entry), is not checked: a caller that needs
// valid entries decodes them, or knows the text to be its own.
std::optional<std::vector<std::string_view>> arrayEntries(std::string_view text);

}  // namespace brisko::json
