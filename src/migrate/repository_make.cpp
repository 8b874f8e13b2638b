#include "migrate/repository_make.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/strings.h"
#include "migrate/repository_runs.h"

namespace brisko::migrate {

namespace {

// Includes followed at most this deep.
constexpr int kMaxIncludes = 8;

struct Rule {
  std::vector<std::string> prerequisites;
  std::vector<std::string> recipe;  // as written, after the recipe prefix
};

struct Makefile {
  std::map<std::string, Rule, std::less<>> rules;
  std::string first;  // the default goal
  std::map<std::string, std::string, std::less<>> vars;
};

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
    if (depth >= runs::kMaxExpansion) return "";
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
    if (name.empty() || name == "DESTDIR" || !isShellName(name)) return "";
    return "${" + name + "}";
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

void readMakefile(std::string_view text, std::string_view folder, const RepositoryFiles& files, Makefile& mk,
                  int includes) {
  std::vector<std::string> targets;  // the rule recipe lines go to
  bool inDefine = false;
  for (const std::string& raw : runs::makeLines(text)) {
    if (inDefine) {
      if (trimSpace(raw).starts_with("endef")) inDefine = false;
      continue;
    }
    if (raw.starts_with('\t')) {
      for (const std::string& t : targets) mk.rules[t].recipe.push_back(raw.substr(1));
      continue;
    }
    const std::string_view line = trimSpace(runs::withoutComment(raw));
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
        if (auto included = files.read(runs::inside(folder, path))) {
          readMakefile(*included, folder, files, mk, includes + 1);
        }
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
  if (!done.insert(target).second || out.size() >= runs::kMaxRecipeLines) return;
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
    if (!run.empty() && out.size() < runs::kMaxRecipeLines) out.push_back(expand(run));
  }
}
}  // namespace

std::optional<RepositoryRun> makeRun(const CommandWords& make, std::string_view folder, const RepositoryFiles& files) {
  std::optional<std::string> dir = runs::readableFolder(folder);
  if (!dir) return std::nullopt;
  std::string makefile;
  bool dry = false;
  std::vector<std::string> goals;
  std::vector<Assignment> overrides;
  const auto operand = [&](std::size_t at) {
    const std::string& w = make[at];
    if (std::optional<Assignment> a = makeAssignment(w); a && w.find('=') != std::string::npos) {
      overrides.push_back(std::move(*a));
    } else {
      goals.push_back(w);
    }
    return LineRead::On;
  };
  const auto option = [&](const OptionWord& o, std::size_t& next) {
    const bool ownWord = o.valueAt == o.at;
    if (isOneOf(o.name, {"-C", "--directory"}) && o.value) {
      dir = runs::readableFolder(inFolder(*dir, *o.value));
      if (!dir) return LineRead::CannotTell;
    } else if (isOneOf(o.name, {"-f", "--file", "--makefile"}) && o.value) {
      makefile = *o.value;
    } else if (isOneOf(o.name, {"-n", "--just-print", "--dry-run", "--recon", "-q", "--question", "-t", "--touch"})) {
      dry = true;
    } else if (isOneOf(o.name, {"-j", "-l", "--jobs", "--load-average", "--max-load"}) && !ownWord &&
               (o.value->empty() || o.value->find_first_not_of("0123456789.") != std::string::npos)) {
      next = o.valueAt;  // a count only when one follows
    } else if (o.name == "-O" && !ownWord) {
      next = o.valueAt;  // its type only in its own word
    }
    return LineRead::On;
  };
  const std::optional<std::size_t> end = readRunnerLine(make, makeOptions(), option, operand);
  if (!end || !dir) return std::nullopt;
  // After "--" every word is a goal or a variable.
  for (std::size_t i = *end + 1; i < make.size(); ++i) operand(i);
  std::optional<std::string> text;
  if (!makefile.empty()) {
    text = files.read(runs::inside(*dir, makefile));
  } else {
    for (std::string_view name : {"GNUmakefile", "makefile", "Makefile"}) {
      if ((text = files.read(runs::inside(*dir, name)))) break;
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

}  // namespace brisko::migrate
