/*
 * Adds a marketplace action to a pipeline file as a stage. parseMarketplaceRef splits
 * owner/repo[/subpath]@ref and checks every part against strict character patterns.
 * fetchMarketplaceYaml builds the raw-content address from those parts, checks it with
 * canonicalRawURL and downloads action.yml or action.yaml. parseMarketplaceYaml reads the name and
 * inputs with a line scanner, not a YAML parser. parseInputFlags and mergeInputDefaults combine
 * --input values with declared defaults, and renderMarketplaceStage writes the entry.
 * appendStageToFile splices the entry into the file's text without reformatting the rest, and
 * writes only when a reload shows one stage added and nothing else changed.
 */
#include "importers/marketplace.h"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/fs.h"
#include "base/gotext.h"
#include "base/settings.h"
#include "base/strings.h"
#include "base/yaml.h"
#include "config/config.h"

namespace brisko::importers {

namespace {

// Allows 1 to 39 characters: letters, digits and inner hyphens, starting and ending with a letter
// or digit.
const RE2& ownerPattern() {
  static const RE2 re(R"(^[A-Za-z0-9](?:[A-Za-z0-9-]{0,37}[A-Za-z0-9])?$)");
  return re;
}

// For the repository and for each segment of the sub-path.
const RE2& repoPattern() {
  // Allows 1 to 100 letters, digits, underscores, dots or hyphens.
  static const RE2 re(R"(^[A-Za-z0-9_.\-]{1,100}$)");
  return re;
}

const RE2& dotsOnlyPattern() {
  // Names made only of dots pass the repository pattern, so validateRepo rejects them with this
  // one.
  static const RE2 re(R"(^\.+$)");
  return re;
}

const RE2& refPattern() {
  // Starts with a letter or digit and has 1 to 100 characters; / is not allowed, so a ref cannot
  // add path segments.
  static const RE2 re(R"(^[A-Za-z0-9][A-Za-z0-9_.\-]{0,99}$)");
  return re;
}

// Percent-encoded dot, slash, backslash, NUL, line feed or carriage return.
const RE2& encodedEscapePattern() {
  // (?i) covers both %2e and %2E, and likewise for the others.
  static const RE2 re(R"((?i)%(?:2e|2f|5c|00|0a|0d))");
  return re;
}

const RE2& slugPattern() {
  // A run of anything but lowercase letters and digits becomes one hyphen in safeName.
  static const RE2 re(R"([^a-z0-9]+)");
  return re;
}

const RE2& plainInputPattern() {
  // None of these characters needs escaping inside single quotes; / is allowed for paths.
  static const RE2 re(R"(^[A-Za-z0-9_.\-/]+$)");
  return re;
}

// True when the expression matches somewhere in s (the anchored ones: all of s).
bool matches(const RE2& re, std::string_view s) { return RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), re); }

// Checks for space, tab, line feed and carriage return only.
bool hasWhiteSpace(std::string_view s) { return s.find_first_of(" \t\n\r") != std::string_view::npos; }

bool validateOwner(std::string_view owner) { return owner != "." && owner != ".." && matches(ownerPattern(), owner); }

bool validateRepo(std::string_view repo) { return matches(repoPattern(), repo) && !matches(dotsOnlyPattern(), repo); }

bool validateRef(std::string_view ref) {
  // ".." is refused anywhere in the ref, not only as a whole segment, so "v1..2" fails.
  return matches(refPattern(), ref) && ref.find("..") == std::string_view::npos && !matches(encodedEscapePattern(), ref);
}

bool validateSubpath(std::string_view sub) {
  if (sub.empty()) return true;
  // A leading, trailing or doubled slash would give an empty segment.
  if (sub.starts_with('/') || sub.ends_with('/') || sub.find("//") != std::string_view::npos) return false;
  if (matches(encodedEscapePattern(), sub)) return false;
  for (const std::string& seg : split(sub, '/')) {
    // Example: "lint/sub" passes, while "a/../b" fails on its ".." segment.
    if (seg == "." || seg == ".." || !matches(repoPattern(), seg)) return false;
  }
  return true;
}

std::string unquote(std::string_view s) {
  // Strips one pair of matching quotes only; escape sequences are not processed, and a lone quote
  // stays.
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    return std::string(s.substr(1, s.size() - 2));
  }
  return std::string(s);
}

std::size_t leadingBlanks(std::string_view line) {
  // Only spaces count; a line of spaces only gives its full length.
  std::size_t n = line.find_first_not_of(' ');
  return n == std::string_view::npos ? line.size() : n;
}

// ---- placing an entry in a pipeline file ----

std::string indentLines(std::string_view text, std::size_t indent) {
  std::string out;
  for (std::string_view line : splitLines(text)) {
    // Empty lines are dropped; every kept line gets exactly indent spaces in front and a line feed
    // after it, the last one too.
    if (line.empty()) continue;
    out.append(indent, ' ');
    out.append(line);
    out += '\n';
  }
  return out;
}

// Byte offset of the start of the 0-based line; the text's size past the last line.
std::size_t lineStart(std::string_view text, std::size_t line) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < line; ++i) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return text.size();
    pos = nl + 1;
  }
  return pos;
}

std::string insertAt(std::string_view text, std::size_t offset, std::string_view piece) {
  std::string out(text.substr(0, offset));
  // A prefix that does not end in a line feed gets one, so the piece always starts its own line,
  // even when the file lacks a final newline.
  if (!out.empty() && !out.ends_with('\n')) out += '\n';
  out.append(piece);
  out.append(text.substr(offset));
  return out;
}

bool blankOrComment(std::string_view line) {
  std::string_view t = trimSpace(line);
  return t.empty() || t.starts_with('#');
}

// The new text with the entry after the last item of a block stage list.
Result<std::string> appendToBlockList(std::string_view text, const yaml::Node& root, const yaml::Pair& stages,
                                      std::string_view entry) {
  std::vector<std::string_view> lines = splitLines(text);
  const yaml::Node& first = stages.value.items.front();
  // Line and column are 1-based; an item at column 1 leaves no room for a dash before it.
  if (first.line < 1 || static_cast<std::size_t>(first.line) > lines.size() || first.column < 2) {
    return fail("stage list not found");
  }
  std::string_view itemLine = lines[static_cast<std::size_t>(first.line - 1)];
  // The column points at the item's content, and stepping back over spaces should land just past
  // the dash. Example: in "  - name: a" the column is 5, index 4 steps back to 3, the dash is at
  // 2, and indent is 2.
  std::size_t dash = std::min(static_cast<std::size_t>(first.column - 1), itemLine.size());
  while (dash > 0 && itemLine[dash - 1] == ' ') --dash;
  // The new entry copies the dash's indent, so the first item must start its own line with nothing
  // but spaces before the dash.
  if (dash == 0 || itemLine[dash - 1] != '-' || itemLine.substr(0, dash - 1).find_first_not_of(' ') != std::string_view::npos) {
    return fail("stage list is not one item per line");
  }
  const std::size_t indent = dash - 1;

  // The list ends where the next top-level key (or the end of the document) begins; blank
  // and comment lines just before that belong to what follows.
  std::size_t end = lines.size();
  for (const yaml::Pair& p : root.pairs) {
    // key.line is 1-based, so key.line - 1 is the 0-based index of that later key's line, where
    // the list stops.
    if (p.key.line > stages.key.line) end = std::min(end, static_cast<std::size_t>(p.key.line - 1));
  }
  // The scan starts on the line after the stages key; a document marker there also ends the list.
  for (std::size_t i = static_cast<std::size_t>(stages.key.line); i < end; ++i) {
    if (lines[i].starts_with("---") || lines[i].starts_with("...")) {
      end = i;
      break;
    }
  }
  while (end > static_cast<std::size_t>(first.line) && blankOrComment(lines[end - 1])) --end;
  // The entry goes in at the start of line end: after the last item's lines and before any
  // trailing blank or comment lines.
  return insertAt(text, lineStart(text, end), indentLines(entry, indent));
}

// "stages: []" becomes "stages:" with the entry under it.
Result<std::string> replaceEmptyFlowList(std::string_view text, const yaml::Pair& stages, std::string_view entry) {
  std::vector<std::string_view> lines = splitLines(text);
  const yaml::Node& v = stages.value;
  // Only the form whose value sits on the key's own line is handled.
  if (v.line != stages.key.line || v.line < 1 || static_cast<std::size_t>(v.line) > lines.size() || v.column < 1) {
    return fail("stage list not found");
  }
  std::string_view line = lines[static_cast<std::size_t>(v.line - 1)];
  std::size_t at = static_cast<std::size_t>(v.column - 1);
  // The value must be written exactly as []; another empty flow form such as "[ ]" is refused.
  if (line.substr(at, 2) != "[]") return fail("stages is not a block list");
  std::string_view rest = trimSpace(line.substr(at + 2));
  // Only a comment may follow the brackets.
  if (!rest.empty() && !rest.starts_with('#')) return fail("stages is not a block list");
  std::string head(line.substr(0, at));
  while (!head.empty() && head.back() == ' ') head.pop_back();
  // Example: "stages: [] # none" becomes "stages: # none", and the entry goes two spaces deeper
  // than the key's own indent.
  if (!rest.empty()) head += " " + std::string(rest);
  head += '\n';
  std::size_t begin = lineStart(text, static_cast<std::size_t>(v.line - 1));
  // after is the start of the next line, so the whole old line is replaced.
  std::size_t after = lineStart(text, static_cast<std::size_t>(v.line));
  std::string out(text.substr(0, begin));
  out += head;
  out += indentLines(entry, leadingBlanks(line) + 2);
  out.append(text.substr(after));
  return out;
}

}  // namespace

Result<actionRef> parseMarketplaceRef(std::string_view arg) {
  auto unrecognized = [&] {
    return fail(fmt::format("unrecognized action ref {} — expected owner/repo@ref", gotext::quote(arg)));
  };
  std::string_view s = trimSpace(arg);
  if (s.empty() || hasWhiteSpace(s)) return unrecognized();
  // The last @ splits off the ref; an @ at the start or the end leaves one side empty and is
  // refused.
  std::size_t at = s.rfind('@');
  if (at == std::string_view::npos || at == 0 || at == s.size() - 1) return unrecognized();
  // Example: "org/tools/lint/sub@v2" gives owner org, repo tools, subpath lint/sub and ref v2.
  std::vector<std::string> parts = split(s.substr(0, at), '/');
  if (parts.size() < 2) return unrecognized();
  actionRef ref;
  ref.Owner = parts[0];
  ref.Repo = parts[1];
  ref.Subpath = join(std::span<const std::string>(parts).subspan(2), "/");
  ref.Ref = std::string(s.substr(at + 1));
  // The shape is checked first and the characters second, and each failure has its own message.
  if (!validateMarketplaceRef(ref)) {
    return fail(fmt::format("rejected action ref {} — invalid characters or traversal", gotext::quote(arg)));
  }
  return ref;
}

bool validateMarketplaceRef(const actionRef& ref) {
  return validateOwner(ref.Owner) && validateRepo(ref.Repo) && validateRef(ref.Ref) && validateSubpath(ref.Subpath);
}

std::optional<std::string> canonicalRawURL(std::string_view url, const http::Url& base) {
  // Whitespace and encoded dots, slashes, backslashes and control bytes are refused before any
  // parsing.
  if (hasWhiteSpace(url) || matches(encodedEscapePattern(), url)) return std::nullopt;
  // The path checks run on the raw text before parseUrl, so doubled slashes and dot segments are
  // refused as written.
  if (std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    std::string_view rest = url.substr(scheme + 3);
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view path = rest.substr(slash);
    if (path.find("//") != std::string_view::npos || path.find("/../") != std::string_view::npos ||
        path.find("/./") != std::string_view::npos || path.ends_with("/..") || path.ends_with("/.")) {
      return std::nullopt;
    }
  }
  auto u = http::parseUrl(url);
  if (!u) return std::nullopt;
  // The URL must keep the base's scheme, host and port, compared as parsed.
  if (u->scheme != base.scheme || u->host != base.host || u->port != base.port) return std::nullopt;
  if (!u->userinfo.empty() || !u->query.empty() || !u->fragment.empty()) return std::nullopt;
  // Example: with base path "/raw", "/raw/o/r/v1/action.yml" passes, but a path starting "/rawx/"
  // fails because of the added slash.
  if (!u->path.starts_with(base.path + "/")) return std::nullopt;
  // The returned address is rebuilt from the origin and path alone.
  return u->origin() + u->path;
}

marketplaceFetchOptions defaultMarketplaceFetchOptions() {
  marketplaceFetchOptions o;
  // The base address comes from settings, and the environment variable may replace the timeout
  // default.
  o.baseURL = settings::githubRawURL();
  o.timeout = settings::durationSetting("BRISKO_ACTION_FETCH_TIMEOUT", o.timeout);
  return o;
}

Result<fetchedAction> fetchMarketplaceYaml(const ContextPtr& ctx, const actionRef& ref,
                                           const marketplaceFetchOptions& options) {
  auto base = http::parseUrl(options.baseURL);
  // A base with credentials in it is refused, as is any scheme other than http or https.
  if (!base || (base->scheme != "https" && base->scheme != "http") || !base->userinfo.empty()) {
    return fail("invalid raw-content address (BRISKO_GITHUB_RAW_URL)");
  }
  http::Options opts;
  opts.timeout = options.timeout;
  opts.maxBody = options.maxBody;
  // Once on https, a redirect may not go back to plain http.
  opts.httpsOnlyRedirects = base->scheme == "https";
  http::Client client(opts);
  // action.yml is tried first. A non-200 answer moves on to action.yaml, while a transport error
  // or an over-size body stops at once.
  for (std::string_view file : {"action.yml", "action.yaml"}) {
    std::string part = ref.Subpath.empty() ? std::string(file) : ref.Subpath + "/" + std::string(file);
    std::string url =
        fmt::format("{}{}/{}/{}/{}/{}", base->origin(), base->path, ref.Owner, ref.Repo, ref.Ref, part);
    auto canonical = canonicalRawURL(url, *base);
    // A refused URL fails the whole fetch rather than moving on to the next file name.
    if (!canonical) return fail(fmt::format("refused non-canonical URL for {}/{}", ref.Owner, ref.Repo));
    auto resp = client.get(*canonical, {}, ctx);
    if (!resp) return fail(resp.error());
    if (resp->status != 200) continue;
    if (resp->truncated) return fail(fmt::format("{} is larger than {} bytes", file, options.maxBody));
    // The body is returned together with the canonical address it was fetched from.
    return fetchedAction{std::move(resp->body), *canonical};
  }
  return fail(fmt::format("no action.yml at {}/{}@{}", ref.Owner, ref.Repo, ref.Ref));
}

actionMeta parseMarketplaceYaml(std::string_view text) {
  actionMeta meta;
  std::map<std::string, marketplaceInput> inputs;
  marketplaceInput* current = nullptr;
  bool inBlock = false;
  for (std::string_view raw : splitLines(text)) {
    std::string line;
    for (char c : raw) {
      // Tabs count as two spaces, so a tab-indented file reaches the same indent levels.
      if (c == '\t') {
        line += "  ";
      } else {
        line += c;
      }
    }
    if (!inBlock) {
      // name: is taken only at column 0 and only outside the inputs block; a later top-level name:
      // overrides an earlier one.
      if (line.starts_with("name:")) {
        meta.Name = unquote(trimSpace(std::string_view(line).substr(5)));
      } else if (trimSpace(line) == "inputs:") {
        inBlock = true;
        current = nullptr;
      }
      continue;
    }
    // A non-indented line holding a colon is the next top-level key, so it closes the block; that
    // line is not examined any further.
    if (!line.empty() && line[0] != ' ' && line.find(':') != std::string::npos) {
      inBlock = false;
      current = nullptr;
      continue;
    }
    std::size_t blanks = leadingBlanks(line);
    std::string_view trimmed = trimSpace(line);
    // Two or three spaces and a trailing colon declare an input; its properties sit at four or
    // more spaces.
    if ((blanks == 2 || blanks == 3) && trimmed.ends_with(':')) {
      std::string name(trimmed.substr(0, trimmed.size() - 1));
      // A name declared twice is one input: the later declaration wins.
      current = &(inputs[name] = marketplaceInput{name});
      continue;
    }
    std::size_t colon = line.find(':');
    // Only default and required are read; required is true for "true" in any casing and false
    // otherwise.
    if (current != nullptr && blanks >= 4 && colon != std::string::npos) {
      std::string_view key = trimSpace(std::string_view(line).substr(0, colon));
      std::string value = unquote(trimSpace(std::string_view(line).substr(colon + 1)));
      if (key == "default") {
        current->def = value;
      } else if (key == "required") {
        current->required = equalFold(value, "true");
      }
    }
  }
  // std::map yields the inputs sorted by name, not in the order they were declared.
  for (auto& [name, input] : inputs) meta.Inputs.push_back(std::move(input));
  if (meta.Inputs.empty()) {
    meta.Warnings.push_back("action declares no inputs — may be a Docker/JS action without documented parameters");
  }
  return meta;
}

std::map<std::string, std::string> parseInputFlags(const std::vector<std::string>& values) {
  std::map<std::string, std::string> out;
  for (const std::string& v : values) {
    std::size_t eq = v.find('=');
    // Entries without = or with an empty name are dropped silently. The split is at the first =,
    // so "tag=a=b" sets tag to "a=b", and a repeated name keeps its last value.
    if (eq == std::string::npos || eq == 0) continue;
    out[v.substr(0, eq)] = v.substr(eq + 1);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> mergeInputDefaults(const std::vector<marketplaceInput>& inputs,
                                                                    const std::map<std::string, std::string>& given,
                                                                    std::vector<std::string>& warnings) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const marketplaceInput& in : inputs) {
    // The output follows the declared inputs: a given name that the action does not declare is
    // ignored, and a given empty value still wins over the default.
    if (auto it = given.find(in.name); it != given.end()) {
      out.emplace_back(in.name, it->second);
    } else if (in.required && in.def.empty()) {
      warnings.push_back(fmt::format("required input {} has no default — supply --input {}=<value>",
                                     gotext::quote(in.name), in.name));
    } else if (!in.def.empty()) {
      out.emplace_back(in.name, in.def);
    }
  }
  return out;
}

std::string safeName(std::string_view name) {
  // Example: "Setup Node.js" becomes "setup-node-js"; a name made only of symbols becomes empty.
  std::string s = lower(name);
  RE2::GlobalReplace(&s, slugPattern(), "-");
  std::string_view t = s;
  while (t.starts_with('-')) t.remove_prefix(1);
  while (t.ends_with('-')) t.remove_suffix(1);
  return std::string(t);
}

std::string quoteYamlScalar(std::string_view value) {
  // Plain values are still single-quoted so that "true" or "123" stay strings. The pattern admits
  // no quote, so nothing needs escaping, and an empty value goes to yaml::quoted.
  if (matches(plainInputPattern(), value)) return "'" + std::string(value) + "'";
  return yaml::quoted(value);
}

std::string renderMarketplaceStage(const actionRef& ref, std::string_view name,
                                   const std::vector<std::pair<std::string, std::string>>& values) {
  std::string uses = ref.Owner + "/" + ref.Repo;
  if (!ref.Subpath.empty()) uses += "/" + ref.Subpath;
  uses += "@" + ref.Ref;
  // The entry starts at column 0 and appendStageToFile adds the list's indent; an empty name falls
  // back to the repository name.
  std::string out = fmt::format("- name: {}\n  uses: {}\n", safeName(name.empty() ? ref.Repo : name), uses);
  // No with: block is written when no input has a value.
  if (values.empty()) return out;
  out += "  with:\n";
  // Input names come from the action's file: anything but a plain name is quoted as a key.
  for (const auto& [key, value] : values) out += fmt::format("    {}: {}\n", yaml::scalar(key), quoteYamlScalar(value));
  return out;
}

Status appendStageToFile(const std::string& path, std::string_view entry) {
  std::string text;
  // A new file gets 0644; an existing file keeps its permission bits, including setuid, setgid and
  // sticky.
  mode_t mode = 0644;
  if (auto existing = fs::readFile(path)) {
    text = std::move(*existing);
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  } else if (!existing.error().is(kErrNotExist)) {
    return fail(existing.error());
  }
  auto unchanged = [&](std::string_view why) { return fail(fmt::format("{}: {} (left unchanged)", path, why)); };

  // The text is parsed twice: as a config, to compare stages before and after, and as YAML, for
  // the line and column positions the splice needs.
  auto before = config::ParseFileText(text);
  if (!before) return fail(Error::wrap(path + " does not load (left unchanged)", before.error()));
  auto root = yaml::parse(text);
  if (!root) return fail(Error::wrap(path + " does not load (left unchanged)", root.error()));

  const yaml::Pair* stages = nullptr;
  for (const yaml::Pair& p : root->pairs) {
    // The loop does not break, so with a repeated stages key the last one is used.
    if (p.key.isScalar() && p.key.value == "stages") stages = &p;
  }
  Result<std::string> updated;
  if (stages == nullptr) {
    // A new, empty or stage-less file: the list begins here.
    updated = insertAt(text, text.size(), "stages:\n" + indentLines(entry, 2));
  } else if (stages->value.isSeq() && stages->value.style != yaml::Style::Flow && !stages->value.items.empty()) {
    updated = appendToBlockList(text, *root, *stages, entry);
  } else if (stages->value.isSeq() && stages->value.items.empty()) {
    updated = replaceEmptyFlowList(text, *stages, entry);
  } else if (stages->value.isNull()) {
    // "stages:" with nothing after it; any other null form fails the check below.
    updated = insertAt(text, lineStart(text, static_cast<std::size_t>(stages->key.line)), indentLines(entry, 2));
  } else {
    return unchanged("stages is not a block list; add the stage by hand");
  }
  if (!updated) return unchanged(updated.error().message());

  // The file must load with exactly one more stage at the end and nothing else changed.
  auto added = config::ParseFileText("stages:\n" + indentLines(entry, 2));
  auto after = config::ParseFileText(*updated);
  if (!added || added->Stages.size() != 1 || !after || after->Stages.empty() ||
      after->Stages.back() != added->Stages.front()) {
    return unchanged("the stage list could not take the entry");
  }
  // Once the new stage is dropped, the rest must match the old configuration exactly.
  after->Stages.pop_back();
  // Warnings name lines, which the added entry moves.
  after->Warnings.clear();
  before->Warnings.clear();
  if (*after != *before) return unchanged("the stage list could not take the entry");
  // The file is written atomically with the mode recorded above.
  return fs::writeFileAtomic(path, *updated, mode);
}

}  // namespace brisko::importers
