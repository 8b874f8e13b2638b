#include "migrate/shell_expand.h"

#include <cctype>

#include "base/paths.h"
#include "base/strings.h"

namespace brisko::migrate {

namespace {

// Reads word into out, within the references budget; path holds the variables being read
// around it, which are not read again inside themselves.
void resolveWord(const std::string& word, VariableScope scope, WordValues& out, std::set<std::string>& path,
                 int& budget) {
  if (--budget < 0 || out.texts.size() >= kMaxValues) {
    out.unknown = true;
    return;
  }
  std::optional<VariableReference> ref = leadingReference(word);
  if (!ref) {
    if (word.find_first_of("$`") != std::string::npos) out.unknown = true;
    out.texts.insert(word);
    return;
  }
  if (ref->op == ":+" || ref->op == "+") {
    resolveWord(ref->rest, scope, out, path, budget);
    resolveWord(ref->arg + ref->rest, scope, out, path, budget);
    return;
  }
  const bool withDefault = isOneOf(ref->op, {":-", "-", ":=", "="});
  if (withDefault) resolveWord(ref->arg + ref->rest, scope, out, path, budget);
  std::vector<const std::set<std::string>*> found;
  for (const Assignments* layer : scope) {
    if (auto it = layer->find(ref->name); it != layer->end()) found.push_back(&it->second);
  }
  if (found.empty() || path.contains(ref->name)) {
    if (!withDefault) {
      out.unknown = true;
      out.texts.insert(word);
    }
    return;
  }
  path.insert(ref->name);
  for (const std::set<std::string>* values : found) {
    for (const std::string& value : *values) resolveWord(value + ref->rest, scope, out, path, budget);
  }
  path.erase(ref->name);
}

// Whether a word is one command substitution, $(...) or `...`, whose output the walk cannot
// see: it stands for its words as one word (docker rm $(docker ps -aq) reads it so).
bool isSubstitution(std::string_view text) {
  if (text.size() > 2 && text.starts_with('`') && text.ends_with('`')) {
    return text.find('`', 1) == text.size() - 1;
  }
  if (!text.starts_with("$(") || !text.ends_with(')')) return false;
  int depth = 0;
  for (std::size_t k = 1; k < text.size(); ++k) {
    if (text[k] == '(') ++depth;
    if (text[k] == ')' && --depth == 0) return k == text.size() - 1;
  }
  return false;
}

// The variables a loop sets as it goes: `for NAME in WORDS` each of its words, and `read
// NAMES` (a while loop's condition) fed by a command through a pipe what that command
// writes, as its substitution: docker ps -q | while read c gives c "$(docker ps -q)".
void collectLoopVariables(const ShellScan& scan, const ShellCommand& c, Assignments& out) {
  const std::size_t p = programIndex(c.words);
  if (p >= c.words.size() || c.words[p].quoted) return;
  const std::vector<ShellWord>& w = c.words;
  if (w[p].text == "for" && p + 2 < w.size() && isShellName(w[p + 1].text) && w[p + 2].text == "in" &&
      !w[p + 2].quoted) {
    for (std::size_t i = p + 3; i < w.size(); ++i) out[w[p + 1].text].insert(w[i].text);
    return;
  }
  if (w[p].text != "read") return;
  const ShellCommand* feeder = nullptr;
  for (const ShellCommand& other : scan.commands) {
    if (&other == &c) break;
    if (other.pipeline == c.pipeline && other.context == c.context && !other.words.empty()) feeder = &other;
  }
  if (feeder == nullptr) return;
  std::vector<std::string> fed;
  for (const ShellWord& word : feeder->words) fed.push_back(word.text);
  const std::string value = "$(" + join(fed, " ") + ")";
  for (std::size_t i = p + 1; i < w.size(); ++i) {
    if (w[i].text.starts_with('-')) {
      // -d, -n, -N, -p, -t, -u and -a (an array's name) take the next word.
      if (w[i].text.size() == 2 && std::string_view("dnNptua").find(w[i].text[1]) != std::string_view::npos) ++i;
      continue;
    }
    if (isShellName(w[i].text)) out[w[i].text].insert(value);
  }
}

}  // namespace

void collectAssignments(const ShellScan& scan, Assignments& out) {
  for (const ShellCommand& c : scan.commands) {
    collectLoopVariables(scan, c, out);
    for (const ShellWord& w : c.words) {
      // ${NAME:=word} and ${NAME=word} assign the word where NAME has no value.
      for (std::size_t at = w.text.find("${"); at != std::string::npos; at = w.text.find("${", at)) {
        std::size_t length = 2;
        std::optional<VariableReference> ref = leadingReference(std::string_view(w.text).substr(at), &length);
        if (ref && (ref->op == ":=" || ref->op == "=")) out[ref->name].insert(ref->arg);
        at += ref ? length : 2;
      }
      if (!isAssignment(w.text)) continue;
      std::size_t eq = w.text.find('=');
      std::string name = w.text.substr(0, eq);
      if (name.ends_with('+')) continue;  // an append: the whole value is not known
      std::string value = w.text.substr(eq + 1);
      // name=(a b c): an array, whose elements ${name[@]} gives as words.
      if (!w.quoted && value.size() >= 2 && value.front() == '(' && value.back() == ')') {
        value = value.substr(1, value.size() - 2);
      }
      out[name].insert(std::move(value));
    }
  }
}

Assignments assignmentsOf(const ShellScan& scan, const Assignments& known) {
  Assignments out = known;
  collectAssignments(scan, out);
  return out;
}

std::optional<VariableReference> leadingReference(std::string_view word, std::size_t* length) {
  if (word.size() < 2 || word[0] != '$') return std::nullopt;
  auto nameEnd = [](std::string_view text, std::size_t from) {
    std::size_t k = from;
    while (k < text.size() && (std::isalnum(static_cast<unsigned char>(text[k])) || text[k] == '_')) ++k;
    return k;
  };
  if (word[1] != '{') {
    if (!isShellName(word.substr(1, 1))) return std::nullopt;
    const std::size_t end = nameEnd(word, 1);
    if (length != nullptr) *length = end;
    return VariableReference{.name = std::string(word.substr(1, end - 1)), .rest = std::string(word.substr(end))};
  }
  std::size_t end = nameEnd(word, 2);
  if (end == 2 || !isShellName(word.substr(2, end - 2))) return std::nullopt;
  // ${NAME[@]}, ${NAME[*]}, ${NAME[0]}: an array's elements, read as the whole array.
  if (end < word.size() && word[end] == '[') {
    const std::size_t close = word.find(']', end);
    if (close == std::string_view::npos || close + 1 >= word.size() || word[close + 1] != '}') return std::nullopt;
    if (length != nullptr) *length = close + 2;
    return VariableReference{.name = std::string(word.substr(2, end - 2)), .rest = std::string(word.substr(close + 2))};
  }
  // The operator, if any: one of -, =, +, ? with or without ":".
  std::size_t opEnd = end;
  if (opEnd < word.size() && word[opEnd] == ':') ++opEnd;
  if (opEnd < word.size() && std::string_view("-=+?").find(word[opEnd]) != std::string_view::npos) {
    ++opEnd;
  } else if (opEnd != end || (end < word.size() && word[end] != '}')) {
    return std::nullopt;
  }
  std::size_t close = opEnd;
  for (int depth = 1; close < word.size() && close < kMaxReferenceLength; ++close) {
    if (word[close] == '{') ++depth;
    if (word[close] == '}' && --depth == 0) break;
  }
  if (close >= word.size() || close >= kMaxReferenceLength || word[close] != '}') return std::nullopt;
  if (length != nullptr) *length = close + 1;
  std::string_view arg = word.substr(opEnd, close - opEnd);
  if (arg.size() >= 2 && (arg[0] == '"' || arg[0] == '\'') && arg.back() == arg[0]) arg = arg.substr(1, arg.size() - 2);
  return VariableReference{.name = std::string(word.substr(2, end - 2)),
                           .op = std::string(word.substr(end, opEnd - end)),
                           .arg = std::string(arg),
                           .rest = std::string(word.substr(close + 1))};
}

bool isVariableProgram(std::string_view word) {
  if (auto ref = leadingReference(word); ref && ref->rest.empty()) return true;
  return word.starts_with('$') && fs::baseName(word).find('$') != std::string::npos;
}

WordValues valuesOf(std::string_view word, VariableScope scope) {
  WordValues out;
  std::set<std::string> path;
  int budget = kMaxReferences;
  resolveWord(std::string(word), scope, out, path, budget);
  return out;
}

std::vector<CommandWords> expansions(const CommandWords& command, VariableScope scope) {
  std::vector<CommandWords> out = {{command[0]}};
  for (std::size_t i = 1; i < command.size(); ++i) {
    const std::string& word = command[i];
    std::vector<CommandWords> alternatives;
    if (word.find('$') == std::string::npos) {
      alternatives.push_back({word});
    } else {
      std::optional<VariableReference> ref = leadingReference(word);
      const bool whole = ref && ref->rest.empty();
      for (const std::string& text : valuesOf(word, scope).texts) {
        alternatives.push_back(whole && !isSubstitution(text) ? fields(text) : CommandWords{text});
      }
    }
    std::vector<CommandWords> next;
    for (const CommandWords& o : out) {
      for (const CommandWords& a : alternatives) {
        if (next.size() >= kMaxValues) break;
        CommandWords n = o;
        n.insert(n.end(), a.begin(), a.end());
        next.push_back(std::move(n));
      }
    }
    out = std::move(next);
  }
  return out;
}

}  // namespace brisko::migrate
