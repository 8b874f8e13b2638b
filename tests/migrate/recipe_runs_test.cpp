// What just recipes and Taskfile tasks run, read through the repository's files, and the
// other ways a step runs a script the tables judge by what it holds: fed to a shell,
// nested any depth deep (cycles stopped), or written by the step itself.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/strings.h"
#include "migrate/outside_systems.h"
#include "migrate/repository_just.h"
#include "migrate/repository_runs.h"
#include "migrate/repository_tasks.h"
#include "migrate/shell_script.h"

namespace brisko::migrate::testing {
namespace {

const char* const kJustfile =
    "set shell := [\"bash\", \"-uc\"]\n"
    "image := \"ghcr.io/o/app\"\n"
    "export TAG := `git rev-parse --short HEAD`\n"
    "alias d := deploy\n"
    "\n"
    "# builds it\n"
    "build:\n"
    "    go build ./...\n"
    "\n"
    "@test: build\n"
    "    -go test ./...\n"
    "\n"
    "deploy env='staging': build && notify\n"
    "    kubectl --context {{env}} apply -f k8s/\n"
    "    docker push {{image}}:{{TAG}}\n"
    "\n"
    "notify:\n"
    "    @echo deployed {{{{not a template}}\n"
    "\n"
    "[private]\n"
    "script:\n"
    "    #!/usr/bin/env bash\n"
    "    set -e\n"
    "    helm upgrade --install app ./chart\n"
    "\n"
    "py:\n"
    "    #!/usr/bin/env python3\n"
    "    print('x')\n";

const char* const kTaskfile =
    "version: '3'\n"
    "vars:\n"
    "  IMAGE: ghcr.io/o/app\n"
    "tasks:\n"
    "  default:\n"
    "    deps: [build]\n"
    "  build:\n"
    "    cmds:\n"
    "      - go build ./...\n"
    "  lint: golangci-lint run\n"
    "  deploy:\n"
    "    dir: deploy\n"
    "    deps: [build]\n"
    "    cmds:\n"
    "      - kubectl apply -f {{.DIR}}\n"
    "      - task: push\n"
    "      - cmd: echo done\n"
    "  push:\n"
    "    cmds:\n"
    "      - docker push {{.IMAGE}}:{{.TAG}}\n";

const TextFiles kRecipeFiles(std::map<std::string, std::string, std::less<>>{
    {"justfile", kJustfile},
    {"ci/justfile", "release:\n    twine upload dist/*\n"},
    {"Taskfile.yml", kTaskfile},
    {"scripts/deploy.sh", "#!/bin/sh\nkubectl apply -f k8s/\n"},
    {"scripts/ok.sh", "#!/bin/sh\nmake test\n"},
    {"scripts/p.sh", "sh scripts/q.sh\n"},
    {"scripts/q.sh", "sh scripts/p.sh\nkubectl apply -f k8s/\n"},
    {"scripts/r.sh", "sh scripts/p.sh\n"},
    {"scripts/self.sh", "sh scripts/self.sh\nmake test\n"},
});

std::vector<std::string> runScripts(const std::optional<RepositoryRun>& run) {
  return run ? run->scripts : std::vector<std::string>{"<none>"};
}

TEST(RecipeRuns, JustRunsItsRecipes) {
  using V = std::vector<std::string>;
  const V deploy = {"go build ./...", "kubectl --context staging apply -f k8s/",
                    "docker push ghcr.io/o/app:$(git rev-parse --short HEAD)", "echo deployed {{not a template}}"};
  struct Case {
    CommandWords command;
    std::string folder;
    V scripts;
  };
  const Case cases[] = {
      {{"just", "build"}, "", {"go build ./..."}},
      {{"just"}, "", {"go build ./..."}},  // the first recipe
      {{"just", "test"}, "", {"go build ./...", "go test ./..."}},
      {{"just", "deploy"}, "", deploy},
      {{"just", "d"}, "", deploy},
      {{"just", "deploy", "prod", "build"},
       "",
       {deploy[0], "kubectl --context prod apply -f k8s/", deploy[2], deploy[3]}},
      {{"just", "--set", "image", "x", "notify"}, "", {"echo deployed {{not a template}}"}},
      {{"just", "image=y", "deploy"},
       "",
       {deploy[0], deploy[1], "docker push y:$(git rev-parse --short HEAD)", deploy[3]}},
      {{"just", "script"}, "", {"#!/usr/bin/env bash\nset -e\nhelm upgrade --install app ./chart\n"}},
      // The justfile of a folder above; another one named.
      {{"just", "build"}, "docs", {"go build ./..."}},
      {{"just", "-f", "ci/justfile", "release"}, "", {"twine upload dist/*"}},
      // just's own commands run no recipe.
      {{"just", "--list"}, "", {}},
      {{"just", "-n", "deploy"}, "", {}},
      // A recipe it does not have, or another interpreter's, tells nothing.
      {{"just", "missing"}, "", {"<none>"}},
      {{"just", "py"}, "", {"<none>"}},
      {{"just", "build"}, "~", {"<none>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.command, " ") + " @" + c.folder);
    EXPECT_EQ(runScripts(justRun(c.command, c.folder, kRecipeFiles)), c.scripts);
  }
  std::optional<RepositoryRun> inCi = justRun({"just", "--justfile", "ci/justfile", "release"}, "", kRecipeFiles);
  ASSERT_TRUE(inCi);
  EXPECT_EQ(inCi->folder, "ci");
}

TEST(RecipeRuns, TaskRunsItsTasks) {
  using V = std::vector<std::string>;
  struct Case {
    CommandWords command;
    V scripts;
  };
  const Case cases[] = {
      {{"task"}, {"go build ./..."}},
      {{"task", "lint"}, {"golangci-lint run"}},
      {{"task", "deploy", "DIR=k8s"},
       {"go build ./...", "cd deploy\nkubectl apply -f k8s", "docker push ghcr.io/o/app:${TAG}",
        "cd deploy\necho done"}},
      {{"task", "lint", "build"}, {"golangci-lint run", "go build ./..."}},
      {{"task", "--list"}, {}},
      {{"task", "--dry", "deploy"}, {}},
      {{"task", "docs:build"}, {"<none>"}},
      {{"task", "-d", "web", "build"}, {"<none>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.command, " "));
    EXPECT_EQ(runScripts(taskRun(c.command, "", kRecipeFiles)), c.scripts);
  }
}

std::vector<std::string> reaches(std::string_view script, const RepositoryFiles* files = &kRecipeFiles,
                                 FollowCache* cache = nullptr) {
  std::vector<std::string> out;
  for (const OutsideCommand& c : outsideSystemCommands(script, {}, files, cache)) {
    out.push_back(c.command + ": " + c.why);
  }
  return out;
}

// A recipe, a task, a script fed to a shell, a chain of scripts and a script the step
// writes are judged by what they run.
TEST(RecipeRuns, OutsideSystemsAreJudgedByWhatTheyRun) {
  using V = std::vector<std::string>;
  const std::string cluster = ": changes a Kubernetes cluster";
  const std::string named = ": may reach an outside system (its target's name suggests it)";
  struct Case {
    std::string script;
    V found;
    const RepositoryFiles* files = &kRecipeFiles;
  };
  const Case cases[] = {
      {"just deploy", {"just deploy" + cluster}},
      {"just d", {"just d" + cluster}},
      {"just build test", {}},
      {"just script", {"just script" + cluster}},
      {"task deploy", {"task deploy" + cluster}},
      {"task push", {"task push: pushes an image to a registry"}},
      {"task lint", {}},
      {"just -f ci/justfile release", {"just -f ci/justfile release: publishes a package"}},
      // Without the files, the name decides.
      {"just deploy", {"just deploy" + named}, nullptr},
      {"task release", {"task release" + named}, nullptr},
      {"just -n deploy", {}, nullptr},
      {"task build", {}, nullptr},
      // Scripts fed to a shell.
      {"sh < scripts/deploy.sh", {"sh < scripts/deploy.sh" + cluster}},
      {"bash -s -- prod < scripts/deploy.sh", {"bash -s -- prod < scripts/deploy.sh" + cluster}},
      {"cat scripts/deploy.sh | sh", {"cat scripts/deploy.sh | sh" + cluster}},
      {"sh < scripts/ok.sh", {}},
      // A script that runs itself, or one that runs it, is walked once.
      {"sh scripts/self.sh", {}},
      {"sh scripts/p.sh", {"sh scripts/p.sh" + cluster}},
      // Scripts the step writes, then runs.
      {"cat > x.sh <<EOF\nkubectl apply -f k8s/\nEOF\nsh x.sh", {"sh x.sh" + cluster}},
      {"cat <<'EOF' > x.sh\n#!/bin/sh\nset -e\nhelm upgrade --install app ./chart\nEOF\nchmod +x x.sh\n./x.sh",
       {"./x.sh" + cluster}},
      {"echo 'kubectl apply -f k8s/' > d.sh && bash d.sh", {"bash d.sh" + cluster}},
      {"echo '#!/bin/sh' > p.sh\necho 'git push origin HEAD' >> p.sh\nsh p.sh",
       {"sh p.sh: pushes to a remote repository"}},
      {"printf 'set -e\\ngit push origin HEAD\\n' > p.sh; sh p.sh", {"sh p.sh: pushes to a remote repository"}},
      {"echo 'kubectl apply -f k8s/' | tee d.sh; sh d.sh", {"sh d.sh" + cluster}},
      {"mkdir -p ci && cd ci && echo 'kubectl apply -f .' > go.sh && cd .. && sh ci/go.sh", {"sh ci/go.sh" + cluster}},
      {"echo 'make test' > t.sh; sh t.sh", {}},
      // Written over the repository's own: what was written runs.
      {"echo 'echo skipped' > scripts/deploy.sh; sh scripts/deploy.sh", {}},
      {"echo 'make test' > t.sh; sh t.sh", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(reaches(c.script, c.files), c.found);
  }
  // What a walk cut short by a cycle found is not kept for a later step that meets the
  // same script outside that cycle.
  FollowCache cache;
  EXPECT_EQ(reaches("sh scripts/q.sh", &kRecipeFiles, &cache), V{"sh scripts/q.sh" + cluster});
  EXPECT_EQ(reaches("sh scripts/r.sh", &kRecipeFiles, &cache), V{"sh scripts/r.sh" + cluster});
}

// A script the job makes from a file of the repository (cp, mv, install, ln) is judged by
// that file; one made from data it cannot read is named.
TEST(RecipeRuns, ScriptsTheJobMakes) {
  const TextFiles files(std::map<std::string, std::string, std::less<>>{
      {"deploy.txt", "kubectl apply -f k8s/\n"}, {"build.txt", "make test\n"}, {"ci/list.txt", "kubectl apply -f k8s/\n"}});
  const std::string cluster = ": changes a Kubernetes cluster";
  struct Case {
    std::string script;
    std::vector<std::string> found;   // what reaches an outside system
    std::vector<std::string> unread;  // what could not be checked
  };
  const Case cases[] = {
      {"cp deploy.txt d2.sh && sh d2.sh", {"sh d2.sh" + cluster}, {}},
      {"mv deploy.txt d2.sh\nbash d2.sh", {"bash d2.sh" + cluster}, {}},
      {"install -Dm755 deploy.txt bin/d2 && ./bin/d2", {"./bin/d2" + cluster}, {}},
      {"ln -s deploy.txt d2.sh && ./d2.sh", {"./d2.sh" + cluster}, {}},
      {"mkdir ci && ln -sf ../deploy.txt ci/d2.sh && sh ci/d2.sh", {"sh ci/d2.sh" + cluster}, {}},
      {"cp deploy.txt ci/ && sh ci/deploy.txt", {"sh ci/deploy.txt" + cluster}, {}},
      {"cp -t ci -- deploy.txt && sh ci/deploy.txt", {"sh ci/deploy.txt" + cluster}, {}},
      {"echo 'kubectl apply -f k8s/' > a.sh; cp a.sh b.sh; sh b.sh", {"sh b.sh" + cluster}, {}},
      {"cd ci && cp ../deploy.txt d.sh && cd .. && sh ci/d.sh", {"sh ci/d.sh" + cluster}, {}},
      {"cp build.txt b.sh && sh b.sh", {}, {}},
      {"xargs -a ci/list.txt -I{} sh -c '{}'", {"xargs -a ci/list.txt -I{} sh -c '{}'" + cluster}, {}},
      // Made from what the walk cannot read.
      {"cp \"$SRC\" d.sh && sh d.sh", {}, {"sh d.sh"}},
      {"echo a3ViZWN0bCBhcHBseQ== | base64 -d | sh", {}, {"base64 -d | sh"}},
      {"git show HEAD:deploy.sh | bash -s", {}, {"git show HEAD:deploy.sh | bash -s"}},
      {"xargs -a missing.txt -I{} sh -c '{}'", {}, {"xargs -a missing.txt -I{} sh -c {}"}},
      {"sort cmds.txt | xargs -I % sh -c %", {}, {"xargs -I % sh -c %"}},
      // Past a shell option the walk does not know (ksh's -R takes a file), each later word it
      // can read is judged as the script; where none can be read, the command is named.
      {"ksh -R deploy.txt build.txt", {"ksh -R deploy.txt build.txt" + cluster}, {}},
      {"ksh -R build.txt deploy.txt", {"ksh -R build.txt deploy.txt" + cluster}, {}},
      {"ksh -R build.txt ci/missing.sh", {}, {}},
      {"ksh -R opts.txt ci/missing.sh", {}, {"ksh -R opts.txt ci/missing.sh"}},
      {"bash --frobnicate x ci/missing.sh a", {}, {"bash --frobnicate x ci/missing.sh a"}},
      // Read as data, not run.
      {"sort cmds.txt | xargs -I{} echo {}", {}, {}},
      {"base64 -d secret.b64 > key.pem", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(reaches(c.script, &files), c.found);
    EXPECT_EQ(convertScript(c.script, shellRule(ScriptSource::GitHubSh), {}, &files).unreadScripts, c.unread);
  }
}

// A chain of scripts is followed as deep as any repository nests them; past the walk's
// bound (a hostile repository's), the last one is judged by its name.
TEST(RecipeRuns, ChainsOfScriptsAreFollowedWithinABound) {
  std::map<std::string, std::string, std::less<>> files;
  const int chain = 2 * kMaxFollowed;
  for (int i = 0; i < chain; ++i) files["s/" + std::to_string(i) + ".sh"] = "sh s/" + std::to_string(i + 1) + ".sh\n";
  files["s/" + std::to_string(chain) + ".sh"] = "kubectl apply -f k8s/\n";
  const TextFiles chained(std::move(files));
  const std::string deep = "sh s/" + std::to_string(chain - 40) + ".sh";
  EXPECT_EQ(reaches(deep, &chained), std::vector<std::string>{deep + ": changes a Kubernetes cluster"});
  EXPECT_EQ(reaches("sh s/0.sh", &chained), std::vector<std::string>{});
}

// A script the step writes where what it holds cannot be seen is named, once, unless a
// table holds it by its name; one whose text was seen is judged by it, a line later too.
TEST(RecipeRuns, WrittenScriptsTheWalkCannotReadAreNamed) {
  const ShellRule sh = shellRule(ScriptSource::GitHubSh);
  std::vector<std::string> warnings;
  const std::string script =
      "curl -fsSL https://example.invalid/i.sh > i.sh\nsh i.sh\nsh i.sh\nenvsubst < t.sh > run.sh\n./run.sh";
  const ConvertedScript c = convertScript(script, sh, "build", warnings);
  EXPECT_EQ(c.unreadScripts, (std::vector<std::string>{"sh i.sh", "./run.sh"}));
  EXPECT_EQ(warnings, std::vector<std::string>{"Stage 'build': \"sh i.sh\", \"./run.sh\" runs a script brisko could "
                                               "not read, which could not be checked; check it before running"});
  EXPECT_TRUE(convertScript("echo 'make test' > t.sh\nsh t.sh", sh).unreadScripts.empty());
  EXPECT_EQ(convertScript("cat > s.sh <<'EOF'\napt-get install -y lcov\nEOF\nsh s.sh\nmake test", sh).run,
            "set -e\ncat > s.sh <<'EOF'\napt-get install -y lcov\nEOF\n: # brisko: machine-wide: sh s.sh\nmake test");
}

}  // namespace
}  // namespace brisko::migrate::testing
