#include "migrate/repository_runs.h"

#include <fnmatch.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/json.h"
#include "base/paths.h"
#include "base/strings.h"
#include "migrate/shell_scan.h"

namespace brisko::migrate {

namespace {

// A folder the view can read from: the top or a folder below it, as the walker names it.
std::optional<std::string> readableFolder(std::string_view folder) {
  if (folder.empty()) return std::string();
  if (folder.starts_with('~') || folder.starts_with('/') || folder.starts_with('$')) return std::nullopt;
  std::string rel = repositoryPath(folder);
  if (rel.empty() || rel == ".") return std::nullopt;
  return rel;
}

std::string inside(std::string_view folder, std::string_view name) {
  return folder.empty() ? std::string(name) : fs::joinPath(folder, name);
}

// ---- make ----

// Includes and nested expansions followed at most this deep, and recipe lines at most
// this many: a hostile Makefile must not make a conversion slow.
constexpr int kMaxIncludes = 8;
constexpr int kMaxExpansion = 16;
constexpr std::size_t kMaxRecipeLines = 4096;

struct Rule {
  std::vector<std::string> prerequisites;
  std::vector<std::string> recipe;  // as written, after the recipe prefix
};

struct Makefile {
  std::map<std::string, Rule, std::less<>> rules;
  std::string first;  // the default goal
  std::map<std::string, std::string, std::less<>> vars;
};

// The lines of a Makefile with backslash-newline continuations joined.
std::vector<std::string> makeLines(std::string_view text) {
  std::vector<std::string> out;
  std::string line;
  for (std::string_view raw : splitLines(text)) {
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    // A recipe line continued: make takes the recipe tab off the next line too.
    if (!line.empty() && raw.starts_with('\t')) raw.remove_prefix(1);
    std::size_t backslashes = 0;
    while (backslashes < raw.size() && raw[raw.size() - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 1) {
      line += raw.substr(0, raw.size() - 1);
      line += ' ';
      continue;
    }
    line += raw;
    out.push_back(std::move(line));
    line.clear();
  }
  if (!line.empty()) out.push_back(std::move(line));
  return out;
}

// The text with its make references read: $(NAME) and ${NAME} as the Makefile's value,
// $(MAKE) as make, $$ as $, $@ $< $^ as the target's; $(shell cmd) as the shell's $(cmd).
// A variable the Makefile does not set is left to the shell as ${NAME}.
class Expander {
 public:
  Expander(const Makefile& mk, std::string target = {}, std::vector<std::string> prerequisites = {})
      : mk_(mk), target_(std::move(target)), prerequisites_(std::move(prerequisites)) {}

  std::string operator()(std::string_view text, int depth = 0) const {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '$' || i + 1 >= text.size()) {
        out += text[i];
        continue;
      }
      const char next = text[i + 1];
      if (next == '$') {
        out += '$';
        ++i;
      } else if (next == '(' || next == '{') {
        const char close = next == '(' ? ')' : '}';
        std::size_t end = i + 2;
        for (int nest = 1; end < text.size(); ++end) {
          if (text[end] == next) ++nest;
          if (text[end] == close && --nest == 0) break;
        }
        if (end >= text.size()) {
          out += text.substr(i);
          break;
        }
        out += reference(text.substr(i + 2, end - i - 2), depth);
        i = end;
      } else {
        out += reference(text.substr(i + 1, 1), depth);
        ++i;
      }
    }
    return out;
  }

 private:
  std::string reference(std::string_view inner, int depth) const {
    if (depth >= kMaxExpansion) return "";
    const std::size_t blank = inner.find_first_of(" \t");
    if (blank != std::string_view::npos) {
      // A function: $(shell ...) runs its command; the others compute text the walker
      // reads as it stands.
      const std::string_view function = inner.substr(0, blank);
      const std::string args = (*this)(trimSpace(inner.substr(blank)), depth + 1);
      if (function == "shell") return "$(" + args + ")";
      return "$(" + std::string(function) + " " + args + ")";
    }
    const std::string name = (*this)(inner, depth + 1);
    if (name == "MAKE") return "make";
    if (name == "@") return target_;
    if (name == "<") return prerequisites_.empty() ? "" : prerequisites_.front();
    if (name == "^" || name == "+") return join(prerequisites_, " ");
    if (auto it = mk_.vars.find(name); it != mk_.vars.end()) return (*this)(it->second, depth + 1);
    // DESTDIR stages an install, and is empty unless the command line gives it: read as a
    // variable it would hide the system folder the install writes into.
    if (name.empty() || name == "DESTDIR" || !isShellNameText(name)) return "";
    return "${" + name + "}";
  }

  static bool isShellNameText(std::string_view name) {
    return !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_') &&
           std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
  }

  const Makefile& mk_;
  std::string target_;
  std::vector<std::string> prerequisites_;
};

// A variable assignment: NAME = value with one of the operators make reads (=, :=, ::=,
// ?=, +=, !=), after export or override. Nothing for a line that is none.
struct Assignment {
  std::string name;
  std::string op;
  std::string value;
};

std::optional<Assignment> makeAssignment(std::string_view line) {
  for (std::string_view prefix : {"export ", "override ", "private "}) {
    if (line.starts_with(prefix)) line = trimSpace(line.substr(prefix.size()));
  }
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0) return std::nullopt;
  std::size_t opStart = eq;
  while (opStart > 0 && std::string_view(":?+!").find(line[opStart - 1]) != std::string_view::npos) --opStart;
  const std::string_view name = trimSpace(line.substr(0, opStart));
  if (name.empty() || name.find_first_of(" \t:") != std::string_view::npos) return std::nullopt;
  return Assignment{std::string(name), std::string(line.substr(opStart, eq + 1 - opStart)),
                    std::string(trimSpace(line.substr(eq + 1)))};
}

// The part of a line before an unescaped "#".
std::string_view withoutComment(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == '#') {
      return line.substr(0, i);
    }
  }
  return line;
}

void readMakefile(std::string_view text, std::string_view folder, const RepositoryFiles& files, Makefile& mk,
                  int includes) {
  std::vector<std::string> targets;  // the rule recipe lines go to
  bool inDefine = false;
  for (const std::string& raw : makeLines(text)) {
    if (inDefine) {
      if (trimSpace(raw).starts_with("endef")) inDefine = false;
      continue;
    }
    if (raw.starts_with('\t')) {
      for (const std::string& t : targets) mk.rules[t].recipe.push_back(raw.substr(1));
      continue;
    }
    const std::string_view line = trimSpace(withoutComment(raw));
    if (line.empty()) continue;
    const std::string word = firstField(line);
    if (word == "define") {
      inDefine = true;
      continue;
    }
    if (isOneOf(word, {"ifeq", "ifneq", "ifdef", "ifndef", "else", "endif", "vpath", "unexport"})) continue;
    if (isOneOf(word, {"include", "-include", "sinclude"})) {
      targets.clear();
      if (includes >= kMaxIncludes) continue;
      for (const std::string& path : fields(Expander(mk)(line.substr(word.size())))) {
        if (auto included = files.read(inside(folder, path))) readMakefile(*included, folder, files, mk, includes + 1);
      }
      continue;
    }
    // A rule's ":" (or "::"), which ":=" and "::=" are not; an assignment's "=" comes before it.
    std::size_t colon = line.find(':');
    while (colon != std::string_view::npos &&
           (line.substr(colon).starts_with(":=") || line.substr(colon).starts_with("::="))) {
      colon = line.find(':', colon + (line.substr(colon).starts_with("::=") ? 3 : 2));
    }
    if (colon == std::string_view::npos || line.find('=') < colon) {
      targets.clear();
      if (std::optional<Assignment> a = makeAssignment(line)) {
        if (a->op == "?=" && mk.vars.contains(a->name)) continue;
        if (a->op == "+=" && mk.vars.contains(a->name)) {
          mk.vars[a->name] += " " + a->value;
        } else if (a->op != "!=") {
          mk.vars[a->name] = a->value;
        }
      }
      continue;
    }
    std::string_view rest = line.substr(colon + 1);
    if (rest.starts_with(':')) rest.remove_prefix(1);
    targets = fields(Expander(mk)(line.substr(0, colon)));
    std::erase_if(targets, [](const std::string& t) { return t.find('%') != std::string::npos; });
    std::string_view recipe;
    if (std::size_t semi = rest.find(';'); semi != std::string_view::npos) {
      recipe = rest.substr(semi + 1);
      rest = rest.substr(0, semi);
    }
    // A target's own variable (t: X = y) or a static pattern rule (a: %.o: %.c) adds no
    // prerequisites it can tell.
    if (rest.find('=') != std::string_view::npos || rest.find(':') != std::string_view::npos) {
      targets.clear();
      continue;
    }
    std::vector<std::string> prerequisites = fields(Expander(mk)(rest));
    std::erase(prerequisites, "|");
    for (const std::string& t : targets) {
      Rule& rule = mk.rules[t];
      rule.prerequisites.insert(rule.prerequisites.end(), prerequisites.begin(), prerequisites.end());
      if (!recipe.empty()) rule.recipe.emplace_back(trimSpace(recipe));
      if (mk.first.empty() && !t.starts_with('.')) mk.first = t;
    }
  }
}

// The recipe lines of the target, its prerequisites' first, each line once as make runs it.
void recipeLines(const Makefile& mk, const std::string& target, std::set<std::string>& done,
                 std::vector<std::string>& out) {
  if (!done.insert(target).second || out.size() >= kMaxRecipeLines) return;
  auto it = mk.rules.find(target);
  if (it == mk.rules.end()) return;  // a file, not a rule
  for (const std::string& p : it->second.prerequisites) recipeLines(mk, p, done, out);
  const Expander expand(mk, target, it->second.prerequisites);
  for (const std::string& line : it->second.recipe) {
    std::string_view run = trimSpace(line);
    // The recipe prefixes: @ (not echoed), - (errors ignored), + (run under -n too).
    while (!run.empty() && std::string_view("@-+").find(run.front()) != std::string_view::npos) {
      run = trimSpace(run.substr(1));
    }
    if (!run.empty() && out.size() < kMaxRecipeLines) out.push_back(expand(run));
  }
}

// ---- package scripts ----

// Commands of the package managers that are their own, not a script's name.
constexpr std::string_view kYarnCommands[] = {
    "add",       "audit",   "autoclean", "bin",     "cache",   "check",    "config",  "constraints", "create",
    "dedupe",    "dlx",     "exec",      "explain", "generate-lock-entry", "global", "help",  "import",
    "info",      "init",    "install",   "licenses", "link",   "list",     "login",   "logout",      "node",
    "npm",       "outdated", "owner",    "pack",    "patch",   "plugin",   "policies", "publish",    "rebuild",
    "remove",    "search",  "set",       "stage",   "tag",     "team",     "unlink",  "unplug",      "up",
    "upgrade",   "upgrade-interactive", "version", "versions", "why",      "workspace", "workspaces"};
constexpr std::string_view kPnpmCommands[] = {
    "add",    "install", "i",       "update",  "up",     "remove",  "rm",     "uninstall", "link",  "ln",
    "unlink", "import",  "rebuild", "rb",      "prune",  "fetch",   "patch",  "patch-commit", "audit", "list",
    "ls",     "outdated", "why",    "exec",    "dlx",    "create",  "publish", "pack",     "store", "init",
    "root",   "bin",     "config",  "env",     "setup",  "deploy",  "server", "doctor",    "licenses", "self-update"};
// npm's lifecycle commands that run the script of their name.
constexpr std::string_view kNpmScriptCommands[] = {"test", "t", "tst", "start", "stop", "restart"};

// Options of the package managers that take the next word as their value.
constexpr std::string_view kPackageValued[] = {"--loglevel", "--registry", "--cache", "--userconfig",
                                               "--globalconfig", "--node-options", "--script-shell", "--tag",
                                               "--otp", "--network-timeout", "--mutex", "--cache-folder",
                                               "--modules-folder", "--reporter", "--max-parallel"};

struct PackageCall {
  std::vector<std::string> names;  // the scripts named (globs for run-s and the like)
  std::string dir;                 // --prefix, --cwd, -C, --dir
  bool prePost = false;            // npm and yarn run pre<name> and post<name> around it
  bool globs = false;
};

std::optional<PackageCall> packageCall(const CommandWords& w) {
  const std::string program = programName(w[0]);
  PackageCall call;
  std::vector<std::string> ops;
  for (std::size_t i = 1; i < w.size(); ++i) {
    const std::string& word = w[i];
    if (word == "--") break;  // the script's own arguments
    if (!word.starts_with('-') || word == "-") {
      ops.push_back(word);
      continue;
    }
    const std::size_t eq = word.find('=');
    const std::string name = word.substr(0, eq);
    std::string value;
    const bool dirOption = isOneOf(name, {"--prefix", "-C", "--cwd", "--dir"});
    const bool workspace = isOneOf(name, {"-w", "--workspace", "--workspaces", "-ws", "--filter", "-F", "-r",
                                          "--recursive", "--include-workspace-root"});
    if (workspace && !(program == "pnpm" && name == "-w")) return std::nullopt;
    if (eq != std::string::npos) {
      value = word.substr(eq + 1);
    } else if ((dirOption || std::find(std::begin(kPackageValued), std::end(kPackageValued), name) !=
                                 std::end(kPackageValued)) &&
               i + 1 < w.size()) {
      value = w[++i];
    }
    if (dirOption) call.dir = value;
  }
  if (program == "run-s" || program == "run-p" || program == "npm-run-all") {
    call.names = ops;
    call.globs = true;
    return call.names.empty() ? std::nullopt : std::optional(call);
  }
  if (ops.empty()) return std::nullopt;
  const std::string& first = ops[0];
  const bool runs = isOneOf(first, {"run", "run-script", "rum", "urn"});
  if (program == "npm") {
    call.prePost = true;
    if (runs && ops.size() > 1) {
      call.names = {ops[1]};
    } else if (std::find(std::begin(kNpmScriptCommands), std::end(kNpmScriptCommands), first) !=
               std::end(kNpmScriptCommands)) {
      call.names = {isOneOf(first, {"t", "tst"}) ? "test" : first};
    } else {
      return std::nullopt;
    }
  } else if (program == "yarn") {
    call.prePost = true;
    if (first == "run") {
      if (ops.size() < 2) return std::nullopt;
      call.names = {ops[1]};
    } else if (std::find(std::begin(kYarnCommands), std::end(kYarnCommands), first) != std::end(kYarnCommands)) {
      return std::nullopt;
    } else {
      call.names = {first};
    }
  } else if (program == "pnpm") {
    if (isOneOf(first, {"run", "run-script"})) {
      if (ops.size() < 2) return std::nullopt;
      call.names = {ops[1]};
    } else if (std::find(std::begin(kPnpmCommands), std::end(kPnpmCommands), first) != std::end(kPnpmCommands)) {
      return std::nullopt;
    } else {
      call.names = {isOneOf(first, {"t", "tst"}) ? "test" : first};
    }
  } else if (program == "bun") {
    if (first != "run" || ops.size() < 2) return std::nullopt;
    call.names = {ops[1]};
  } else {
    return std::nullopt;
  }
  return call;
}

// npm-run-all's patterns: "*" stands for any part between colons ("build:*").
bool scriptMatches(std::string_view pattern, std::string_view name) {
  std::string p(pattern), n(name);
  std::replace(p.begin(), p.end(), ':', '/');
  std::replace(n.begin(), n.end(), ':', '/');
  return fnmatch(p.c_str(), n.c_str(), FNM_PATHNAME) == 0;
}

}  // namespace

std::optional<RepositoryRun> makeRun(const CommandWords& make, std::string_view folder, const RepositoryFiles& files) {
  std::optional<std::string> dir = readableFolder(folder);
  if (!dir) return std::nullopt;
  std::string makefile;
  bool dry = false;
  std::vector<std::string> goals;
  std::vector<Assignment> overrides;
  for (std::size_t i = 1; i < make.size(); ++i) {
    const std::string& w = make[i];
    auto value = [&](std::string_view shortName, std::initializer_list<std::string_view> longNames) -> std::optional<std::string> {
      if (w == shortName && i + 1 < make.size()) return make[++i];
      if (w.size() > 2 && w.starts_with(shortName) && shortName.size() == 2) return w.substr(2);
      for (std::string_view l : longNames) {
        if (w == l && i + 1 < make.size()) return make[++i];
        if (w.starts_with(std::string(l) + "=")) return w.substr(l.size() + 1);
      }
      return std::nullopt;
    };
    if (auto d = value("-C", {"--directory"})) {
      dir = readableFolder(inFolder(*dir, *d));
      if (!dir) return std::nullopt;
    } else if (auto f = value("-f", {"--file", "--makefile"})) {
      makefile = *f;
    } else if (isOneOf(w, {"-n", "--just-print", "--dry-run", "--recon", "-q", "--question", "-t", "--touch"})) {
      dry = true;
    } else if (isOneOf(w, {"-j", "-l", "--jobs", "--load-average"})) {
      if (i + 1 < make.size() && !make[i + 1].empty() &&
          make[i + 1].find_first_not_of("0123456789.") == std::string::npos) {
        ++i;
      }
    } else if (isOneOf(w, {"-I", "-o", "-W", "-E", "--include-dir", "--old-file", "--assume-old", "--what-if",
                           "--new-file", "--assume-new", "--eval"})) {
      ++i;
    } else if (w.starts_with('-')) {
      continue;
    } else if (std::optional<Assignment> a = makeAssignment(w); a && w.find('=') != std::string::npos) {
      overrides.push_back(std::move(*a));
    } else {
      goals.push_back(w);
    }
  }
  std::optional<std::string> text;
  if (!makefile.empty()) {
    text = files.read(inside(*dir, makefile));
  } else {
    for (std::string_view name : {"GNUmakefile", "makefile", "Makefile"}) {
      if ((text = files.read(inside(*dir, name)))) break;
    }
  }
  if (!text) return std::nullopt;
  Makefile mk;
  readMakefile(*text, *dir, files, mk, 0);
  for (const Assignment& a : overrides) mk.vars[a.name] = a.value;
  if (goals.empty()) {
    if (mk.first.empty()) return std::nullopt;
    goals.push_back(mk.first);
  }
  RepositoryRun run{.folder = *dir};
  if (dry) return run;
  std::set<std::string> done;
  for (const std::string& goal : goals) {
    if (!mk.rules.contains(goal)) return std::nullopt;
    recipeLines(mk, goal, done, run.scripts);
  }
  return run;
}

std::optional<RepositoryRun> packageScriptRun(const CommandWords& command, std::string_view folder,
                                              const RepositoryFiles& files) {
  std::optional<PackageCall> call = packageCall(command);
  if (!call) return std::nullopt;
  std::optional<std::string> dir = readableFolder(folder);
  if (dir && !call->dir.empty()) dir = readableFolder(inFolder(*dir, call->dir));
  if (!dir) return std::nullopt;
  std::optional<std::string> text = files.read(inside(*dir, "package.json"));
  if (!text) return std::nullopt;
  auto manifest = json::parse(*text);
  if (!manifest || !manifest->is_object() || !manifest->contains("scripts") || !(*manifest)["scripts"].is_object()) {
    return std::nullopt;
  }
  const nlohmann::json& scripts = (*manifest)["scripts"];
  auto script = [&](const std::string& name) -> std::optional<std::string> {
    auto it = scripts.find(name);
    if (it == scripts.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  RepositoryRun run{.folder = *dir};
  for (const std::string& name : call->names) {
    if (call->globs) {
      bool any = false;
      for (auto it = scripts.begin(); it != scripts.end(); ++it) {
        if (it->is_string() && scriptMatches(name, it.key())) {
          run.scripts.push_back(it->get<std::string>());
          any = true;
        }
      }
      if (!any) return std::nullopt;
      continue;
    }
    std::optional<std::string> own = script(name);
    if (!own) return std::nullopt;
    if (call->prePost) {
      if (auto pre = script("pre" + name)) run.scripts.push_back(std::move(*pre));
    }
    run.scripts.push_back(std::move(*own));
    if (call->prePost) {
      if (auto post = script("post" + name)) run.scripts.push_back(std::move(*post));
    }
  }
  return run;
}

std::optional<ScriptCall> scriptCall(const CommandWords& command) {
  const std::string program = programName(command[0]);
  ScriptCall call;
  std::size_t at = 0;  // the script's word
  if (isOneOf(program, {"sh", "bash", "dash", "zsh", "ksh"})) {
    std::size_t i = 1;
    for (; i < command.size(); ++i) {
      const std::string& w = command[i];
      if (w == "-o" || w == "+o") {
        ++i;
      } else if (w == "--") {
        ++i;
        break;
      } else if (w.size() > 1 && (w[0] == '-' || w[0] == '+')) {
        if (!w.starts_with("--") && w[0] == '-' && w.find_first_of("cs") != std::string::npos) return std::nullopt;
      } else {
        break;
      }
    }
    if (i >= command.size()) return std::nullopt;
    at = i;
  } else if (program == "source" || command[0] == ".") {
    if (command.size() < 2) return std::nullopt;
    at = 1;
    call.sourced = true;
  } else if (command[0].find('/') != std::string::npos && !command[0].starts_with('/') &&
             !command[0].starts_with('$') && !command[0].starts_with('~') &&
             (command[0].ends_with(".sh") || command[0].ends_with(".bash"))) {
    // Run by its path: a shell script by its name. Other programs a repository holds
    // (./gradlew, ./mvnw, ./configure) are judged as programs of their own.
    at = 0;
  } else {
    return std::nullopt;
  }
  call.path = command[at];
  if (call.path.empty() || call.path.starts_with('/') || call.path.starts_with('$') || call.path.starts_with('~')) {
    return std::nullopt;
  }
  if (call.path.find('/') == std::string::npos) call.path = "./" + call.path;
  call.asProgram.push_back(call.path);
  call.asProgram.insert(call.asProgram.end(), command.begin() + static_cast<std::ptrdiff_t>(at) + 1, command.end());
  return call;
}

std::optional<RepositoryRun> scriptRun(const ScriptCall& call, std::string_view folder, const RepositoryFiles& files) {
  std::optional<std::string> dir = readableFolder(folder);
  if (!dir) return std::nullopt;
  std::optional<std::string> text = files.read(inFolder(*dir, call.path));
  if (!text) return std::nullopt;
  return RepositoryRun{.scripts = {std::move(*text)}, .folder = *dir, .sourced = call.sourced};
}

}  // namespace brisko::migrate
