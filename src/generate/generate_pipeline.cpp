// Pipeline generation: check tables, install commands, stage shapes and the dependency sort.
#include "generate/generate_pipeline.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "base/paths.h"
#include "base/strings.h"
#include "base/walk.h"

namespace brisko::generate {

namespace {

config::Check check(std::string_view name, std::string_view run) {
  config::Check c;
  c.Name = std::string(name);
  c.Run = std::string(run);
  return c;
}

// Rows with an empty name are skipped, so a table may carry blank entries.
void appendRows(std::vector<config::Check>& list, std::span<const CheckRow> rows) {
  for (const auto& r : rows) {
    if (!r.name.empty()) list.push_back(check(r.name, r.run));
  }
}

// Appends in order without removing duplicates, so two sources may add checks with the same name.
void appendLists(checkLists& into, const checkLists& more) {
  into.Build.insert(into.Build.end(), more.Build.begin(), more.Build.end());
  into.Test.insert(into.Test.end(), more.Test.begin(), more.Test.end());
  into.Lint.insert(into.Lint.end(), more.Lint.begin(), more.Lint.end());
}

bool isRootDir(std::string_view dir) { return dir.empty() || dir == "."; }

std::string projectDir(const std::string& root, const detect::Project& p) { return fs::joinPath(root, p.Dir); }

void appendUnique(std::vector<std::string>& list, std::string value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

bool contains(std::span<const std::string_view> list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Whether some project of the stack has one of the values as build tool or framework.
bool variantHolds(const ExtCheckRow& row, const std::vector<detect::Project>& projects) {
  // A row with no condition always holds. "tool" compares BuildTool and any other condition
  // compares Framework, only among projects of the row's stack. Empty values are skipped, so a
  // project with no tool or framework never matches.
  if (row.when.empty()) return true;
  for (const auto& p : projects) {
    if (p.Stack != row.stack) continue;
    const std::string& have = row.when == "tool" ? p.BuildTool : p.Framework;
    for (std::string_view v : row.values) {
      if (!v.empty() && have == v) return true;
    }
  }
  return false;
}

checkLists nodeChecks(const std::string& root, const std::vector<detect::Project>& projects) {
  // Scripts are pooled over all node projects, but the framework comes from the first node project
  // that has one.
  std::set<std::string> scripts = nodeScriptsFromProjects(root, projects);
  std::string framework;
  for (const auto& p : projects) {
    if (p.Stack == "node" && !p.Framework.empty()) {
      framework = p.Framework;
      break;
    }
  }
  checkLists out = nodeFrameworkChecks(framework, scripts);
  // The generic script checks apply only when the framework produced none at all. "typecheck" is
  // preferred over "type-check", so at most one of them is added.
  if (out.Build.empty() && out.Test.empty() && out.Lint.empty()) {
    if (scripts.contains("build")) out.Build.push_back(check("build", "npm run build"));
    if (scripts.contains("test")) out.Test.push_back(check("test", "npm test"));
    if (scripts.contains("lint")) out.Lint.push_back(check("lint", "npm run lint"));
    if (scripts.contains("typecheck")) {
      out.Lint.push_back(check("typecheck", "npm run typecheck"));
    } else if (scripts.contains("type-check")) {
      out.Lint.push_back(check("type-check", "npm run type-check"));
    }
  }
  if (auto [needed, outDir] = needsBuildBeforeTestForProjects(root, projects); needed) {
    // Put at the front of the build list so it comes before any other build check, using the
    // output folder reported by the first node project that needs it.
    out.Build.insert(out.Build.begin(), check("tsc-build", "npx --yes tsc --outDir " + outDir + " --noEmit false"));
  }
  return out;
}

checkLists pythonChecks(const std::string& root, const std::vector<detect::Project>& projects) {
  // Stands in when no python project is listed, so the checks look at the root folder. Otherwise
  // only the first python project is used.
  detect::Project project{"python", "", "", ""};
  for (const auto& p : projects) {
    if (p.Stack == "python") {
      project = p;
      break;
    }
  }
  checkLists out;
  out.Build = pythonBuildChecks(root, project);
  // Django's test runner takes precedence over pytest, whatever test files exist.
  if (project.Framework == "django") {
    out.Test.push_back(check("django-test", "python manage.py test"));
  } else if (hasPythonTests(projectDir(root, project))) {
    out.Test.push_back(check("pytest", "pytest"));
  }
  out.Lint = pythonLintChecks(root, project);
  return out;
}

checkLists cljDepsEdnChecks(const std::string& dir) {
  checkLists out;
  // A build check needs both the "build" alias and a build.clj file.
  if (detect::DepsEdnHasAlias(dir, "build") && detect::FileExistsPublic(fs::joinPath(dir, "build.clj"))) {
    out.Build.push_back(check("clj-build", "clojure -T:build"));
  }
  // A test alias runs with -M, otherwise -X:test. Either way a test check is always present.
  out.Test.push_back(detect::DepsEdnHasAlias(dir, "test") ? check("clj-test", "clojure -M:test")
                                                          : check("clj-test", "clojure -X:test"));
  return out;
}

std::string clojureInstallCmdForProject(const std::string& root, const detect::Project& project) {
  // The first table row whose tool matches decides. An unrecognized tool falls back to lein deps.
  std::string tool = detect::DetectClojure(projectDir(root, project));
  for (const auto& row : clojureInstallCommands()) {
    if (row.tool == tool) return std::string(row.command);
  }
  return "lein deps";
}

config::Stage stage(std::string name, const std::string& dir, std::vector<config::Check> checks,
                    std::vector<std::string> dependsOn, bool parallel) {
  config::Stage s;
  s.Name = std::move(name);
  s.Dir = dir;
  s.Checks = std::move(checks);
  s.DependsOn = std::move(dependsOn);
  s.Parallel = parallel;
  return s;
}

// The install, build, test and lint stages of a set of projects, named prefix + "install"
// and so on ("" prefix for the single-project shape).
std::vector<config::Stage> stagesFor(const std::string& root, const StackSet& stacks,
                                     const std::vector<detect::Project>& projects, const std::string& dir,
                                     const std::string& prefix) {
  // The install stage is always emitted, even with no commands, and generateStages later drops it
  // if it is empty. Build, test and lint depend only on install, not on each other. Test and lint
  // are marked parallel, and build is not.
  std::vector<std::string> installCmds = buildInstallCommandsForProjects(root, stacks, projects);
  checkLists lists = buildCheckCommands(root, stacks, projects);
  std::string install = prefix + "install";
  std::vector<config::Stage> out;
  out.push_back(stage(install, dir, installChecksFromCmds(installCmds), {}, false));
  if (!lists.Build.empty()) out.push_back(stage(prefix + "build", dir, std::move(lists.Build), {install}, false));
  if (!lists.Test.empty()) out.push_back(stage(prefix + "test", dir, std::move(lists.Test), {install}, true));
  if (!lists.Lint.empty()) out.push_back(stage(prefix + "lint", dir, std::move(lists.Lint), {install}, true));
  return out;
}

}  // namespace

// --- check tables ---

std::set<std::string> nodeScriptsFromProjects(const std::string& root, const std::vector<detect::Project>& projects) {
  // Projects whose scripts cannot be read add nothing. The union means a script in any node
  // project enables its check.
  std::set<std::string> out;
  for (const auto& p : projects) {
    if (p.Stack != "node") continue;
    if (auto scripts = detect::NodeScripts(projectDir(root, p))) out.insert(scripts->begin(), scripts->end());
  }
  return out;
}

checkLists nodeFrameworkChecks(std::string_view framework, const std::set<std::string>& scripts) {
  checkLists out;
  std::string f(framework);
  // Frameworks in the script table get checks named after them, such as "f-build" for framework f.
  // Expo always gets export and doctor checks. Any other framework yields nothing, which makes
  // nodeChecks fall back to the generic scripts.
  if (contains(scriptFrameworks(), framework)) {
    if (scripts.contains("build")) out.Build.push_back(check(f + "-build", "npm run build"));
    if (scripts.contains("test")) out.Test.push_back(check(f + "-test", "npm test"));
    if (scripts.contains("lint")) out.Lint.push_back(check(f + "-lint", "npm run lint"));
  } else if (framework == "expo") {
    out.Build.push_back(check("expo-export", "npx expo export"));
    if (scripts.contains("test")) out.Test.push_back(check("expo-test", "npm test"));
    if (scripts.contains("lint")) out.Lint.push_back(check("expo-lint", "npm run lint"));
    out.Lint.push_back(check("expo-doctor", "npx expo-doctor"));
  }
  return out;
}

std::pair<bool, std::string> needsBuildBeforeTestForProjects(const std::string& root,
                                                             const std::vector<detect::Project>& projects) {
  // The first node project that needs a build before testing decides, including its output folder.
  for (const auto& p : projects) {
    if (p.Stack != "node") continue;
    if (auto r = detect::NeedsBuildBeforeTest(projectDir(root, p)); r.first) return r;
  }
  return {false, ""};
}

bool hasGoTestFiles(const std::string& dir) {
  // Stops at the first file ending in _test.go, skipping the listed folders. The walk's result is
  // ignored, so an unreadable tree simply reports whatever was found before.
  fs::WalkOptions opts;
  opts.skipDirNames = {"vendor", "node_modules", ".git"};
  bool found = false;
  (void)fs::walk(dir, opts, [&](const std::string& rel, bool isDir, int) {
    if (isDir || !rel.ends_with("_test.go")) return fs::WalkAction::Continue;
    found = true;
    return fs::WalkAction::Stop;
  });
  return found;
}

bool hasPythonTests(const std::string& dir) {
  // Config files are checked first, then pytest sections in setup.cfg or pyproject.toml. Finally a
  // tests or test entry counts, whether it is a file or a folder.
  for (std::string_view f : {"pytest.ini", "tox.ini", "conftest.py"}) {
    if (detect::FileExistsPublic(fs::joinPath(dir, f))) return true;
  }
  if (detect::FileContainsPublic(fs::joinPath(dir, "setup.cfg"), "[tool:pytest]")) return true;
  if (detect::FileContainsPublic(fs::joinPath(dir, "pyproject.toml"), "[tool.pytest")) return true;
  return detect::FileExistsPublic(fs::joinPath(dir, "tests")) || detect::FileExistsPublic(fs::joinPath(dir, "test"));
}

std::vector<config::Check> pythonBuildChecks(const std::string& root, const detect::Project& project) {
  std::string dir = projectDir(root, project);
  // Plain substring searches: a pyproject.toml mentioning build-system wins over setup.py.
  if (detect::FileContainsPublic(fs::joinPath(dir, "pyproject.toml"), "build-system")) {
    return {check("py-build", "python -m build")};
  }
  if (detect::FileContainsPublic(fs::joinPath(dir, "setup.py"), "setup(")) {
    return {check("py-build", "python setup.py build")};
  }
  return {};
}

std::vector<config::Check> pythonLintChecks(const std::string& root, const detect::Project& project) {
  std::string dir = projectDir(root, project);
  // "ruff" anywhere in either file selects ruff. Otherwise compileall runs, so Python always has a
  // lint check.
  for (std::string_view f : {"requirements.txt", "pyproject.toml"}) {
    if (detect::FileContainsPublic(fs::joinPath(dir, f), "ruff")) return {check("py-lint", "ruff check .")};
  }
  return {check("py-lint", "python -m compileall -q .")};
}

checkLists javaCheckCommands(const std::string& root, const std::vector<detect::Project>& projects) {
  checkLists out;
  for (const auto& p : projects) {
    // The first gradle java project decides, and the loop returns at once. Without one, Maven
    // checks are added, so only one build tool's checks ever appear.
    if (p.Stack != "java" || p.BuildTool != "gradle") continue;
    std::string g = detect::HasGradleWrapper(projectDir(root, p)) ? "./gradlew" : "gradle";
    out.Build.push_back(check("gradle-build", g + " build -x test"));
    out.Test.push_back(check("gradle-test", g + " test"));
    return out;
  }
  out.Build.push_back(check("mvn-build", "mvn compile -q"));
  out.Test.push_back(check("mvn-test", "mvn test -q"));
  return out;
}

checkLists clojureChecks(const std::string& root, const detect::Project& project) {
  std::string dir = projectDir(root, project);
  std::string tool = detect::DetectClojure(dir);
  checkLists out;
  // Babashka gets only a test check, and only if bb.edn defines a test task. deps.edn projects
  // delegate, and every other tool takes each matching table row.
  if (tool == "bb") {
    if (detect::BbEdnHasTask(dir, "test")) out.Test.push_back(check("bb-test", "bb test"));
    return out;
  }
  if (tool == "clj") return cljDepsEdnChecks(dir);
  for (const auto& row : clojureCheckRows()) {
    if (row.tool != tool) continue;
    out.Build.push_back(check(row.build.name, row.build.run));
    out.Test.push_back(check(row.test.name, row.test.run));
  }
  return out;
}

checkLists allExtCheckCommands(const std::string& root, const StackSet& stacks,
                               const std::vector<detect::Project>& projects) {
  checkLists out;
  std::set<std::string_view> done;
  // "done" lets only the first qualifying row per stack contribute. A row whose condition fails
  // leaves the stack open for later rows, so table order sets priority. Clojure rows expand per
  // project instead.
  for (const auto& row : extCheckRows()) {
    if (!stacks.contains(std::string(row.stack)) || done.contains(row.stack)) continue;
    if (row.when == "clojure") {
      for (const auto& p : projects) {
        if (p.Stack == "clojure") appendLists(out, clojureChecks(root, p));
      }
      done.insert(row.stack);
      continue;
    }
    if (!variantHolds(row, projects)) continue;
    appendRows(out.Build, row.build);
    appendRows(out.Test, row.test);
    appendRows(out.Lint, row.lint);
    done.insert(row.stack);
  }
  return out;
}

checkLists buildCheckCommands(const std::string& root, const StackSet& stacks,
                              const std::vector<detect::Project>& projects) {
  checkLists out;
  // Stacks contribute in a fixed order (node, go, python, rust, java, ruby, then table-driven
  // ones), which sets the check order within each stage.
  if (stacks.contains("node")) appendLists(out, nodeChecks(root, projects));
  if (stacks.contains("go")) {
    out.Build.push_back(check("go-build", "go build ./..."));
    // The whole repository counts, also for a Go project in a subfolder.
    if (hasGoTestFiles(root)) out.Test.push_back(check("go-test", "go test ./..."));
    out.Lint.push_back(check("go-vet", "go vet ./..."));
  }
  if (stacks.contains("python")) appendLists(out, pythonChecks(root, projects));
  if (stacks.contains("rust")) {
    out.Build.push_back(check("cargo-build", "cargo build"));
    out.Test.push_back(check("cargo-test", "cargo test"));
  }
  if (stacks.contains("java")) appendLists(out, javaCheckCommands(root, projects));
  if (stacks.contains("ruby")) {
    out.Test.push_back(check("ruby-test", "bundle exec rspec"));
    out.Lint.push_back(check("rubocop", "bundle exec rubocop"));
  }
  appendLists(out, allExtCheckCommands(root, stacks, projects));
  return out;
}

// --- install commands ---

std::string javaInstallCmdForProject(const std::string& root, const detect::Project& project) {
  // "mixed" resolves with Maven. An unrecognized tool falls back on the project's BuildTool, and
  // that fallback assumes a gradle wrapper without checking for it.
  std::string dir = projectDir(root, project);
  std::string tool = detect::DetectJavaBuildTool(dir);
  if (tool == "maven" || tool == "mixed") return "mvn dependency:resolve -q";
  if (tool == "gradle") {
    return detect::HasGradleWrapper(dir) ? "./gradlew dependencies --quiet" : "gradle dependencies --quiet";
  }
  return project.BuildTool == "gradle" ? "./gradlew dependencies --quiet" : "mvn dependency:resolve -q";
}

std::vector<std::string> javaInstallCmdsFromProjects(const std::string& root,
                                                     const std::vector<detect::Project>& projects) {
  std::vector<std::string> out;
  for (const auto& p : projects) {
    if (p.Stack == "java") appendUnique(out, javaInstallCmdForProject(root, p));
  }
  return out;
}

std::vector<std::string> clojureInstallCmds(const std::string& root, const std::vector<detect::Project>& projects) {
  std::vector<std::string> out;
  for (const auto& p : projects) {
    if (p.Stack != "clojure") continue;
    std::string cmd = clojureInstallCmdForProject(root, p);
    appendUnique(out, cmd);
    // A deps.edn project with babashka tasks needs bb as well.
    if (cmd == "clojure -P" && detect::FileExistsPublic(fs::joinPath(projectDir(root, p), "bb.edn"))) {
      appendUnique(out, "bb --version");
    }
  }
  return out;
}

std::vector<std::string> buildInstallCommandsForProjects(const std::string& root, const StackSet& stacks,
                                                         const std::vector<detect::Project>& projects) {
  std::vector<std::string> out;
  // Order is npm first, then table rows in table order, then java and clojure. Only the java and
  // clojure lists are de-duplicated within themselves.
  if (stacks.contains("node")) out.emplace_back("npm install");
  for (const auto& row : installTable()) {
    if (stacks.contains(std::string(row.stack))) out.emplace_back(row.command);
  }
  if (stacks.contains("java")) {
    auto java = javaInstallCmdsFromProjects(root, projects);
    out.insert(out.end(), java.begin(), java.end());
  }
  if (stacks.contains("clojure")) {
    auto clj = clojureInstallCmds(root, projects);
    out.insert(out.end(), clj.begin(), clj.end());
  }
  return out;
}

std::vector<config::Check> installChecksFromCmds(const std::vector<std::string>& commands) {
  std::vector<config::Check> out;
  // Named from the first word: "npm install" becomes npm-install and "mvn dependency:resolve -q"
  // becomes mvn-install. Two commands sharing a first word get the same name.
  for (const auto& cmd : commands) out.push_back(check(firstField(cmd) + "-install", cmd));
  return out;
}

// --- stages ---

std::vector<config::Stage> turboStages(const std::vector<detect::Project>& projects) {
  // The first node project with a build tool sets the tool. Every matching install row overwrites
  // the last, so the last match wins, and npm ci remains when none matches.
  std::string tool = "npm";
  for (const auto& p : projects) {
    if (p.Stack == "node" && !p.BuildTool.empty()) {
      tool = p.BuildTool;
      break;
    }
  }
  std::string install = "npm ci";
  for (const auto& row : turboInstallCommands()) {
    if (row.tool == tool) install = std::string(row.command);
  }
  return {
      stage("install", "", {check("deps", install)}, {}, false),
      stage("lint", "", {check("turbo-lint", "npx turbo lint")}, {"install"}, false),
      stage("test", "", {check("turbo-test", "npx turbo test")}, {"install"}, false),
      stage("build", "", {check("turbo-build", "npx turbo build")}, {"install"}, false),
  };
}

std::vector<config::Stage> buildSingleProjectStages(const std::string& root, const StackSet& stacks,
                                                    const std::vector<detect::Project>& projects,
                                                    const std::string& dir) {
  return stagesFor(root, stacks, projects, dir, "");
}

std::vector<config::Stage> projectStages(const std::string& root, const detect::Project& project) {
  // A root project's stages are prefixed by stack ("go-install"), a subfolder's by its path
  // ("apps/web-install"). Each stage is run only for that one project's stack.
  std::string dir = isRootDir(project.Dir) ? "" : project.Dir;
  std::string prefix = dir.empty() ? project.Stack : dir;
  return stagesFor(root, {project.Stack}, {project}, dir, prefix + "-");
}

std::vector<config::Stage> buildMonorepoStages(const std::string& root, const std::vector<detect::Project>& projects) {
  std::vector<config::Stage> out;
  for (const auto& p : projects) {
    // Docker projects get no stages of their own.
    if (p.Stack == "docker") continue;
    auto stages = projectStages(root, p);
    out.insert(out.end(), std::make_move_iterator(stages.begin()), std::make_move_iterator(stages.end()));
  }
  return out;
}

std::vector<config::Stage> pickStages(const std::string& root, const std::vector<detect::Project>& projects,
                                      const StackSet& stacks, const std::set<std::string>& dirs) {
  // Turbo stages need both a detected workspace and turbo.json. turbo.json alone falls through to
  // the other shapes.
  detect::Workspace ws = detect::DetectWorkspace(root);
  if (ws.IsWorkspace && ws.HasTurbo) return turboStages(projects);
  // A root project next to a project in a subfolder makes two folders: each gets its own
  // stages, so the root project's commands never run inside the subfolder.
  bool rootProject = std::any_of(projects.begin(), projects.end(), [](const auto& p) { return isRootDir(p.Dir); });
  // dirs {apps/web} plus a root project gives per-project stages. dirs {api} alone gives
  // single-project stages run in api, and no dirs gives them at the root.
  if (dirs.size() > 1 || (dirs.size() == 1 && rootProject)) return buildMonorepoStages(root, projects);
  return buildSingleProjectStages(root, stacks, projects, dirs.empty() ? "" : *dirs.begin());
}

std::vector<config::Stage> generateStages(const std::string& root, const std::vector<detect::Project>& projects) {
  StackSet stacks;
  std::set<std::string> dirs;
  // dirs excludes root-folder projects, so it counts only subfolders.
  for (const auto& p : projects) {
    stacks.insert(p.Stack);
    if (!isRootDir(p.Dir)) dirs.insert(p.Dir);
  }
  std::vector<config::Stage> kept;
  // Stages without checks are dropped, such as an install stage with no commands. The dependencies
  // naming them are then removed, so no stage points at a missing one.
  for (auto& s : pickStages(root, projects, stacks, dirs)) {
    if (!s.Checks.empty()) kept.push_back(std::move(s));
  }
  std::set<std::string> names;
  for (const auto& s : kept) names.insert(s.Name);
  for (auto& s : kept) {
    std::erase_if(s.DependsOn, [&](const std::string& d) { return !names.contains(d); });
  }
  return kept;
}

config::Pipeline generatePipeline(const std::string& root, const std::vector<detect::Project>& projects,
                                  const std::vector<detect::DeployTarget>& targets, const DeployChooser& choose) {
  config::Pipeline p;
  p.On = {"push", "pull_request"};
  p.Stages = generateStages(root, projects);
  // The deploy choice is left to the caller's callback, such as an interactive picker or a fixed
  // rule.
  p.Deploys = choose(targets);
  return p;
}

// --- dependency order ---

std::vector<config::Stage> topoSortStages(const std::vector<config::Stage>& stages) {
  // Maps each name to its position. With a repeated name, dependencies resolve to the later stage.
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < stages.size(); ++i) index[stages[i].Name] = i;  // a repeated name: the later one

  // Depth-first search: onPath marks stages on the current chain, so meeting one again means a
  // cycle, while finished stages are skipped.
  std::vector<bool> finished(stages.size()), onPath(stages.size());
  bool cycle = false;
  std::vector<config::Stage> out;
  std::function<void(size_t)> visit = [&](size_t i) {
    if (cycle || finished[i]) return;
    if (onPath[i]) {
      cycle = true;
      return;
    }
    onPath[i] = true;
    // Dependencies naming no stage are ignored.
    for (const auto& dep : stages[i].DependsOn) {
      if (auto it = index.find(dep); it != index.end()) visit(it->second);
    }
    onPath[i] = false;
    finished[i] = true;
    // Appending after the dependencies puts each stage after what it needs: visiting test, which
    // depends on install, emits install and then test.
    out.push_back(stages[i]);
  };
  for (size_t i = 0; i < stages.size(); ++i) visit(i);
  // On a cycle the input order is returned unchanged rather than a partial sort.
  if (cycle || out.size() != stages.size()) return stages;
  return out;
}

}  // namespace brisko::generate
