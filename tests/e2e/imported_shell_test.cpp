// Converted pipelines run their scripts as their sources do, under `brisko run` on a
// machine whose sh is dash: one-line steps get bash where bash reads them differently or
// a pipe's failure matters, Python steps get python3, scripts of any size run; commented
// machine-wide lines leave valid shell and here-documents stay data; and every route
// refuses input with nothing to run in the same words.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "base/strings.h"
#include "config/config.h"
#include "support/imported_pipeline.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

using Step = std::vector<std::string>;  // a step's script, one entry per line

// A YAML list item holding a script: inline for one line (single-quoted, so that YAML
// reads the line as it is), else a literal block.
std::string item(const Step& lines, const std::string& dash, int indent) {
  if (lines.size() == 1) {
    std::string quoted;
    for (char c : lines[0]) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return dash + "'" + quoted + "'\n";
  }
  return dash + yamlBlock(lines, indent);
}

std::string githubWorkflow(const std::vector<Step>& steps, const std::string& shell) {
  std::string s = "on: push\njobs:\n  build:\n    runs-on: ubuntu-latest\n    steps:\n";
  for (const Step& st : steps) {
    s += shell.empty() ? item(st, "      - run: ", 10) : "      - shell: " + shell + "\n" + item(st, "        run: ", 10);
  }
  return s;
}

struct ShellSource {
  std::string name;
  std::string file;
  std::function<std::string(const std::vector<Step>&)> write;
};

const ShellSource kGitHub{"github", ".github/workflows/ci.yml",
                          [](const std::vector<Step>& s) { return githubWorkflow(s, ""); }};
const ShellSource kGitHubBash{"github shell: bash", ".github/workflows/ci.yml",
                              [](const std::vector<Step>& s) { return githubWorkflow(s, "bash"); }};
const ShellSource kGitHubSh{"github shell: sh", ".github/workflows/ci.yml",
                            [](const std::vector<Step>& s) { return githubWorkflow(s, "sh"); }};
const ShellSource kGitHubPython{"github shell: python", ".github/workflows/ci.yml",
                                [](const std::vector<Step>& s) { return githubWorkflow(s, "python"); }};
const ShellSource kCircleCI{"circleci", ".circleci/config.yml", [](const std::vector<Step>& steps) {
                              std::string s = "version: 2.1\njobs:\n  build:\n    docker:\n      - image: cimg/base:stable\n"
                                              "    steps:\n";
                              for (const Step& st : steps) s += item(st, "      - run: ", 10);
                              return s + "workflows:\n  main:\n    jobs:\n      - build\n";
                            }};
const ShellSource kGitLab{"gitlab", ".gitlab-ci.yml", [](const std::vector<Step>& steps) {
                            std::string s = "build:\n  script:\n";
                            for (const Step& st : steps) s += item(st, "    - ", 6);
                            return s;
                          }};
const ShellSource kGitLabAlpine{"gitlab alpine", ".gitlab-ci.yml", [](const std::vector<Step>& steps) {
                                  std::string s = "build:\n  image: alpine:3.19\n  script:\n";
                                  for (const Step& st : steps) s += item(st, "    - ", 6);
                                  return s;
                                }};
const ShellSource kBitbucket{"bitbucket", "bitbucket-pipelines.yml", [](const std::vector<Step>& steps) {
                               std::string s = "pipelines:\n  default:\n    - step:\n        script:\n";
                               for (const Step& st : steps) s += item(st, "          - ", 12);
                               return s;
                             }};
const ShellSource kAzure{"azure", "azure-pipelines.yml", [](const std::vector<Step>& steps) {
                           std::string s = "steps:\n";
                           for (const Step& st : steps) s += item(st, "  - script: ", 6);
                           return s;
                         }};
const ShellSource kJenkins{"jenkins", "Jenkinsfile", [](const std::vector<Step>& steps) {
                             std::string s = "pipeline {\n  agent any\n  stages {\n    stage('Build') {\n      steps {\n";
                             for (const Step& st : steps) s += "        sh '''\n" + prefixLines(st, "          ") + "        '''\n";
                             return s + "      }\n    }\n  }\n}\n";
                           }};
const ShellSource kCodeBuild{"codebuild", "buildspec.yml", [](const std::vector<Step>& steps) {
                               std::string s = "version: 0.2\nphases:\n  build:\n    commands:\n";
                               for (const Step& st : steps) s += item(st, "      - ", 8);
                               return s;
                             }};
const ShellSource kComposite{"composite shell: python", "action.yml", [](const std::vector<Step>& steps) {
                               std::string s = "name: demo\nruns:\n  using: composite\n  steps:\n";
                               for (const Step& st : steps) s += "    - shell: python\n" + item(st, "      run: ", 8);
                               return s;
                             }};

class ImportedShell : public ImportedPipelineTest {
 protected:
  // Writes the source file, converts it into brisko.yml with `migrate` (which must
  // succeed) and runs it.
  RunResult convertAndRun(TempRepo& repo, const ShellSource& src, const std::vector<Step>& steps) {
    std::vector<std::string> command = {"migrate"};
    if (src.file == "action.yml") command.push_back("--composite");
    command.push_back(src.file);
    (void)convert(repo, src.file, src.write(steps), command);
    return runPipeline(repo);
  }

  // The run command of every check of brisko.yml, in order.
  static std::vector<std::string> runs(const TempRepo& repo) {
    auto p = config::Load(repo.file("brisko.yml"));
    EXPECT_TRUE(p.has_value()) << repo.read("brisko.yml");
    std::vector<std::string> out;
    if (!p) return out;
    for (const config::Stage& s : p->Stages) {
      for (const config::Check& c : s.Checks) out.push_back(c.Run);
    }
    return out;
  }
};

// A one-line step with a pipe fails where its source runs it under pipefail and passes
// where its source lets the last command decide; either way the step ran.
TEST_F(ImportedShell, OneLinePipesFailWhereTheirSourceFails) {
  struct Case {
    const ShellSource* src;
    bool fails;
  };
  const Case cases[] = {
      {&kCircleCI, true}, {&kGitLab, true},        {&kBitbucket, true}, {&kGitHubBash, true},
      {&kGitHub, false},  {&kGitLabAlpine, false}, {&kAzure, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src->name);
    TempRepo repo;
    RunResult r = convertAndRun(repo, *c.src, {{"false | tee piped.txt"}});
    EXPECT_EQ(r.exitCode, c.fails ? 1 : 0) << repo.read("brisko.yml") << r.out;
    EXPECT_TRUE(exists(repo, "piped.txt")) << r.out;
    if (!c.fails) {
      EXPECT_EQ(runs(repo), std::vector<std::string>{"false | tee piped.txt"});
    }
  }
}

// Syntax that dash does not read runs from bash sources and stays as written for sh ones.
TEST_F(ImportedShell, BashSyntaxRunsFromBashSources) {
  const std::string line = "a=(x y); [[ ${a[1]} == y ]] && echo {1..2} $'t u' > bash.txt";
  const ShellSource* bashSources[] = {&kGitHub, &kGitHubBash, &kCircleCI, &kGitLab, &kBitbucket, &kAzure};
  for (const ShellSource* src : bashSources) {
    SCOPED_TRACE(src->name);
    TempRepo repo;
    RunResult r = convertAndRun(repo, *src, {{line}});
    EXPECT_EQ(r.exitCode, 0) << repo.read("brisko.yml") << r.out;
    ASSERT_TRUE(exists(repo, "bash.txt")) << repo.read("brisko.yml") << r.out;
    EXPECT_EQ(repo.read("bash.txt"), "1 2 t u\n");
  }
  const ShellSource* shSources[] = {&kGitHubSh, &kGitLabAlpine, &kCodeBuild, &kJenkins};
  for (const ShellSource* src : shSources) {
    SCOPED_TRACE(src->name);
    TempRepo repo;
    (void)convertAndRun(repo, *src, {{line}});
    std::vector<std::string> got = runs(repo);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0] == line || got[0] == line + "\n") << got[0];
  }
}

// Python steps run under python3, reading their script as a file; a raised error fails them.
TEST_F(ImportedShell, PythonStepsRunUnderPython3) {
  struct Case {
    const ShellSource* src;
    std::vector<Step> steps;
    bool fails;
    std::string marker;  // its content, when the step writes one
  };
  const Case cases[] = {
      {&kGitHubPython, {{"import sys; open('py.txt', 'w').write(str(sys.version_info[0]))"}}, false, "3"},
      {&kGitHubPython,
       {{"import os", "if __file__:", "    open('py.txt', 'w').write(os.environ.get('CI', ''))"}},
       false,
       "true"},
      {&kGitHubPython, {{"open('py.txt', 'w').write('ran')", "raise SystemExit('no')"}}, true, "ran"},
      {&kGitHubPython, {{"import sys; sys.exit(3)"}}, true, ""},
      {&kComposite, {{"open('py.txt', 'w').write('composite')"}}, false, "composite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src->name + ": " + c.steps[0][0]);
    TempRepo repo;
    RunResult r = convertAndRun(repo, *c.src, c.steps);
    EXPECT_EQ(r.exitCode, c.fails ? 1 : 0) << repo.read("brisko.yml") << r.out;
    if (c.marker.empty()) {
      EXPECT_FALSE(exists(repo, "py.txt"));
    } else {
      ASSERT_TRUE(exists(repo, "py.txt")) << repo.read("brisko.yml") << r.out;
      EXPECT_EQ(repo.read("py.txt"), c.marker);
    }
  }
}

// A script far over the 128 KiB a single argument may hold runs whole, under its rule: it
// stops at its failing line.
TEST_F(ImportedShell, ScriptsOfAnySizeRun) {
  Step big;
  for (std::size_t size = 0; size < 300 * 1024;) {
    big.push_back("echo '" + std::string(60, 'x') + "' > /dev/null");
    size += big.back().size() + 1;
  }
  big.push_back("touch before.txt");
  big.push_back("false");
  big.push_back("touch after.txt");
  for (const ShellSource* src : {&kGitHub, &kGitHubSh}) {
    SCOPED_TRACE(src->name);
    TempRepo repo;
    RunResult r = convertAndRun(repo, *src, {big});
    EXPECT_EQ(r.exitCode, 1) << r.out.substr(0, 2000);
    EXPECT_TRUE(exists(repo, "before.txt")) << r.out.substr(0, 2000);
    EXPECT_FALSE(exists(repo, "after.txt"));
    EXPECT_FALSE(contains(r.out, "argument list too long")) << r.out.substr(0, 2000);
  }
}

// A commented machine-wide line leaves shell that still runs: the branch it was alone in
// stays valid, and an "&&" before it has a command to join.
TEST_F(ImportedShell, MachineWideLinesLeaveValidShell) {
  bin.add("sudo", {.script = "touch \"$HOME/sudo-ran\"", .readStdin = false});
  const std::vector<Step> steps = {{"if [ -n \"$CI\" ]; then", "  sudo apt-get install -y lcov", "fi",
                                    "for p in a b; do", "  sudo touch /etc/$p", "done", "make_it=1 &&",
                                    "  sudo make install", "touch done.txt"}};
  for (const ShellSource* src : {&kGitHub, &kGitHubSh, &kJenkins, &kCircleCI}) {
    SCOPED_TRACE(src->name);
    TempRepo repo;
    RunResult r = convertAndRun(repo, *src, steps);
    EXPECT_EQ(r.exitCode, 0) << repo.read("brisko.yml") << r.out;
    EXPECT_TRUE(exists(repo, "done.txt")) << repo.read("brisko.yml") << r.out;
    EXPECT_TRUE(bin.calls("sudo").empty());
    EXPECT_EQ(countOf(repo.read("brisko.yml"), ": # brisko: machine-wide: "), 3u) << repo.read("brisko.yml");
  }
}

// Global installs, user-wide package settings and commands behind wrappers are commented
// out with a warning each; project-level ones run.
TEST_F(ImportedShell, GlobalInstallsAndWrappedCommandsAreCommented) {
  for (const char* tool : {"sudo", "npm", "yarn", "pnpm", "composer", "bundle", "python3", "apt-get", "brew"}) {
    bin.add(tool, {.readStdin = false});
  }
  const std::vector<std::string> commented = {
      "npm install -g typescript",
      "npm i -g typescript",
      "npm install --global typescript",
      "yarn global add typescript",
      "pnpm add -g typescript",
      "composer global require phpunit/phpunit",
      "composer self-update",
      "bundle config set path vendor/bundle",
      "python3 -m pip config set global.timeout 60",
      "timeout 60 apt-get update",
      "nice -n 5 npm i -g typescript",
      "echo lcov | xargs sudo apt-get install -y",
      "env DEBIAN_FRONTEND=noninteractive command sudo apt-get install -y lcov",
      "time brew install lcov",
      "sh -c 'apt-get update'",
      "bash -ec \"brew update\"",
      "eval 'sudo make install'",
  };
  std::vector<Step> steps;
  for (const std::string& c : commented) steps.push_back({c});
  steps.push_back({"bundle config set --local path vendor/bundle"});
  steps.push_back({"npm install --save-dev typescript"});
  TempRepo repo;
  RunResult r = convertAndRun(repo, kGitHub, steps);
  EXPECT_EQ(r.exitCode, 0) << repo.read("brisko.yml") << r.out;
  RunResult again = brisko(repo, {"migrate", kGitHub.file});
  EXPECT_EQ(countOf(stripAnsi(again.out), "changes this machine outside the repository; uncomment to run it"),
            commented.size())
      << again.out;
  // With nothing else to run, each of those steps is written guarded; enabled, it is the
  // line as a no-op.
  const std::string yml = repo.read("brisko.yml");
  EXPECT_EQ(countOf(yml, "# brisko: guarded: nothing left to run"), commented.size()) << yml;
  EXPECT_EQ(runs(repo), (std::vector<std::string>{"bundle config set --local path vendor/bundle",
                                                  "npm install --save-dev typescript"}));
  std::string enabled;
  for (std::string_view line : splitLines(yml)) {
    if (line.starts_with("      # brisko: guarded: ")) continue;
    enabled += line.starts_with("      # ") ? "      " + std::string(line.substr(8)) : std::string(line);
    enabled += '\n';
  }
  auto loaded = config::Parse(enabled);
  ASSERT_TRUE(loaded.has_value()) << enabled;
  std::vector<std::string> got;
  for (const config::Stage& s : loaded->Stages) {
    for (const config::Check& c : s.Checks) got.push_back(c.Run);
  }
  ASSERT_EQ(got.size(), commented.size() + 2);
  for (std::size_t i = 0; i < commented.size(); ++i) EXPECT_EQ(got[i], ": # brisko: machine-wide: " + commented[i]);
  // Only the project-level lines ran.
  for (const char* tool : {"sudo", "yarn", "pnpm", "composer", "python3", "apt-get", "brew"}) {
    EXPECT_TRUE(bin.calls(tool).empty()) << tool;
  }
  ASSERT_EQ(bin.calls("bundle").size(), 1u);
  EXPECT_EQ(bin.calls("bundle")[0].args, (std::vector<std::string>{"config", "set", "--local", "path", "vendor/bundle"}));
  ASSERT_EQ(bin.calls("npm").size(), 1u);
  EXPECT_EQ(bin.calls("npm")[0].args, (std::vector<std::string>{"install", "--save-dev", "typescript"}));
}

// A here-document is data: a Dockerfile written by a step keeps its install lines.
TEST_F(ImportedShell, HereDocumentBodiesAreWrittenUnchanged) {
  bin.add("apt-get", {.script = "touch \"$HOME/apt-ran\"", .readStdin = false});
  const Step step = {"cat > Dockerfile <<'EOF'", "FROM debian:12", "RUN apt-get update && apt-get install -y curl",
                     "RUN sudo ls", "EOF", "cat <<-END > notes.txt", "\tsudo is not run here", "\tEND",
                     "touch done.txt"};
  for (const ShellSource* src : {&kGitHub, &kGitLab, &kJenkins, &kCodeBuild}) {
    SCOPED_TRACE(src->name);
    TempRepo repo;
    RunResult r = convertAndRun(repo, *src, {step});
    EXPECT_EQ(r.exitCode, 0) << repo.read("brisko.yml") << r.out;
    ASSERT_TRUE(exists(repo, "done.txt")) << repo.read("brisko.yml") << r.out;
    EXPECT_EQ(repo.read("Dockerfile"), "FROM debian:12\nRUN apt-get update && apt-get install -y curl\nRUN sudo ls\n");
    EXPECT_EQ(repo.read("notes.txt"), "sudo is not run here\n");
    EXPECT_FALSE(contains(repo.read("brisko.yml"), "machine-wide")) << repo.read("brisko.yml");
  }
}

// A workflow's local actions are read from the repository's root, wherever in it the
// command runs, on each route that converts a workflow.
TEST_F(ImportedShell, LocalActionsAreReadFromTheRepositoryRoot) {
  const std::vector<std::vector<std::string>> routes = {
      {"migrate", "../.github/workflows/ci.yml"},
      {"import", "actions", "--input", "../.github/workflows"},
  };
  for (const std::vector<std::string>& args : routes) {
    SCOPED_TRACE(args[0]);
    TempRepo repo;
    repo.write(".github/actions/setup/action.yml",
               "name: setup\nruns:\n  using: composite\n  steps:\n    - shell: bash\n      run: touch local-action.txt\n");
    repo.write(".github/workflows/ci.yml",
               "on: push\njobs:\n  b:\n    runs-on: ubuntu-latest\n    steps:\n      - uses: ./.github/actions/setup\n");
    repo.write("sub/readme", "");
    RunResult r = runBrisko({.args = args, .dir = repo.file("sub"), .path = bin.pathWith(true), .home = home.path()});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(contains(repo.read("sub/brisko.yml"), "run: touch local-action.txt\n")) << repo.read("sub/brisko.yml");
  }
}

constexpr const char* kHandWritten = "stages:\n  - name: hand\n    checks:\n      - name: x\n        run: echo hand\n";

std::string refusal(const std::string& what, const std::string& outcome) {
  return what + " — no runnable step found, " + outcome + " (see `brisko migrate --help` for other inputs)\n";
}

// Input with nothing to run is refused in the same words on every route, after the
// warnings that say why and without a line that calls it converted; nothing is written.
TEST_F(ImportedShell, NothingRunnableIsRefusedAlikeOnEveryRoute) {
  struct Case {
    std::string file;
    std::string text;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {".github/workflows/ci.yml", "on: push\njobs:\n  b:\n    runs-on: x\n    steps:\n      - uses: actions/checkout@v4\n",
       {"migrate", ".github/workflows/ci.yml"}},
      {".gitlab-ci.yml", ".base:\n  script: [make]\n", {"migrate", ".gitlab-ci.yml"}},
      {".circleci/config.yml",
       "version: 2.1\njobs:\n  b:\n    docker:\n      - image: cimg/base:stable\n    steps:\n      - checkout\n",
       {"migrate", ".circleci/config.yml"}},
      {"Jenkinsfile", "pipeline {\n  agent any\n}\n", {"migrate", "Jenkinsfile"}},
      {"bitbucket-pipelines.yml", "pipelines:\n  default:\n    - step:\n        name: x\n",
       {"migrate", "bitbucket-pipelines.yml"}},
      {"azure-pipelines.yml", "steps:\n  - checkout: self\n", {"migrate", "azure-pipelines.yml"}},
      {"buildspec.yml", "version: 0.2\nphases: {}\n", {"migrate", "buildspec.yml"}},
      {"action.yml", "name: JS\nruns:\n  using: node20\n  main: index.js\n", {"migrate", "--composite", "action.yml"}},
      {"ci.yml", "on: [push\n", {"migrate", "ci.yml"}},
      {".github/workflows/ci.yml", "on: push\njobs:\n  b:\n    runs-on: x\n    steps:\n      - uses: actions/checkout@v4\n",
       {"import", "actions"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.file);
    TempRepo repo;
    repo.write(c.file, c.text);
    repo.write("brisko.yml", kHandWritten);
    if (c.args[0] == "import") std::filesystem::remove(repo.file("brisko.yml"));
    RunResult r = brisko(repo, c.args);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    std::string out = stripAnsi(r.out);
    std::string expected = c.args[0] == "import" ? refusal("  ✗ nothing imported", "nothing written")
                                                 : refusal("  ✗ nothing converted", "brisko.yml left unchanged");
    EXPECT_TRUE(out.ends_with(expected)) << out;
    EXPECT_FALSE(contains(out, "✓")) << out;
    if (c.args[0] == "import") {
      EXPECT_FALSE(exists(repo, "brisko.yml"));
    } else {
      EXPECT_EQ(repo.read("brisko.yml"), kHandWritten);
      EXPECT_FALSE(exists(repo, "brisko.yml.bak"));
    }
  }
}

// init declines such a file with the same words and goes on without it; the Jenkinsfile
// importer of init says so in its own line.
TEST_F(ImportedShell, InitRefusesNothingRunnableAlike) {
  const std::string refused =
      " — no runnable step found, falling back to framework detection (see `brisko migrate --help` for other "
      "inputs)\n";
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"Jenkinsfile", "pipeline {\n  agent any\n}\n",
       "Jenkinsfile had no importable stages — falling back to framework detection\n"},
      {".gitlab-ci.yml", ".base:\n  script: [make]\n", refused},
      {".github/workflows/ci.yml",
       "on: push\njobs:\n  b:\n    runs-on: x\n    steps:\n      - uses: actions/checkout@v4\n", refused},
  };
  for (const auto& [file, text, says] : cases) {
    SCOPED_TRACE(file);
    TempRepo repo;
    repo.write(file, text);
    RunResult r = brisko(repo, {"init", "--non-interactive"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::string out = stripAnsi(r.out);
    EXPECT_EQ(countOf(out, says), 1u) << out;
    EXPECT_FALSE(contains(out, "✓")) << out;
    EXPECT_FALSE(exists(repo, "brisko.yml"));
  }
}

// The plan of a pipeline with no check is refused as its run is.
TEST_F(ImportedShell, DryRunOfAPipelineWithoutChecksFails) {
  for (const std::string text : {"stages:\n  - name: build\n    checks: []\n", "\"on\":\n  - push\n\nstages:\n",
                                 "stages: []\ndeploy:\n  - name: web\n    run: touch deployed\n"}) {
    SCOPED_TRACE(text);
    TempRepo repo;
    repo.write("brisko.yml", text);
    RunResult run = brisko(repo, {"run"});
    RunResult dry = brisko(repo, {"run", "--dry-run"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(dry.exitCode, 1);
    EXPECT_EQ(errorTail(dry), errorTail(run));
    EXPECT_TRUE(contains(errorTail(dry), "nothing to run")) << dry.out;
    EXPECT_FALSE(exists(repo, "deployed"));
  }
}

}  // namespace
}  // namespace brisko::testkit
