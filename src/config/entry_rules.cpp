// The loader's rules for entries that would run other than written.
#include "config/entry_rules.h"

#include <vector>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/strings.h"

namespace brisko::config {

namespace {

using yaml::Node;

std::string scalarText(const Node& n) { return n.isNull() ? std::string() : n.value; }

// ` (keys: "a", "b")`, ` (no keys)` for an empty mapping, ` (an empty entry)` for null.
std::string keysHeld(const Node& map) {
  if (!map.isMap()) return " (an empty entry)";
  std::vector<std::string> keys;
  for (const yaml::Pair& p : map.pairs) {
    if (p.key.isScalar()) keys.push_back(gotext::quote(scalarText(p.key)));
  }
  return keys.empty() ? " (no keys)" : " (keys: " + join(keys, ", ") + ")";
}

// The command line a mapping entry was most likely written as: a block mapping of one key
// whose value is text ("echo foo: bar; exit 1"), or a flow mapping ("{ false; }", which a
// shell reads as a group). Empty for any other mapping.
std::string lineReadAsMapping(const Node& map) {
  if (map.style == yaml::Style::Flow) {
    std::vector<std::string> parts;
    for (const yaml::Pair& p : map.pairs) {
      if (!p.key.isScalar() || !p.value.isScalar()) return "";
      parts.push_back(p.value.isNull() ? scalarText(p.key) : scalarText(p.key) + ": " + p.value.value);
    }
    return parts.empty() ? "" : "{ " + join(parts, ", ") + " }";
  }
  if (map.pairs.size() != 1) return "";
  const yaml::Pair& p = map.pairs.front();
  if (!p.key.isScalar() || !p.value.isScalar() || p.value.isNull()) return "";
  return scalarText(p.key) + ": " + p.value.value;
}

}  // namespace

std::optional<Error> checkWithoutCommand(const Node& n, const Check& c) {
  if (!trimSpace(c.Run.empty() ? c.Name : c.Run).empty()) return std::nullopt;
  std::string held;
  if (n.isNull()) {
    held = "the entry is empty";
  } else if (n.isScalar()) {
    held = "the entry is an empty text";
  } else {
    if (!c.Run.empty()) {
      held = "its run is blank";
    } else if (n.get("name") || n.get("run")) {
      held = "its name and run are empty";
    } else {
      held = "it has no name or run";
    }
    held += keysHeld(n);
    const std::string line = n.get("name") || n.get("run") ? "" : lineReadAsMapping(n);
    if (!line.empty()) {
      held += "; YAML reads this entry as a mapping: to run it as one command, quote it: - " + yaml::quoted(line);
    }
  }
  return Error(fmt::format("line {}: check has nothing to run: {}", n.line, held));
}

std::optional<Error> targetWithoutCommand(const Node& n, std::string_view what, std::string_view name,
                                          std::string_view run, std::string_view runner) {
  if (!trimSpace(run).empty() || !trimSpace(runner).empty()) return std::nullopt;
  const bool takesRunner = what == "deploy target";
  return Error(fmt::format("line {}: {}{} has nothing to run: give it a run{}{}", n.line, what,
                           name.empty() ? "" : " " + gotext::quote(name), takesRunner ? " or a runner" : "",
                           keysHeld(n)));
}

std::optional<Error> badEnvKey(const Node& env) {
  if (!env.isMap()) return std::nullopt;
  for (const yaml::Pair& p : env.pairs) {
    if (!p.key.isScalar() || isShellName(scalarText(p.key))) continue;
    return Error(fmt::format("line {}: env key {} is not a variable name (letters, digits and _, not starting with a digit)",
                             p.key.line, gotext::quote(scalarText(p.key))));
  }
  return std::nullopt;
}

std::optional<std::string> timeoutWarning(const Node& v, std::string_view text, std::string_view owner,
                                          std::string_view instead) {
  if (text.empty() || PositiveDuration(text)) return std::nullopt;
  return fmt::format("line {}: {}: timeout {} is not a duration above zero (such as 90s or 10m): {}", v.line, owner,
                     gotext::quote(text), instead);
}

}  // namespace brisko::config
