/*
 * Reads dispatch inputs from a top-level JSON object file and from KEY=VAL flags into one
 * key-sorted map, then fans that map out into every combination of its comma-separated values.
 * mergeInputs loads the file first and applies the flags after it, so a flag replaces a file entry
 * of the same key; expandMatrix then takes the merged map.
 */
#include "trigger/inputs.h"

#include <fmt/format.h>

#include "base/fs.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/strings.h"

namespace brisko::trigger {

namespace {

// Only reached for a document that is not an object; anything not an array, string, number or
// boolean is named null.
std::string_view kindOf(const nlohmann::json& v) {
  if (v.is_array()) return "an array";
  if (v.is_string()) return "a string";
  if (v.is_number()) return "a number";
  if (v.is_boolean()) return "a boolean";
  return "null";
}

}  // namespace

Result<Inputs> loadInputFile(const std::string& path) {
  auto text = fs::readFile(path);
  if (!text) return fail(Error::wrap("read input file", text.error()));
  auto j = json::parse(*text);
  if (!j) return fail(Error::wrap("parse input file", j.error()));
  if (!j->is_object()) return fail(fmt::format("parse input file: expected a JSON object, found {}", kindOf(*j)));
  Inputs out;
  // Only top-level members become inputs; nested arrays and objects are turned into text by
  // json::valueText instead of failing.
  for (auto it = j->begin(); it != j->end(); ++it) out[it.key()] = json::valueText(it.value());
  return out;
}

Result<Inputs> mergeInputs(const std::string& inputFile, const std::vector<std::string>& values) {
  Inputs out;
  if (!inputFile.empty()) {
    auto file = loadInputFile(inputFile);
    if (!file) return fail(file.error());
    out = std::move(*file);
  }
  for (const auto& v : values) {
    auto eq = v.find('=');
    // Only a missing "=" fails; "=x" is accepted and stores x under an empty key after trimming.
    if (eq == std::string::npos) return fail(fmt::format("invalid --input {}, expected KEY=VAL", gotext::quote(v)));
    out[std::string(trimUnicodeSpace(std::string_view(v).substr(0, eq)))] =
        std::string(trimUnicodeSpace(std::string_view(v).substr(eq + 1)));
  }
  return out;
}

std::vector<Inputs> expandMatrix(const Inputs& inputs) {
  // Starts from one empty combination so the first key has something to multiply; with no inputs
  // that single empty map is returned. Example: {a:"1, 2", b:"x"} gives {a:1,b:x} then {a:2,b:x}.
  // The count is the product of the part counts.
  std::vector<Inputs> combos(1);
  for (const auto& [key, value] : inputs) {
    std::vector<Inputs> next;
    const auto parts = split(value, ',');
    for (const auto& combo : combos) {
      for (const auto& part : parts) {
        Inputs c = combo;
        c[key] = std::string(trimUnicodeSpace(part));
        next.push_back(std::move(c));
      }
    }
    combos = std::move(next);
  }
  return combos;
}

}  // namespace brisko::trigger
