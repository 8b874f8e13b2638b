// What a command runs from the repository's own files, and how the tables judge it by
// that: make targets, package scripts and shell scripts read through a view of the files.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/strings.h"
#include "migrate/machine_wide.h"
#include "migrate/outside_systems.h"
#include "migrate/repository_make.h"
#include "migrate/repository_packages.h"
#include "migrate/repository_runs.h"
#include "migrate/shell_script.h"

namespace brisko::migrate::testing {
namespace {

const char* const kMakefile =
    "PREFIX ?= /usr/local\n"
    "GO := go\n"
    "DEPLOY_FLAGS = --all\n"
    ".PHONY: all build release ship\n"
    "all: build\n"
    "build: gen\n"
    "\t@$(GO) build -o bin/app ./cmd/app \\\n"
    "\t  -ldflags '-X main.v=1'\n"
    "gen:\n"
    "\t-$(GO) generate ./...\n"
    "release: build\n"
    "\ttar -czf dist/app.tgz bin/app\n"
    "ship:\n"
    "\tkubectl apply -f k8s/ $(DEPLOY_FLAGS)\n"
    "publish: ; twine upload dist/*\n"
    "install:\n"
    "\tinstall -m 755 bin/app $(DESTDIR)$(PREFIX)/bin/app\n"
    "docs:\n"
    "\t$(MAKE) -C docs html\n"
    "include extra.mk\n";

const TextFiles kFiles({
    {"Makefile", kMakefile},
    {"extra.mk", "lint:\n\t$(LINTER) run\ndeps:\n\tsudo apt-get install -y libfoo-dev\n"},
    {"docs/Makefile", "html:\n\tsphinx-build . _build $(SPHINXOPTS)\n"},
    {"package.json",
     R"({"scripts": {"build": "tsc", "prerelease": "npm run build", "release": "npm run build && node scripts/pack.js",
     "danger": "danger ci", "coverage:upload": "codecov -f coverage/lcov.info", "test": "jest",
     "lint:js": "eslint .", "lint:css": "stylelint x", "ship": "run-s build upload", "upload": "./scripts/upload.sh"}})"},
    {"web/package.json", R"({"scripts": {"deploy": "vercel --prod"}})"},
    {"scripts/upload.sh", "#!/bin/sh\nset -e\naws s3 cp dist s3://bucket/ --recursive\n"},
    {"scripts/ci.sh", "#!/bin/bash\nmake ship\n"},
    {"scripts/lib.sh", "upload_wheels() {\n  twine upload dist/*.whl\n}\nbuild_wheels() {\n  python -m build\n}\n"},
    {"scripts/a.sh", "sh scripts/b.sh\n"},
    {"scripts/b.sh", "bash scripts/c.sh\n"},
    {"scripts/c.sh", "kubectl apply -f k8s/\n"},
    {"scripts/d.sh", "sh scripts/a.sh\n"},
});

std::vector<std::string> scriptsOf(const std::optional<RepositoryRun>& run) {
  return run ? run->scripts : std::vector<std::string>{"<none>"};
}

TEST(RepositoryRuns, MakeRunsTheRecipesOfItsTargets) {
  EXPECT_EQ(scriptsOf(makeRun({"make", "release"}, "", kFiles)),
            (std::vector<std::string>{"go generate ./...",
                                      "go build -o bin/app ./cmd/app    -ldflags '-X main.v=1'",
                                      "tar -czf dist/app.tgz bin/app"}));
  // The first target is the default goal; each recipe runs once.
  EXPECT_EQ(scriptsOf(makeRun({"make", "-j", "4", "build", "release"}, "", kFiles)).size(), 3u);
  EXPECT_EQ(scriptsOf(makeRun({"make"}, "", kFiles)).size(), 2u);
  EXPECT_EQ(scriptsOf(makeRun({"make", "ship", "DEPLOY_FLAGS=--prune"}, "", kFiles)),
            std::vector<std::string>{"kubectl apply -f k8s/ --prune"});
  EXPECT_EQ(scriptsOf(makeRun({"make", "publish"}, "", kFiles)), std::vector<std::string>{"twine upload dist/*"});
  EXPECT_EQ(scriptsOf(makeRun({"make", "install"}, "", kFiles)),
            std::vector<std::string>{"install -m 755 bin/app /usr/local/bin/app"});
  EXPECT_EQ(scriptsOf(makeRun({"make", "docs"}, "", kFiles)), std::vector<std::string>{"make -C docs html"});
  // Variables the Makefile does not set are left to the shell; included files are read.
  EXPECT_EQ(scriptsOf(makeRun({"make", "lint"}, "", kFiles)), std::vector<std::string>{"${LINTER} run"});
  // -C and -f as make reads them; the folder goes with the run.
  std::optional<RepositoryRun> docs = makeRun({"make", "-C", "docs", "html"}, "", kFiles);
  ASSERT_TRUE(docs);
  EXPECT_EQ(docs->folder, "docs");
  EXPECT_EQ(scriptsOf(makeRun({"make", "-f", "../extra.mk", "deps"}, "docs", kFiles)),
            std::vector<std::string>{"sudo apt-get install -y libfoo-dev"});
  // A dry run runs no recipe; a target without a rule, a Makefile that cannot be read or a
  // folder outside tell nothing.
  EXPECT_EQ(scriptsOf(makeRun({"make", "-n", "ship"}, "", kFiles)), std::vector<std::string>{});
  EXPECT_FALSE(makeRun({"make", "nothing"}, "", kFiles));
  EXPECT_FALSE(makeRun({"make", "-C", "web", "x"}, "", kFiles));
  EXPECT_FALSE(makeRun({"make", "ship"}, "~", kFiles));
  EXPECT_FALSE(makeRun({"make", "ship"}, "$DIR", kFiles));
}

TEST(RepositoryRuns, PackageManagersRunTheirScripts) {
  EXPECT_EQ(scriptsOf(packageScriptRun({"npm", "run", "release"}, "", kFiles)),
            (std::vector<std::string>{"npm run build", "npm run build && node scripts/pack.js"}));
  EXPECT_EQ(scriptsOf(packageScriptRun({"npm", "test"}, "", kFiles)), std::vector<std::string>{"jest"});
  EXPECT_EQ(scriptsOf(packageScriptRun({"yarn", "danger"}, "", kFiles)), std::vector<std::string>{"danger ci"});
  EXPECT_EQ(scriptsOf(packageScriptRun({"yarn", "run", "coverage:upload"}, "", kFiles)),
            std::vector<std::string>{"codecov -f coverage/lcov.info"});
  EXPECT_EQ(scriptsOf(packageScriptRun({"pnpm", "build"}, "", kFiles)), std::vector<std::string>{"tsc"});
  EXPECT_EQ(scriptsOf(packageScriptRun({"npm", "--prefix", "web", "run", "deploy"}, "", kFiles)),
            std::vector<std::string>{"vercel --prod"});
  EXPECT_EQ(scriptsOf(packageScriptRun({"yarn", "--cwd", "web", "deploy"}, "", kFiles)),
            std::vector<std::string>{"vercel --prod"});
  EXPECT_EQ(scriptsOf(packageScriptRun({"run-s", "lint:*"}, "", kFiles)),
            (std::vector<std::string>{"stylelint x", "eslint ."}));
  // The package manager's own commands, workspaces and scripts it does not have tell nothing.
  EXPECT_FALSE(packageScriptRun({"yarn", "add", "x"}, "", kFiles));
  EXPECT_FALSE(packageScriptRun({"npm", "ci"}, "", kFiles));
  EXPECT_FALSE(packageScriptRun({"npm", "-w", "web", "run", "deploy"}, "", kFiles));
  EXPECT_FALSE(packageScriptRun({"pnpm", "--filter", "web", "deploy"}, "", kFiles));
  EXPECT_FALSE(packageScriptRun({"npm", "run", "missing"}, "", kFiles));
  EXPECT_FALSE(packageScriptRun({"npm", "run", "build"}, "docs", kFiles));
}

TEST(RepositoryRuns, ShellScriptsRunByPathOrShell) {
  struct Case {
    CommandWords command;
    std::string path;  // "" when it runs no script
    bool sourced;
  };
  const Case cases[] = {
      {{"./scripts/upload.sh", "x"}, "./scripts/upload.sh", false},
      {{"scripts/upload.sh"}, "scripts/upload.sh", false},
      {{"bash", "-e", "scripts/ci.sh", "a"}, "scripts/ci.sh", false},
      {{"sh", "ci.sh"}, "./ci.sh", false},
      {{"source", "scripts/lib.sh"}, "scripts/lib.sh", true},
      {{".", "./scripts/lib.sh"}, "./scripts/lib.sh", true},
      {{"bash", "-c", "make"}, "", false},
      {{"sh", "-s"}, "", false},
      // The shell's own options, and the words they take, come before the script.
      {{"bash", "-O", "extglob", "ci/build.sh"}, "ci/build.sh", false},
      {{"bash", "+O", "extglob", "ci/build.sh"}, "ci/build.sh", false},
      {{"bash", "-o", "pipefail", "ci/build.sh"}, "ci/build.sh", false},
      {{"bash", "-xeo", "pipefail", "ci/build.sh"}, "ci/build.sh", false},
      {{"bash", "--rcfile", "ci/rc", "ci/build.sh"}, "ci/build.sh", false},
      {{"sh", "-e", "--", "ci/build.sh"}, "ci/build.sh", false},
      {{"bash", "-O", "extglob", "-c", "ci/build.sh"}, "", false},
      {{"bash", "-ec", "ci/build.sh"}, "", false},
      {{"bash", "-o", "pipefail", "-s", "ci/build.sh"}, "", false},
      {{"/usr/local/bin/x.sh"}, "", false},
      {{"$HOME/x.sh"}, "", false},
      {{"./gradlew", "build"}, "", false},
      {{"make"}, "", false},
  };
  for (const Case& c : cases) {
    std::optional<ScriptCall> call = scriptCall(c.command);
    EXPECT_EQ(call ? call->path : "", c.path) << c.command[0];
    if (call) {
      EXPECT_EQ(call->sourced, c.sourced) << c.command[0];
    }
  }
  std::optional<ScriptCall> call = scriptCall({"bash", "scripts/ci.sh", "a"});
  ASSERT_TRUE(call);
  EXPECT_EQ(call->asProgram, (CommandWords{"scripts/ci.sh", "a"}));
  EXPECT_EQ(scriptsOf(scriptRun(*call, "", kFiles)), std::vector<std::string>{"#!/bin/bash\nmake ship\n"});
  EXPECT_FALSE(scriptRun(*scriptCall({"./missing.sh"}), "", kFiles));
}

std::vector<std::string> outside(std::string_view script, const RepositoryFiles* files = &kFiles) {
  std::vector<std::string> out;
  for (const OutsideCommand& c : outsideSystemCommands(script, {}, files)) out.push_back(c.command + ": " + c.why);
  return out;
}

// The outside-system table judges a target, a script or a repository script by what it
// runs, where the files can be read; by the name of the target where they cannot.
TEST(RepositoryRuns, OutsideSystemsAreJudgedByWhatRuns) {
  using V = std::vector<std::string>;
  EXPECT_EQ(outside("make release"), V{});
  EXPECT_EQ(outside("make ship"), V{"make ship: changes a Kubernetes cluster"});
  EXPECT_EQ(outside("make publish"), V{"make publish: publishes a package"});
  EXPECT_EQ(outside("yarn danger"), V{"yarn danger: reviews a pull request on its hosting service"});
  EXPECT_EQ(outside("yarn coverage:upload"), V{"yarn coverage:upload: uploads results to a coverage or analysis service"});
  EXPECT_EQ(outside("npm run release"), V{});
  EXPECT_EQ(outside("npm run ship"), V{"npm run ship: uploads to cloud storage"});
  EXPECT_EQ(outside("./scripts/upload.sh"), V{"./scripts/upload.sh: uploads to cloud storage"});
  EXPECT_EQ(outside("bash scripts/ci.sh"), V{"bash scripts/ci.sh: changes a Kubernetes cluster"});
  EXPECT_EQ(outside("cd web && npm run deploy"), V{"npm run deploy: deploys"});
  // A sourced script's function is judged where it is called.
  EXPECT_EQ(outside("source scripts/lib.sh\nbuild_wheels"), V{});
  EXPECT_EQ(outside("source scripts/lib.sh\nbuild_wheels\nupload_wheels"), V{"upload_wheels: publishes a package"});
  // Scripts are followed however deep they nest: three files, and four.
  EXPECT_EQ(outside("sh scripts/a.sh"), V{"sh scripts/a.sh: changes a Kubernetes cluster"});
  EXPECT_EQ(outside("sh scripts/d.sh"), V{"sh scripts/d.sh: changes a Kubernetes cluster"});
  // Where the files cannot tell, the target's name decides.
  EXPECT_EQ(outside("make release", nullptr), V{"make release: may reach an outside system (its target's name suggests it)"});
  EXPECT_EQ(outside("make -C elsewhere release"),
            V{"make -C elsewhere release: may reach an outside system (its target's name suggests it)"});
  EXPECT_EQ(outside("npm run deploy"), V{"npm run deploy: may reach an outside system (its target's name suggests it)"});
  EXPECT_EQ(outside("./scripts/missing-deploy.sh"), V{});
}

// A conversion follows the repository's files within a budget of lines: past it, a target
// is judged by its name again; what was followed is kept for the conversion's other steps.
TEST(RepositoryRuns, FollowingHasABudget) {
  const TextFiles files(std::map<std::string, std::string, std::less<>>{{"Makefile", "deploy:\n\ttouch deployed.txt\n"}});
  FollowCache cache;
  EXPECT_TRUE(outsideSystemCommands("make deploy", {}, &files, &cache).empty());
  ASSERT_TRUE(cache.spend(FollowCache::kMaxLines - 1));
  EXPECT_TRUE(outsideSystemCommands("make deploy", {}, &files, &cache).empty());  // as kept
  EXPECT_EQ(outsideSystemCommands("make -C . deploy", {}, &files, &cache).size(), 1u);
}

// The machine-wide table reads them too: a target whose recipe installs packages or writes
// into the system's folders is a no-op where it stands.
TEST(RepositoryRuns, MachineWideIsJudgedByWhatRuns) {
  const ShellRule sh = shellRule(ScriptSource::GitHubSh);
  EXPECT_EQ(convertScript("make deps", sh, {}, &kFiles).run, ": # brisko: machine-wide: make deps");
  EXPECT_EQ(convertScript("make install", sh, {}, &kFiles).run, ": # brisko: machine-wide: make install");
  EXPECT_EQ(convertScript("make build", sh, {}, &kFiles).run, "make build");
  EXPECT_EQ(convertScript("make install DESTDIR=out", sh, {}, &kFiles).run, "make install DESTDIR=out");
  // Without the files, an install target run with sudo is taken to write the system's folders.
  EXPECT_EQ(convertScript("sudo make install", sh).run, ": # brisko: machine-wide: sudo make install");
  EXPECT_EQ(convertScript("make install", sh).run, "make install");
  EXPECT_EQ(convertScript("make deps", sh).run, "make deps");
}

// Each runner's options as it reads them, through one reader: flags alone and in groups,
// values in their own word or the next, and an option the runner does not know, which may
// take the next word as its value, makes the run one that cannot be told.
TEST(RepositoryRuns, RunnerOptionsAsEachRunnerReadsThem) {
  const TextFiles files(std::map<std::string, std::string, std::less<>>{
      {"Makefile", "build:\n\tgo build ./...\nship:\n\tkubectl apply -f k8s/\n"},
      {"sub/Makefile", "x:\n\techo sub\n"},
      {"package.json", R"({"scripts": {"build": "tsc", "ship": "vercel --prod"}})"},
      {"justfile", "build:\n    go build ./...\nship env='staging':\n    kubectl --context {{env}} apply\n"},
      {"Taskfile.yml", "version: '3'\ntasks:\n  build: go build ./...\n  ship: kubectl apply\n"},
  });
  using V = std::vector<std::string>;
  const V none = {"<none>"}, make = {"kubectl apply -f k8s/"}, npm = {"vercel --prod"};
  const V just = {"kubectl --context staging apply"}, task = {"kubectl apply"};
  struct Case {
    CommandWords command;
    V scripts;
  };
  const Case cases[] = {
      {{"make", "-s", "ship"}, make},
      {{"make", "-sk", "--no-print-directory", "ship"}, make},
      {{"make", "-j", "4", "ship"}, make},
      {{"make", "-j", "ship"}, make},  // a count only when one follows
      {{"make", "-sj4", "ship", "-Oline"}, make},
      {{"make", "-O", "ship"}, make},  // its type only in its own word
      {{"make", "-Csub", "x"}, {"echo sub"}},
      {{"make", "--directory=sub", "x"}, {"echo sub"}},
      {{"make", "-sn", "ship"}, {}},
      {{"make", "--", "ship"}, make},
      {{"make", "--frobnicate", "x", "ship"}, none},
      {{"make", "-sZ", "ship"}, none},
      {{"just", "-q", "ship"}, just},
      {{"just", "--yes", "--color", "never", "ship", "prod"}, {"kubectl --context prod apply"}},
      {{"just", "ship", "--verbose"}, {"kubectl --context --verbose apply"}},  // the recipe's argument
      {{"just", "-nq", "ship"}, {}},
      {{"just", "--frobnicate", "ship"}, none},
      {{"just", "-g", "build"}, none},  // the user's own justfile
      {{"just", "-c", "kubectl delete ns x", "build"}, none},
      {{"task", "-s", "ship"}, task},
      {{"task", "--color", "ship"}, task},  // a switch, never followed by a value
      {{"task", "-fs", "-o", "prefixed", "ship", "--", "x"}, task},
      {{"task", "--dry", "ship"}, {}},
      {{"task", "--frobnicate", "ship"}, none},
      {{"task", "-g", "build"}, none},  // the home folder's Taskfile
      {{"npm", "--silent", "run", "ship", "--if-present"}, npm},
      {{"npm", "--frobnicate", "run", "ship"}, none},
      {{"npm", "run", "ship", "--frobnicate"}, none},  // npm reads it as its own
      {{"yarn", "-s", "ship", "--frobnicate"}, npm},   // the script's own
      {{"yarn", "--frobnicate", "ship"}, none},
      {{"pnpm", "-w", "--reporter", "silent", "run", "ship"}, npm},
      {{"bun", "run", "--silent", "ship"}, npm},
      {{"bun", "--frobnicate", "run", "ship"}, none},
      {{"run-p", "--max-parallel", "2", "--print-label", "ship"}, npm},
      {{"run-s", "--frobnicate", "ship"}, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.command, " "));
    const FileRunner* runner = fileRunner(c.command[0]);
    ASSERT_NE(runner, nullptr);
    EXPECT_EQ(scriptsOf(runner->run(c.command, "", files)), c.scripts);
  }
}

}  // namespace
}  // namespace brisko::migrate::testing
