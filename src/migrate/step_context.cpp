/*
 * Carries a step's context into the shell text of its check and decides which checks are written
 * guarded. placeChecks wraps each command in a fixed order: withStepContext adds exports and a cd,
 * the step's `before` lines go first, withWorkspaceVariables prefixes checkout-folder exports, and
 * onBranchesOnly encloses the result in a branch test. The guard functions add conditions to a
 * PlannedCheck through joinGuards and report through a FindingSink. namesWindows and
 * powerShellScript judge names and script lines by word splitting and RE2 patterns built once in
 * statics. The YAML walks read variables mappings as text.
 */
#include "migrate/step_context.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/strings.h"
#include "config/config.h"
#include "migrate/node_text.h"
#include "migrate/outside_systems.h"
#include "migrate/shell_words.h"

namespace brisko::migrate {

namespace {

// Only ASCII letters, digits and underscore count, with no locale involved, matching shell
// variable names.
bool isVariableChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether text expands the variable: "$NAME" not followed by a name character, or "${NAME"
// followed by "}" or an operator ("${NAME:-x}").
bool namesVariable(std::string_view text, std::string_view name) {
  // Every '$' is tried in turn, so a miss at one does not stop the scan. For name HOME,
  // "${HOME_DIR}" fails at its only '$' because '_' follows the name, while "echo $HOME/x" matches
  // because '/' follows it.
  for (std::size_t at = text.find('$'); at != std::string_view::npos; at = text.find('$', at + 1)) {
    std::string_view rest = text.substr(at + 1);
    const bool braced = rest.starts_with('{');
    if (braced) rest.remove_prefix(1);
    if (!rest.starts_with(name)) continue;
    rest.remove_prefix(name.size());
    // The braced form is not checked for its closing brace; any non-name character after the name,
    // such as ':' in "${NAME:-x}", counts as a match.
    if (rest.empty() || !isVariableChar(rest.front())) return true;
  }
  return false;
}

// What a no-op table's marker calls its commands: "machine-wide" of "# brisko: machine-wide: ".
std::string_view noOpLabel(const NoOpTable& table) {
  // For example, the marker "# brisko: machine-wide: " is trimmed to "# brisko: machine-wide:",
  // cut after the first ": " to "machine-wide:", and then loses its trailing colons to give
  // "machine-wide".
  std::string_view label = trimSpace(table.marker);
  if (std::size_t at = label.find(": "); at != std::string_view::npos) label.remove_prefix(at + 2);
  while (label.ends_with(':')) label.remove_suffix(1);
  return label;
}

// The cast to unsigned char keeps std::isalnum defined for bytes above 127, which a plain char may
// hold as negative values.
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Shared by the guard text and the warning of guardOnlyNoOps, so both read the same when nothing
// was taken out.
constexpr std::string_view kOnlySetsOrPrints = "it only sets variables, options or folders, or prints";

// The verbs PowerShell names its cmdlets with (Verb-Noun), and the few built-in ones
// outside the approved list (ForEach-Object, Where-Object, Sort-Object, Tee-Object).
constexpr std::string_view kPowerShellVerbs[] = {
    "Add",       "Approve",   "Assert",     "Backup",    "Block",     "Build",     "Checkpoint", "Clear",
    "Close",     "Compare",   "Complete",   "Compress",  "Confirm",   "Connect",   "Convert",    "ConvertFrom",
    "ConvertTo", "Copy",      "Debug",      "Deny",      "Deploy",    "Disable",   "Disconnect", "Dismount",
    "Edit",      "Enable",    "Enter",      "Exit",      "Expand",    "Export",    "Find",       "ForEach",
    "Format",    "Get",       "Grant",      "Group",     "Hide",      "Import",    "Initialize", "Install",
    "Invoke",    "Join",      "Limit",      "Lock",      "Measure",   "Merge",     "Mount",      "Move",
    "New",       "Open",      "Optimize",   "Out",       "Ping",      "Pop",       "Protect",    "Publish",
    "Push",      "Read",      "Receive",    "Redo",      "Register",  "Remove",    "Rename",     "Repair",
    "Request",   "Reset",     "Resize",     "Resolve",   "Restart",   "Restore",   "Resume",     "Revoke",
    "Save",      "Search",    "Select",     "Send",      "Set",       "Show",      "Skip",       "Sort",
    "Split",     "Start",     "Step",       "Stop",      "Submit",    "Suspend",   "Switch",     "Sync",
    "Tee",       "Test",      "Trace",      "Unblock",   "Undo",      "Uninstall", "Unlock",     "Unprotect",
    "Unpublish", "Unregister", "Update",    "Use",       "Wait",      "Watch",     "Where",      "Write",
};

// A line's first word as PowerShell names a cmdlet: a verb of the list, "-", and a noun,
// each capitalised as PowerShell writes them (Write-Host, Get-ChildItem). Lower-case forms
// are left out: Linux has commands of that shape (update-alternatives).
bool startsWithCmdlet(std::string_view line) {
  // The pattern captures the verb, then needs "-" and a capitalised noun followed by whitespace,
  // "(", "|", ";" or the line's end; the trailing .* lets FullMatch cover the rest of the line.
  // For example, "Write-Host hi" captures "Write", while "Write-Host.exe" fails because '.' may
  // not follow the noun.
  static const RE2 re(R"(([A-Z][A-Za-z]+)-[A-Z][A-Za-z0-9]*(?:[\s(|;]|$).*)");
  std::string verb;
  if (!RE2::FullMatch(re2::StringPiece(line.data(), line.size()), re, &verb)) return false;
  // The captured verb must equal a listed verb exactly, case included; "Foo-Bar" matches the
  // pattern but not the list.
  return std::find(std::begin(kPowerShellVerbs), std::end(kPowerShellVerbs), verb) != std::end(kPowerShellVerbs);
}

// A line only PowerShell reads: a cmdlet, an assignment to a $variable, $env:NAME
// anywhere, the call operator, a script run by .\path, a .NET type's member.
bool readsAsPowerShell(std::string_view line) {
  static const RE2 start(
      R"((?:\$[A-Za-z_][A-Za-z0-9_]*(?::[A-Za-z_][A-Za-z0-9_]*)?\s*[-+]?=(?:[^=]|$)|&\s*\S|\.\.?\\|\.\s+\.\.?\\|)"
      R"(\[[A-Za-z][A-Za-z0-9_.]*\]::).*)");
  // Case-insensitive and matched anywhere, so "echo $ENV:PATH" counts.
  static const RE2 anywhere(R"((?i)\$env:[A-Za-z_])");
  const re2::StringPiece text(line.data(), line.size());
  // Any one of the three tests is enough to call the line PowerShell's.
  return startsWithCmdlet(line) || RE2::FullMatch(text, start) || RE2::PartialMatch(text, anywhere);
}

// A line only a POSIX shell reads: its keywords and builtins, an assignment, a test, a
// here-document, a line continued by "\", /dev/null, a shell script or a program no
// Windows machine has.
bool readsAsPosix(std::string_view line) {
  // Keywords count only at the line's start and only when followed by whitespace, ';' or the end,
  // so "done" matches but "doneness" does not. if/while/until must be followed by something other
  // than "(", which PowerShell's "if (" would give. A bare NAME= counts, while PowerShell's "$x="
  // cannot match because it starts with '$'.
  static const RE2 start(
      R"((?:(?:export|source|unset|readonly|then|fi|do|done|esac|elif|bash|sh|sudo|apt-get|apk|yum|chmod|chown))"
      R"((?:[\s;]|$)|set\s+[-+][A-Za-z]|\[\[?\s|(?:if|while|until)\s+[^\s(]|for\s+[A-Za-z_][A-Za-z0-9_]*\s+in\b|)"
      R"([A-Za-z_][A-Za-z0-9_]*=|\S*\.sh(?:\s|$)).*)");
  // Matches a here-document opener such as "<<EOF", "<<-'EOF'" or "<< \"EOF\"", or a mention of
  // /dev/null anywhere in the line.
  static const RE2 anywhere(R"(<<-?\s*['"]?[A-Za-z_]|/dev/null)");
  const re2::StringPiece text(line.data(), line.size());
  // A trailing backslash continues a line only in a POSIX shell, since PowerShell continues lines
  // with a backtick; a lone "\\" line and one ending in " \\" both count.
  return RE2::FullMatch(text, start) || RE2::PartialMatch(text, anywhere) || line == "\\" || line.ends_with(" \\");
}

}  // namespace

bool namesWindows(std::string_view name) {
  // Lower-casing once makes both passes below ignore case.
  const std::string text = lower(name);
  for (std::string_view word : {"windows", "servercore", "nanoserver"}) {
    // The first pass matches plain substrings, so "windows-latest" or "mcr/servercore:ltsc" match
    // here wherever the word stands.
    if (text.find(word) != std::string::npos) return true;
  }
  // The second pass splits at every character that is not a letter or digit. For example,
  // "vs2019-WIN2019" gives "vs2019" and "win2019", and the latter matches since its fourth
  // character '2' is a digit.
  for (std::size_t i = 0; i < text.size();) {
    if (!isWordChar(text[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && isWordChar(text[i])) ++i;
    std::string_view word = std::string_view(text).substr(start, i - start);
    const bool numbered = word.size() > 3 && std::isdigit(static_cast<unsigned char>(word[3])) != 0;
    // "win" alone or "win" followed directly by a digit; "darwin" does not start with "win", and
    // "winery" has 'e' at position 3.
    if (word.starts_with("win") && (word.size() == 3 || numbered)) return true;
  }
  return false;
}

// Blank and '#' lines are skipped for both shells. A single POSIX-only line anywhere rejects the
// whole script, so the scan continues past the first PowerShell line. Only that first PowerShell
// line is kept for the message.
std::string powerShellScript(std::string_view script) {
  std::string_view first;
  for (std::string_view raw : splitLines(script)) {
    std::string_view line = trimSpace(raw);
    if (line.empty() || line.starts_with('#')) continue;
    if (readsAsPosix(line)) return "";
    if (first.empty() && readsAsPowerShell(line)) first = line;
  }
  return first.empty() ? "" : "PowerShell: " + std::string(first);
}

// Each name is tested against the original command, and exports follow the order of names. For
// example, with names {CI_PROJECT_DIR} and command "cd $CI_PROJECT_DIR/app", the result is the
// line export CI_PROJECT_DIR="$(git rev-parse --show-toplevel)" followed by the command. git
// resolves the root when the script runs.
std::string withWorkspaceVariables(std::string_view command, std::span<const std::string_view> names) {
  std::string prefix;
  for (std::string_view name : names) {
    if (!namesVariable(command, name)) continue;
    prefix += fmt::format("export {}=\"$(git rev-parse --show-toplevel)\"\n", name);
  }
  if (prefix.empty()) return std::string(command);
  return prefix + std::string(command);
}

std::string unexportableWarning(std::string_view place, std::string_view name) {
  return fmt::format("{} sets \"{}\", which is not a shell variable name — not carried; set it by hand", place, name);
}

// The variable words are written as given and are not quoted here; only the folder is quoted. With
// env {(A, '1')} and dir "app", the result is "export A='1'", then "cd" with the quoted folder and
// "|| exit 1", then the command. The exit keeps the command from running in the wrong folder when
// cd fails.
std::string withStepContext(std::string_view run, const EnvWords& env, std::string_view dir) {
  if (env.empty() && dir.empty()) return std::string(run);
  std::string out;
  if (!env.empty()) {
    out += "export";
    for (const auto& [name, word] : env) out += fmt::format(" {}={}", name, word);
    out += '\n';
  }
  if (!dir.empty()) out += fmt::format("cd {} || exit 1\n", shellQuote(dir));
  out += run;
  return out;
}

std::string expressionWarning(std::string_view place, std::string_view expression) {
  return fmt::format("{} keeps the expression \"{}\", which brisko cannot evaluate — it reaches the shell as written; "
                     "replace it by hand",
                     place, expression);
}

// The first loop decides whether every check that is not a comment shares one dir, starting from
// the first such check's dir.
void placeChecks(PlannedStage& stage, std::vector<StepCheck> checks, std::span<const std::string_view> workspace) {
  std::optional<std::string> shared;
  bool same = true;
  for (const StepCheck& c : checks) {
    // Commented-out checks do not vote on the shared folder.
    if (c.check.comment) continue;
    if (!shared) {
      shared = c.dir;
    } else if (*shared != c.dir) {
      same = false;
    }
    // A single folder brisko cannot tell rules out a stage dir, even when all the strings agree.
    same = same && !c.unknownDir;
  }
  // The runner joins a stage's dir to the repository's folder as it stands.
  const bool asStageDir = shared && same && !shared->empty() && !shared->starts_with('/');
  // For example, two checks in "web" give the stage dir "web", and their commands get no cd line.
  // With "web" and "" the folders differ, so each check keeps its own cd. An absolute folder, or
  // none at all, also stays per check.
  if (asStageDir) stage.dir = *shared;
  for (StepCheck& c : checks) {
    if (c.check.run) {
      // before goes ahead of the exports and cd. The workspace names are tested on the whole text,
      // before lines included, and the branch test wraps all of it last, so the exports run only
      // on the chosen branches.
      c.check.run = withWorkspaceVariables(c.before + withStepContext(*c.check.run, c.env, asStageDir ? "" : c.dir),
                                           workspace);
      c.check.run = onBranchesOnly(*c.check.run, c.check.name, c.branches);
    }
    // Every check is appended, including comments and checks without a run, which reach the stage
    // unchanged.
    stage.checks.push_back(std::move(c.check));
  }
}

// Each branch becomes one quoted test, and the tests are joined by " || ". For example, {"main",
// "dev"} with step "build-2" gives a message ending "runs only on branches main, dev".
std::string onBranchesOnly(std::string_view command, std::string_view step, std::span<const std::string> branches) {
  if (branches.empty()) return std::string(command);
  std::vector<std::string> tests;
  for (const std::string& b : branches) tests.push_back(fmt::format("[ \"$BRISKO_RUN_BRANCH\" = {} ]", shellQuote(b)));
  const std::string said = fmt::format("{}{}' runs only on {} {}", config::kBranchSkipStart, step,
                                       branches.size() == 1 ? "branch" : "branches", join(branches, ", "));
  return onRunBranchTest(command, "", join(tests, " || "), said);
}

std::string onRunBranchTest(std::string_view command, std::string_view before, std::string_view test,
                            std::string_view said) {
  // Between double quotes, where only these characters are not taken as they stand.
  auto quoted = [](std::string_view text) {
    std::string out;
    for (char c : text) {
      if (c == '"' || c == '$' || c == '`' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  };
  // The result is: before, "if <test>; then", the command, "else", an echo, then "fi". Only said
  // is escaped, so $BRISKO_RUN_BRANCH expands when the script runs. The config marks are inserted
  // as they stand.
  return fmt::format("{}if {}; then\n{}\nelse\n  echo \"{}{}$BRISKO_RUN_BRANCH{}\"\nfi", before, test, command,
                     quoted(said), config::kBranchSkipRun, config::kBranchSkipEnd);
}

bool guardOutsideSystems(PlannedCheck& check, std::string_view place, const FindingSink& warnings,
                         const Assignments& known, const ScriptContext* context) {
  // A check without a run command is judged on its name.
  const std::string& script = check.run ? *check.run : check.name;
  // With a context, the scan can also read the repository's files and cache to follow the scripts
  // and targets a command runs.
  std::vector<OutsideCommand> found = context != nullptr
                                          ? outsideSystemCommands(script, known, context->files(), context->cache())
                                          : outsideSystemCommands(script, known);
  if (found.empty()) return false;
  // The guard takes the condition of the first command found only, but every command found gets
  // its own warning.
  check.guard = joinGuards(check.guard, outsideSystemGuard(found.front()));
  for (const OutsideCommand& c : found) warnings.add(place, outsideSystemWarning(place, c));
  return true;
}

bool guardOutsideSystems(PlannedCheck& check, const ConvertedScript& script, std::string_view source,
                         std::string_view place, const FindingSink& warnings, const Assignments& known,
                         const ScriptContext* context) {
  // When the script was read as shell and other work remains, the outside commands were already
  // taken out as no-ops. Each gets a fallback, wait or no-op warning, by its flags in that order,
  // and the check keeps running without a guard.
  if (script.shellRead && !script.outsideOnly) {
    for (const NoOp& n : script.outside) {
      warnings.add(place, n.fallback ? outsideFallbackWarning(place, {n.command, n.why})
                          : n.wait   ? outsideWaitWarning(place, {n.command, n.why})
                                     : outsideNoOpWarning(place, {n.command, n.why}));
    }
    return false;
  }
  // The step's own lines win when given; otherwise the check's command is scanned, or its name
  // when it has no run.
  const std::string_view judged = source.empty() ? std::string_view(check.run ? *check.run : check.name) : source;
  // A scratch check takes the scan's guard and warnings, so the real check's command is never
  // replaced; only its guard is merged below.
  PlannedCheck scanned{.name = check.name, .run = std::string(judged)};
  // Without the step's own lines, the check's command is the script wrapped in its shell
  // (`bash -e -c '…'`): what the writer found in the script names the commands.
  const bool found = source.empty() && script.shellRead && !script.outside.empty();
  // The writer's list is used directly when the command is only the wrapped script, and also as a
  // fallback when the scan finds nothing.
  if (found || !guardOutsideSystems(scanned, place, warnings, known, context)) {
    // Found by neither the scan nor the writer: no guard and no warning.
    if (script.outside.empty()) return false;
    const NoOp& first = script.outside.front();
    scanned.guard = outsideSystemGuard({first.command, first.why});
    for (const NoOp& n : script.outside) warnings.add(place, outsideSystemWarning(place, {n.command, n.why}));
  }
  // The new condition goes after any guard the check already had.
  check.guard = joinGuards(check.guard, scanned.guard);
  return true;
}

bool guardOnlyNoOps(PlannedCheck& check, const ConvertedScript& script, std::string_view place,
                    const FindingSink& warnings) {
  // Only a script with nothing left to run is guarded; any other returns false with no warning.
  if (!script.nothingLeft) return false;
  std::vector<std::string> kinds;
  std::vector<std::string> taken;  // each table's name and commands
  // Tables are visited in the order noOpTables gives them, and those that took no commands are
  // skipped.
  for (const NoOpTable& table : noOpTables()) {
    std::vector<std::string> commands = script.taken(table.kind);
    if (commands.empty()) continue;
    for (std::string& c : commands) c = "\"" + c + "\"";
    kinds.emplace_back(noOpLabel(table));
    taken.push_back(fmt::format("{}: {}", noOpLabel(table), join(commands, ", ")));
  }
  // With nothing taken out, its commands only set variables or folders, or print.
  const std::string why = kinds.empty() ? std::string(kOnlySetsOrPrints)
                                        : fmt::format("its commands are taken out ({})", join(kinds, ", "));
  const std::string said = kinds.empty() ? std::string(kOnlySetsOrPrints)
                                         : fmt::format("its commands are taken out ({})", join(taken, "; "));
  check.guard = joinGuards(check.guard, "nothing left to run: " + why);
  warnings.add(place, fmt::format("{} has nothing left to run: {} — written commented out (marked \"{}\") rather "
                                  "than as a check that passes having run nothing",
                                  place, said, trimSpace(kGuardMarker)));
  return true;
}

void guardOnWindows(std::span<PlannedCheck> checks, std::string_view place, std::string_view what,
                    const FindingSink& warnings) {
  // With no checks there is nothing to guard, so no warning is given either.
  if (checks.empty()) return;
  for (PlannedCheck& c : checks) {
    // Checks already commented out keep their guard unchanged, but one warning is given for the
    // whole span regardless of how many checks it holds.
    if (c.comment) continue;
    c.guard = joinGuards(c.guard, what);
  }
  warnings.add(place, fmt::format("{} runs on Windows (\"{}\"), which sh here cannot stand in for — written "
                                  "commented out (marked \"{}\"); uncomment to run it on Windows",
                                  place, what, trimSpace(kGuardMarker)));
}

void ExpressionNotes::note(std::string_view place, std::string_view expression, const FindingSink& warnings,
                           std::optional<std::string_view> shown) {
  // The key is the place and the expression itself, not the shown form, so one expression shown
  // two ways at one place warns only once.
  if (seen_.emplace(std::string(place), std::string(expression)).second) {
    warnings.add(place, expressionWarning(place, shown.value_or(expression)));
  }
}

void addKnownValues(Assignments& known, const yaml::Node* variables) {
  // A null or non-map node adds nothing; later entries replace earlier ones with the same name.
  if (!isMap(variables)) return;
  for (const yaml::Pair& p : variables->pairs) known[textForm(p.key)] = {textForm(p.value)};
}

void eachExportable(const yaml::Node* variables, std::string_view place, std::vector<std::string>& warnings,
                    const std::function<void(std::string name, std::string value)>& take,
                    const std::function<void(std::string_view value)>& seen) {
  if (!isMap(variables)) return;
  for (const yaml::Pair& p : variables->pairs) {
    std::string name = textForm(p.key);
    std::string value = textForm(p.value);
    // The value is passed to seen before the name is checked, so an entry that cannot be exported
    // still has its value seen.
    if (seen) seen(value);
    if (!isShellName(name)) {
      warnings.push_back(unexportableWarning(place, name));
      continue;
    }
    // A non-map node makes the walk do nothing, with no warning.
    take(std::move(name), std::move(value));
  }
}

}  // namespace brisko::migrate
