#include "migrate/ant.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/paths.h"
#include "base/strings.h"

namespace brisko::migrate {

namespace {

// ---- a small reader for the part of a build file the converter needs ----
//
// It walks the markup, skipping comments, CDATA sections, processing instructions and the
// document type declaration, and keeps the stack of open elements, so that a commented-out
// target or a nested <target> of an <ant> or <subant> call is not taken for one of the
// project's own targets. Malformed markup never fails: the reader stops or reads on.

struct AntScan {
  std::vector<std::string> targets;  // distinct, in document order
  std::string defaultTarget;
};

bool isXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Decodes the predefined entities and character references; attribute white space becomes
// blanks, as an XML reader normalises it. Unknown entities are kept as written.
std::string decodeAttribute(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\t' || c == '\n' || c == '\r') {
      out += ' ';
      continue;
    }
    if (c != '&') {
      out += c;
      continue;
    }
    std::size_t semi = raw.find(';', i);
    if (semi == std::string_view::npos) {
      out += c;
      continue;
    }
    std::string_view entity = raw.substr(i + 1, semi - i - 1);
    std::optional<char32_t> cp;
    if (entity == "lt") {
      cp = '<';
    } else if (entity == "gt") {
      cp = '>';
    } else if (entity == "amp") {
      cp = '&';
    } else if (entity == "quot") {
      cp = '"';
    } else if (entity == "apos") {
      cp = '\'';
    } else if (entity.size() > 1 && entity[0] == '#') {
      bool hex = entity[1] == 'x';
      std::string_view digits = entity.substr(hex ? 2 : 1);
      char32_t v = 0;
      bool good = !digits.empty() && digits.size() <= 8;
      for (char d : digits) {
        int n = -1;
        if (d >= '0' && d <= '9') {
          n = d - '0';
        } else if (hex && d >= 'a' && d <= 'f') {
          n = d - 'a' + 10;
        } else if (hex && d >= 'A' && d <= 'F') {
          n = d - 'A' + 10;
        }
        if (n < 0) {
          good = false;
          break;
        }
        v = v * (hex ? 16 : 10) + static_cast<char32_t>(n);
      }
      if (good && v > 0 && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) cp = v;
    }
    if (!cp) {
      out += c;
      continue;
    }
    gotext::appendRune(out, *cp);
    i = semi;
  }
  return out;
}

// The end of a "<!...>" declaration starting at pos (after "<!"): its closing ">" outside
// quotes and outside an internal subset in brackets (whose comments may hold ">").
std::size_t skipDeclaration(std::string_view text, std::size_t pos) {
  int brackets = 0;
  while (pos < text.size()) {
    char c = text[pos];
    if (c == '"' || c == '\'') {
      std::size_t close = text.find(c, pos + 1);
      if (close == std::string_view::npos) return text.size();
      pos = close + 1;
      continue;
    }
    if (brackets > 0 && text.substr(pos).starts_with("<!--")) {
      std::size_t end = text.find("-->", pos + 4);
      if (end == std::string_view::npos) return text.size();
      pos = end + 3;
      continue;
    }
    if (c == '[') {
      ++brackets;
    } else if (c == ']' && brackets > 0) {
      --brackets;
    } else if (c == '>' && brackets == 0) {
      return pos + 1;
    }
    ++pos;
  }
  return text.size();
}

// The attributes of a start tag from i (after its name) to its end, quoted values
// decoded; i moves past the tag. Whether the tag was closed (by ">" or "/>"); a tag that
// is not stops where the next markup starts.
bool readAttributes(std::string_view text, std::size_t& i, std::vector<std::pair<std::string, std::string>>& attrs,
                    bool& selfClosing) {
  while (i < text.size()) {
    while (i < text.size() && isXMLSpace(text[i])) ++i;
    if (i >= text.size()) break;
    if (text[i] == '>') {
      ++i;
      return true;
    }
    if (text.substr(i).starts_with("/>")) {
      selfClosing = true;
      i += 2;
      return true;
    }
    if (text[i] == '<') break;  // an unclosed tag: let the next markup start here
    std::size_t attrStart = i;
    while (i < text.size() && !isXMLSpace(text[i]) && text[i] != '=' && text[i] != '>' && text[i] != '/' &&
           text[i] != '<') {
      ++i;
    }
    std::string attrName = lower(text.substr(attrStart, i - attrStart));
    if (attrName.empty()) {
      ++i;  // a lone "/" or "="
      continue;
    }
    while (i < text.size() && isXMLSpace(text[i])) ++i;
    std::string value;
    if (i < text.size() && text[i] == '=') {
      ++i;
      while (i < text.size() && isXMLSpace(text[i])) ++i;
      if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        std::size_t close = text.find(text[i], i + 1);
        if (close == std::string_view::npos) {
          i = text.size();
          break;
        }
        value = decodeAttribute(text.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        std::size_t valueStart = i;
        while (i < text.size() && !isXMLSpace(text[i]) && text[i] != '>' && text[i] != '<') ++i;
        value = decodeAttribute(text.substr(valueStart, i - valueStart));
      }
    }
    attrs.emplace_back(std::move(attrName), std::move(value));
  }
  return false;
}

AntScan scanAntBuildFile(std::string_view text) {
  AntScan scan;
  std::set<std::string, std::less<>> seen;
  std::vector<std::string> open;  // lower-cased names of the open elements
  bool rootSeen = false;
  std::size_t pos = 0;
  auto skipPast = [&](std::string_view terminator, std::size_t from) {
    std::size_t end = text.find(terminator, from);
    pos = end == std::string_view::npos ? text.size() : end + terminator.size();
  };
  while (pos < text.size()) {
    std::size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) break;
    std::string_view at = text.substr(lt);
    if (at.starts_with("<!--")) {
      skipPast("-->", lt + 4);
      continue;
    }
    if (at.starts_with("<![CDATA[")) {
      skipPast("]]>", lt + 9);
      continue;
    }
    if (at.starts_with("<?")) {
      skipPast("?>", lt + 2);
      continue;
    }
    if (at.starts_with("<!")) {
      pos = skipDeclaration(text, lt + 2);
      continue;
    }
    bool endTag = at.starts_with("</");
    std::size_t i = lt + (endTag ? 2 : 1);
    std::size_t nameStart = i;
    while (i < text.size() && !isXMLSpace(text[i]) && text[i] != '>' && text[i] != '/' && text[i] != '<') ++i;
    std::string name = lower(text.substr(nameStart, i - nameStart));
    if (name.empty()) {  // a stray "<"
      pos = lt + 1;
      continue;
    }
    if (endTag) {
      auto it = std::find(open.rbegin(), open.rend(), name);
      if (it != open.rend()) open.erase(std::next(it).base(), open.end());
      skipPast(">", i);
      continue;
    }
    // Attributes; quoted values may hold ">".
    std::vector<std::pair<std::string, std::string>> attrs;
    bool selfClosing = false;
    const bool closed = readAttributes(text, i, attrs, selfClosing);
    pos = i;
    if (!closed) continue;
    auto attrValue = [&](std::string_view key) -> std::string {
      for (const auto& [k, v] : attrs) {
        if (k == key) return v;
      }
      return "";
    };
    if (!rootSeen) {
      rootSeen = true;
      if (name == "project") scan.defaultTarget = attrValue("default");
    }
    // Only the project's own targets: a <target> nested in a task names a target elsewhere.
    if (name == "target" && open.size() == 1 && open[0] == "project") {
      std::string target = attrValue("name");
      if (!target.empty() && seen.insert(target).second) scan.targets.push_back(std::move(target));
    }
    if (!selfClosing) open.push_back(std::move(name));
  }
  return scan;
}

// ---- tables ----

bool inList(std::string_view name, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool isPackagingTarget(std::string_view name) {
  return inList(name, {"dist", "jar", "war", "ear", "package", "build", "assemble", "release"});
}

bool isStandardTarget(std::string_view name) {
  return inList(name,
                {"clean", "compile", "test", "dist", "jar", "war", "package", "build", "assemble", "init", "prepare"});
}

constexpr std::string_view kBuildCandidates[] = {"dist", "jar", "war", "package", "build", "assemble"};

bool isAntDeployTarget(std::string_view name) {
  std::string low = lower(name);
  for (std::string_view word : {"deploy", "publish", "upload"}) {
    if (low == word) return true;
    if (low.size() > word.size() && low.starts_with(word)) {
      char sep = low[word.size()];
      if (sep == '-' || sep == '_' || sep == '.') return true;
    }
  }
  return false;
}

std::vector<std::string> inferAntDeployBranches(std::string_view name) {
  std::string low = lower(name);
  auto has = [&](std::string_view s) { return low.find(s) != std::string::npos; };
  if (has("prod")) return {"main", "master"};
  if (has("stage") || has("staging")) return {"staging", "main"};
  if (has("qa")) return {"qa"};
  if (has("dev")) return {"develop", "dev"};
  return {"main", "master"};
}

std::string antCommand(std::string_view target) { return "ant " + shellQuote(target); }

// Go's filepath.Dir; "" when the path has no folder part.
std::string folderOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  std::string dir = fs::cleanPath(path.substr(0, slash + 1));
  return dir == "." ? "" : dir;
}

class AntConverter {
 public:
  Planned<AntConvertResult> run(std::string_view content, std::string_view path) {
    AntScan scan = scanAntBuildFile(content);
    if (scan.targets.empty()) {
      out_.result.Warnings.push_back("build.xml had no <target> declarations — no stages generated");
      return std::move(out_);
    }
    out_.result.Targets = scan.targets;
    writeAntStages(scan, folderOf(path));
    classifyAntDeploys(scan.targets);
    appendAntUnknownWarnings(scan.targets);
    out_.result.BriskoYAML = renderPipeline(out_.plan);
    return std::move(out_);
  }

 private:
  void addStage(std::string name, const std::string& folder, std::string command) {
    PlannedStage stage;
    stage.name = std::move(name);
    stage.dir = folder;
    // The check has no `run`: its name is its command.
    stage.checks.push_back(PlannedCheck{.name = std::move(command)});
    out_.plan.stages.push_back(std::move(stage));
    ++out_.result.StagesConverted;
    ++out_.result.StepsConverted;
  }

  void writeAntStages(const AntScan& scan, const std::string& folder) {
    std::set<std::string, std::less<>> targets(scan.targets.begin(), scan.targets.end());
    if (targets.contains("clean")) addStage("clean", folder, "ant clean");
    if (targets.contains("compile")) {
      addStage("compile", folder, "ant compile");
    } else if (!scan.defaultTarget.empty() && scan.defaultTarget != "clean" && scan.defaultTarget != "test") {
      addStage("compile", folder, antCommand(scan.defaultTarget));
    }
    if (targets.contains("test")) addStage("test", folder, "ant test");
    for (std::string_view candidate : kBuildCandidates) {
      if (targets.contains(candidate)) {
        addStage("build", folder, antCommand(candidate));
        break;
      }
    }
  }

  void classifyAntDeploys(const std::vector<std::string>& targets) {
    for (const std::string& name : targets) {
      if (isPackagingTarget(name) || !isAntDeployTarget(name)) continue;
      out_.result.Deploys.push_back(AntDeployTarget{name, antCommand(name), inferAntDeployBranches(name), "push"});
    }
  }

  void appendAntUnknownWarnings(const std::vector<std::string>& targets) {
    for (const std::string& name : targets) {
      if (isStandardTarget(name)) continue;
      bool deploy = std::any_of(out_.result.Deploys.begin(), out_.result.Deploys.end(),
                                [&](const AntDeployTarget& d) { return d.Name == name; });
      if (deploy) continue;
      out_.result.Warnings.push_back(
          fmt::format("Ant target {} not in standard set — add `{}` to brisko.yml manually if needed",
                      gotext::quote(name), antCommand(name)));
    }
  }

  Planned<AntConvertResult> out_;
};

}  // namespace

// The names ConvertAnt reads, invalid UTF-8 replaced the same way.
std::vector<std::string> ExtractAntTargets(std::string_view content) {
  return scanAntBuildFile(toValidUTF8(content)).targets;
}

Planned<AntConvertResult> ConvertAntPlanned(std::string_view content, std::string_view path) {
  // Pipeline text is YAML, which holds only UTF-8: convert what will be written.
  bool replaced = false;
  std::string text = toValidUTF8(content, &replaced);
  Planned<AntConvertResult> planned = AntConverter().run(text, path);
  if (replaced) {
    planned.result.Warnings.insert(planned.result.Warnings.begin(),
                                   "build.xml is not valid UTF-8 — invalid bytes were replaced with U+FFFD");
  }
  return planned;
}

AntConvertResult ConvertAnt(std::string_view content, std::string_view path) {
  return ConvertAntPlanned(content, path).result;
}

}  // namespace brisko::migrate
