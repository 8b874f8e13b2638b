/*
 * Finds the package.json scripts that an npm, yarn, pnpm, bun, run-s, run-p or npm-run-all command
 * line runs. packageCall reads the words into a PackageCall: the script names or patterns, a
 * folder option, and whether pre and post scripts wrap each name. packageScriptRun then reads
 * package.json in that folder and turns each name into script texts, in the order the names were
 * given. A command that is the manager's own, a workspace option, a missing script or an
 * unreadable manifest gives nothing.
 */
#include "migrate/repository_packages.h"

#include <fnmatch.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "migrate/repository_runs.h"

namespace brisko::migrate {

namespace {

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

struct PackageCall {
  std::vector<std::string> names;  // the scripts named (globs for run-s and the like)
  std::string dir;                 // --prefix, --cwd, -C, --dir
  bool prePost = false;            // npm and yarn run pre<name> and post<name> around it
  // Names are npm-run-all patterns matched with scriptMatches, so one name may yield several
  // scripts.
  bool globs = false;
};

std::optional<PackageCall> packageCall(const CommandWords& w) {
  const std::string program = programName(w[0]);
  PackageCall call;
  std::vector<std::string> ops;
  const auto option = [&](const OptionWord& o, std::size_t&) {
    if (isOneOf(o.name, {"-w", "--workspace", "--workspaces", "-ws", "--filter", "-F", "-r", "--recursive",
                         "--include-workspace-root"}) &&
        !(program == "pnpm" && o.name == "-w")) {
      // A workspace or recursive option means the scripts of packages this reading cannot tell;
      // pnpm's -w alone is let through.
      return LineRead::CannotTell;  // a workspace's or several packages' scripts
    }
    // A folder option without a value leaves dir empty, so package.json is read where the command
    // runs.
    if (isOneOf(o.name, {"--prefix", "-C", "--cwd", "--dir"})) call.dir = o.value.value_or("");
    return LineRead::On;
  };
  // npm reads its options anywhere before "--"; yarn, pnpm and bun hand the words after the
  // script's name to the script.
  const bool namedFirst = isOneOf(program, {"yarn", "pnpm", "bun"});
  const auto operand = [&](std::size_t at) {
    ops.push_back(w[at]);
    const bool runWord = isOneOf(ops[0], {"run", "run-script"});
    // For yarn, pnpm and bun, Rest ends option reading at the script's name: the first operand, or
    // the second after run or run-script. In `yarn run build --watch`, ops is [run, build] when
    // build arrives, so --watch goes to the script.
    return namedFirst && ops.size() == (runWord ? 2u : 1u) ? LineRead::Rest : LineRead::On;
  };
  if (!readRunnerLine(w, packageOptions(program), option, operand)) return std::nullopt;
  // Every operand of these runners is a script pattern; with none there is nothing to run.
  if (program == "run-s" || program == "run-p" || program == "npm-run-all") {
    call.names = ops;
    call.globs = true;
    return call.names.empty() ? std::nullopt : std::optional(call);
  }
  if (ops.empty()) return std::nullopt;
  const std::string& first = ops[0];
  // Only the npm branch uses this; npm also reads rum and urn as run.
  const bool runs = isOneOf(first, {"run", "run-script", "rum", "urn"});
  if (program == "npm") {
    call.prePost = true;
    if (runs && ops.size() > 1) {
      call.names = {ops[1]};
    } else if (std::find(std::begin(kNpmScriptCommands), std::end(kNpmScriptCommands), first) !=
               std::end(kNpmScriptCommands)) {
      // t and tst name the test script, so `npm t` runs pretest, test and posttest when they
      // exist.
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
      // A yarn command of its own runs no script; any other first word is a script name, as in
      // `yarn build`.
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
      // As with yarn, but prePost stays false, so pnpm adds no pre or post scripts.
      call.names = {isOneOf(first, {"t", "tst"}) ? "test" : first};
    }
  } else if (program == "bun") {
    // bun runs a script only through an explicit run.
    if (first != "run" || ops.size() < 2) return std::nullopt;
    call.names = {ops[1]};
  } else {
    return std::nullopt;
  }
  return call;
}

// npm-run-all's patterns: "*" stands for any part between colons ("build:*").
bool scriptMatches(std::string_view pattern, std::string_view name) {
  // Colons become slashes so that FNM_PATHNAME keeps * inside one part: "build:*" matches
  // "build:js" but not "build:js:min".
  std::string p(pattern), n(name);
  std::replace(p.begin(), p.end(), ':', '/');
  std::replace(n.begin(), n.end(), ':', '/');
  return fnmatch(p.c_str(), n.c_str(), FNM_PATHNAME) == 0;
}

}  // namespace

std::optional<RepositoryRun> packageScriptRun(const CommandWords& command, std::string_view folder,
                                              const RepositoryFiles& files) {
  std::optional<PackageCall> call = packageCall(command);
  if (!call) return std::nullopt;
  std::optional<std::string> dir = runs::readableFolder(folder);
  // The folder option is resolved from the command's folder; if either folder is unreadable,
  // nothing is returned.
  if (dir && !call->dir.empty()) dir = runs::readableFolder(inFolder(*dir, call->dir));
  if (!dir) return std::nullopt;
  std::optional<std::string> text = files.read(runs::inside(*dir, "package.json"));
  if (!text) return std::nullopt;
  auto manifest = json::parse(*text);
  // Only an object manifest with an object scripts field is read; a script whose value is not a
  // string counts as missing.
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
      // nlohmann::json keeps object keys sorted, so `run-s build:*` yields build:a before build:b;
      // a script matched by two patterns is added twice.
      for (auto it = scripts.begin(); it != scripts.end(); ++it) {
        if (it->is_string() && scriptMatches(name, it.key())) {
          run.scripts.push_back(it->get<std::string>());
          any = true;
        }
      }
      // One pattern that matches no script makes the whole call unknown.
      if (!any) return std::nullopt;
      continue;
    }
    std::optional<std::string> own = script(name);
    if (!own) return std::nullopt;
    // With pretest, test and posttest set, `npm test` gives [pretest, test, posttest]; a missing
    // pre or post script is skipped, but a missing named script returns nothing.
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
}  // namespace brisko::migrate
