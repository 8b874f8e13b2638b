// Personas: the personas file, lookups by name and the listing order.
#include <set>

#include "base/fs.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/strings.h"
#include "base/yaml.h"
#include "voice/voice.h"

namespace brisko::voice {

namespace {

using yaml::DecodeErrors;
using yaml::Node;

// A personas file is a few KiB. Aliases are expanded into copies, so the node count
// (not the file size) is what bounds a file made of aliases of aliases.
constexpr yaml::ParseOptions kParseOptions{.maxDepth = 64, .maxNodes = 200'000};

// A null or scalar node is converted and handed to errs.assign. A map or sequence is recorded as a
// mismatch, and out is left unchanged.
void decodeString(const Node& n, std::string& out, DecodeErrors& errs) {
  if (!n.isNull() && !n.isScalar()) {
    errs.mismatch(n, "string");
    return;
  }
  errs.assign(out, yaml::toString(n));
}

// A null node leaves the table as it is. Non-scalar keys are reported and skipped. A value is
// stored only when errs.assign reports success. A repeated event key replaces the earlier list.
void decodePhrases(const Node& n, PhraseTable& out, DecodeErrors& errs) {
  if (n.isNull()) return;
  if (!n.isMap()) {
    errs.mismatch(n, "map[string][]string");
    return;
  }
  for (const yaml::Pair& p : n.pairs) {
    if (!p.key.isScalar()) {
      errs.mismatch(p.key, "string");
      continue;
    }
    std::vector<std::string> lines;
    if (errs.assign(lines, yaml::toStringList(p.value))) out[p.key.value] = std::move(lines);
  }
}

// Keys other than name, voice, description and phrases are ignored silently, and so are non-scalar
// keys.
void decodeEntry(const Node& n, UserPersona& e, DecodeErrors& errs) {
  if (n.isNull()) return;
  if (!n.isMap()) {
    errs.mismatch(n, "voice.UserPersona");
    return;
  }
  for (const yaml::Pair& p : n.pairs) {
    if (!p.key.isScalar()) continue;
    const std::string& k = p.key.value;
    if (k == "name") {
      decodeString(p.value, e.name, errs);
    } else if (k == "voice") {
      decodeString(p.value, e.voice, errs);
    } else if (k == "description") {
      decodeString(p.value, e.description, errs);
    } else if (k == "phrases") {
      decodePhrases(p.value, e.phrases, errs);
    }
  }
}

}  // namespace

// Phrases may be null. Both that case and an unknown event return the same static empty vector, so
// the reference stays valid.
const std::vector<std::string>& Persona::LineFor(std::string_view event) const {
  static const std::vector<std::string> none;
  if (!Phrases) return none;
  auto it = Phrases->find(std::string(event));
  return it == Phrases->end() ? none : it->second;
}

// BRISKO_VOICE_FILE overrides the default voices.yml in the user directory. The result is nullopt
// when there is no user directory.
std::optional<std::string> personasFilePath() {
  std::string custom = settings::env("BRISKO_VOICE_FILE");
  if (!custom.empty()) return custom;
  auto dir = fs::userDir();
  if (!dir) return std::nullopt;
  return *dir + "/voices.yml";
}

// An empty document gives no entries. The root must be a map, and only its "personas" key is read.
// Every decoded item is appended, but any recorded error fails the whole parse, and a fatal error
// stops the loop early.
Result<std::vector<UserPersona>> parseVoicesFile(std::string_view text) {
  auto root = yaml::parse(text, kParseOptions);
  if (!root) return fail(root.error());
  std::vector<UserPersona> entries;
  DecodeErrors errs;
  if (root->isNull()) return entries;
  if (!root->isMap()) {
    errs.mismatch(*root, "voice.voicesFile");
    return fail(errs.status().error());
  }
  for (const yaml::Pair& p : root->pairs) {
    if (!p.key.isScalar() || p.key.value != "personas" || p.value.isNull()) continue;
    if (!p.value.isSeq()) {
      errs.mismatch(p.value, "[]voice.UserPersona");
      continue;
    }
    for (const Node& item : p.value.items) {
      UserPersona e;
      decodeEntry(item, e, errs);
      entries.push_back(std::move(e));
      if (errs.fatal()) break;
    }
  }
  if (auto st = errs.status(); !st) return fail(st.error());
  return entries;
}

// All four keys are written for every entry, even when empty.
std::string encodeVoicesFile(const std::vector<UserPersona>& entries) {
  Node list = Node::seq();
  for (const UserPersona& e : entries) {
    Node phrases = Node::map();
    for (const auto& [event, lines] : e.phrases) {
      Node seq = Node::seq();
      for (const std::string& line : lines) seq.push(Node::str(line));
      phrases.add(event, std::move(seq));
    }
    Node entry = Node::map();
    entry.add("name", Node::str(e.name))
        .add("voice", Node::str(e.voice))
        .add("description", Node::str(e.description))
        .add("phrases", std::move(phrases));
    list.push(std::move(entry));
  }
  return yaml::emit(Node::map().add("personas", std::move(list)));
}

// Entries without a name or without phrases are dropped, and so are events with no lines. An entry
// whose events all have empty lists still passes, with an empty table.
std::vector<Persona> convertUserPersonas(const std::vector<UserPersona>& entries) {
  std::vector<Persona> out;
  for (const UserPersona& e : entries) {
    if (e.name.empty() || e.phrases.empty()) continue;
    auto phrases = std::make_shared<PhraseTable>();
    for (const auto& [event, lines] : e.phrases) {
      if (!lines.empty()) (*phrases)[event] = lines;
    }
    out.push_back(Persona{e.name, e.voice, e.description, std::move(phrases)});
  }
  return out;
}

// Any failure (no path, an unreadable file or a parse error) gives an empty list, so only the
// built-ins remain.
std::vector<Persona> LoadUserPersonas() {
  auto path = personasFilePath();
  if (!path) return {};
  auto text = fs::readFile(*path);
  if (!text) return {};
  auto entries = parseVoicesFile(*text);
  if (!entries) return {};
  return convertUserPersonas(*entries);
}

// User personas come first. A built-in is added only when no user persona has its name, compared
// without case, so a user entry overrides a built-in.
std::vector<Persona> allPersonas() {
  std::vector<Persona> out = LoadUserPersonas();
  std::set<std::string> taken;
  for (const Persona& p : out) taken.insert(lower(p.Name));
  for (const Persona& b : builtinPersonas()) {
    if (!taken.contains(lower(b.Name))) out.push_back(b);
  }
  return out;
}

std::vector<Persona> ListPersonas() { return allPersonas(); }

// Aliases are looked up on the lowercased name, so "Grim-Sysop" becomes "deadpan-tech". The first
// case-insensitive match wins, which means a user persona beats a built-in. The file is reread on
// every call. Without a match, the default built-in is returned, or else the last built-in.
Persona PersonaByName(std::string_view name) {
  std::string wanted(name);
  if (std::string_view target = aliasTarget(lower(name)); !target.empty()) wanted = std::string(target);
  for (Persona& p : allPersonas()) {
    if (equalFold(p.Name, wanted)) return std::move(p);
  }
  for (const Persona& b : builtinPersonas()) {
    if (b.Name == kDefaultPersona) return b;
  }
  return builtinPersonas().back();
}

}  // namespace brisko::voice
