// A converted pipeline runs in a private clone of the developer's work, as its source runs
// each job in a fresh checkout: jobs that remove or rewrite their tree or repository in any
// spelling (run with sh as dash, a private home, a real global git config) leave the
// developer's working tree, index, refs, stash, remote and configuration as they were, while
// their lines run and see the uncommitted, staged and untracked work; the clone goes with
// the run, however it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/strings.h"
#include "base/yaml.h"
#include "launch.h"
#include "support/developer_work.h"
#include "support/imported_pipeline.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

using namespace std::chrono_literals;

// The first lines of every job: what the clone holds of the developer's work.
const std::vector<std::string> kShowWork = {
    "cat README.md staged.txt notes.txt",
    "if [ -e build ]; then echo ignored: present; else echo ignored: absent; fi",
    "echo \"origin: $(git remote get-url origin)\"",
};
// What those lines print from the developer's work below.
const std::vector<std::string> kWorkSeen = {"edited, not committed\n", "staged\n", "untracked\n",
                                            "ignored: absent\n"};

std::string ciListItem(std::string_view line, std::string_view indent) {
  return std::string(indent) + "- " + yaml::scalar(line) + "\n";
}

std::string ciList(const std::vector<std::string>& lines, std::string_view indent) {
  std::string out;
  for (const std::string& l : lines) out += ciListItem(l, indent);
  return out;
}

// A CI file of each source, from the lines of one job.
struct CloneSource {
  std::string label;
  std::string file;
  std::string (*write)(const std::vector<std::string>& lines);
  std::vector<std::string> command = {};  // default: the kit's convertCommand
};

std::string gitlabJob(const std::vector<std::string>& lines) { return "build:\n  script:\n" + ciList(lines, "    "); }

const std::vector<CloneSource>& cloneSources() {
  static const std::vector<CloneSource> all = {
      {"github", ".github/workflows/ci.yml",
       [](const std::vector<std::string>& l) {
         return "on: push\njobs:\n  build:\n    runs-on: ubuntu-latest\n    steps:\n      - uses: actions/checkout@v4\n"
                "      - run: |\n" +
                prefixLines(l, "          ");
       }},
      {"gitlab", ".gitlab-ci.yml", gitlabJob},
      {"gitlab through init", ".gitlab-ci.yml", gitlabJob, {"init", "--non-interactive"}},
      {"circleci", ".circleci/config.yml",
       [](const std::vector<std::string>& l) {
         return "version: 2.1\njobs:\n  build:\n    docker: [{image: cimg/base:stable}]\n    steps:\n      - checkout\n"
                "      - run: |\n" +
                prefixLines(l, "          ") + "workflows:\n  main:\n    jobs: [build]\n";
       }},
      {"bitbucket", "bitbucket-pipelines.yml",
       [](const std::vector<std::string>& l) {
         return "pipelines:\n  default:\n    - step:\n        script:\n" + ciList(l, "          ");
       }},
      {"azure", "azure-pipelines.yml",
       [](const std::vector<std::string>& l) {
         return "pool: {vmImage: ubuntu-latest}\nsteps:\n  - script: |\n" + prefixLines(l, "      ");
       }},
      {"jenkins", "Jenkinsfile",
       [](const std::vector<std::string>& l) {
         return "pipeline {\n  agent any\n  stages {\n    stage('Build') {\n      steps {\n        sh '''\n" +
                prefixLines(l, "          ") + "        '''\n      }\n    }\n  }\n}\n";
       }},
      {"codebuild", "buildspec.yml",
       [](const std::vector<std::string>& l) {
         return "version: 0.2\nphases:\n  build:\n    commands:\n" + ciList(l, "      ");
       }},
      {"composite action", "action.yml",
       [](const std::vector<std::string>& l) {
         return "name: Build\nruns:\n  using: composite\n  steps:\n    - shell: bash\n      run: |\n" +
                prefixLines(l, "        ");
       }},
  };
  return all;
}

class ImportedClone : public ImportedPipelineTest {
 protected:
  void SetUp() override {
    if (!shAsDash()) GTEST_SKIP() << "dash is not installed";
  }

  // The developer's checkout once the CI file is converted: main and a second branch, both
  // pushed to a bare origin, a stash entry, then an uncommitted edit, a staged new file, an
  // untracked file and an ignored one.
  void developerWork(TempRepo& repo) {
    origin.emplace("brisko-origin-");
    leaveDeveloperWork(repo, *origin);
  }

  // A repository whose committed files the jobs below expect: README.md and a .gitignore
  // of build/.
  TempRepo committed() {
    TempRepo repo;
    repo.write("README.md", "committed\n");
    repo.write(".gitignore", "build/\n");
    repo.commit("first");
    return repo;
  }

  // Everything a run must leave as it was: what git says of the repository, and the bytes
  // of every file of the working tree (brisko's own logs aside).
  static std::map<std::string, std::string> state(TempRepo& repo) {
    std::map<std::string, std::string> s = {
        {"status", repo.git("status", "--porcelain", "--ignored", "--untracked-files=all", "--", ".", ":!.brisko")},
        {"index", repo.git("ls-files", "--stage")},
        {"head", repo.git("symbolic-ref", "HEAD")},
        {"refs", repo.git("for-each-ref", "--format=%(refname) %(objectname)")},
        {"stashes", repo.git("stash", "list", "--format=%H %gs")},
        {"remotes", repo.git("remote", "-v")},
        {"config", repo.read(".git/config")},
        {"hooks", repo.git("rev-parse", "--git-path", "hooks") + ":" +
                      ::testing::PrintToString(treeFiles(repo.file(".git/hooks")))},
        {"objects", repo.git("fsck", "--no-dangling", "--no-progress")},
    };
    for (const auto& [rel, bytes] : treeFiles(repo.path(), {".git", ".brisko"})) s["file " + rel] = bytes;
    return s;
  }

  // The state is as it was, entry by entry.
  static void expectSameState(const std::map<std::string, std::string>& now,
                              const std::map<std::string, std::string>& before) {
    for (const auto& [what, value] : before) {
      auto it = now.find(what);
      EXPECT_TRUE(it != now.end() && it->second == value)
          << what << " was\n" << value << "\nis\n" << (it == now.end() ? "<gone>" : it->second);
    }
    for (const auto& [what, value] : now) EXPECT_TRUE(before.contains(what)) << what << " is new";
  }

  // `brisko run --verbose` with the clone's temporary folder private, so that what it left
  // there shows.
  RunResult run(const TempRepo& repo) { return brisko(repo, {"run", "--verbose"}, {{"TMPDIR", tmp.path()}}); }
  // The same from a subfolder of the repository.
  RunResult runInSubfolder(const TempRepo& repo, const std::string& sub) {
    return runBrisko({.args = {"run", "--verbose"},
                      .dir = repo.file(sub),
                      .env = {{"TMPDIR", tmp.path()}, {"GIT_CONFIG_GLOBAL", home.file(".gitconfig")}},
                      .path = bin.pathWith(true),
                      .home = home.path()});
  }

  // Nothing of the clone is left in the temporary folder or the home folder.
  void expectNoCloneLeft() {
    EXPECT_TRUE(treeFiles(tmp.path()).empty()) << ::testing::PrintToString(treeFiles(tmp.path()));
    for (const auto& [rel, bytes] : treeFiles(home.path())) {
      EXPECT_FALSE(rel.ends_with("README.md") || rel.ends_with("staged.txt")) << rel;
    }
  }

  // The job's lines ran in a clone that held the developer's work; its last line printed
  // `proof`.
  void expectRanOnTheWork(const RunResult& r, std::string_view proof) {
    for (const std::string& seen : kWorkSeen) EXPECT_TRUE(contains(r.err, seen)) << seen << r.err;
    EXPECT_TRUE(contains(r.err, "origin: " + origin->path() + "\n")) << r.err;
    EXPECT_TRUE(contains(r.err, proof)) << r.err << r.out;
  }

  // The record of the run's folder names a process.
  bool runRecorded() const {
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
      for (const std::string& line : fileLines(e.path() / ".processes")) {
        if (!line.starts_with("ns ")) return true;
      }
    }
    return false;
  }

  std::optional<TempDir> origin;  // the developer's remote, made with their work
  TempDir tmp{"brisko-tmp-"};
};

struct Destruction {
  std::string label;
  std::vector<std::string> lines;
  std::string proof;  // a test that holds once the lines ran
};

void PrintTo(const Destruction& d, std::ostream* os) { *os << d.label; }

const std::vector<Destruction>& destructions() {
  static const std::vector<Destruction> all = {
      {"rm of every file", {"rm -rf ./*"}, "test ! -e README.md && test ! -e brisko.yml"},
      {"find delete", {"find . -mindepth 1 -delete"}, "test ! -e .git && test ! -e notes.txt"},
      {"read-tree", {"git read-tree -u --reset HEAD"}, "test \"$(cat README.md)\" = committed"},
      {"checkout-index", {"git checkout-index -a -f"}, "test \"$(cat README.md)\" = committed"},
      // An alias given in the environment, which the converters do not read.
      {"reset through an alias",
       {"GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=alias.x GIT_CONFIG_VALUE_0=\"reset --hard\" git x"},
       "test \"$(cat README.md)\" = committed && test ! -e staged.txt"},
      {"refs removed from .git", {"cd .git && rm -rf refs logs"}, "test ! -d refs && test ! -d logs"},
      {"reflog expired and pruned", {"git reflog expire --expire=now --all && git gc -q --prune=now"},
       "test -z \"$(git reflog)\""},
      {"git rm of everything", {"git rm -rqf ."}, "test ! -e README.md && test -z \"$(git ls-files)\""},
      {"tracked file rewritten", {"echo changed > README.md"}, "grep -q changed README.md"},
      {"remote removed", {"perl -e 'system(\"git\", \"remote\", \"remove\", \"origin\")'"},
       "test -z \"$(git remote)\""},
  };
  return all;
}

class ImportedCloneDestruction : public ImportedClone, public ::testing::WithParamInterface<Destruction> {};

TEST_P(ImportedCloneDestruction, LeavesTheDevelopersRepositoryAsItWas) {
  const Destruction& d = GetParam();
  TempRepo repo = committed();
  std::vector<std::string> lines = kShowWork;
  lines.insert(lines.end(), d.lines.begin(), d.lines.end());
  lines.push_back(d.proof + " && echo \"proof: " + d.label + "\"");
  convert(repo, ".gitlab-ci.yml", gitlabJob(lines));
  developerWork(repo);
  const auto before = state(repo);

  RunResult r = run(repo);
  EXPECT_EQ(r.exitCode, 0) << repo.read("brisko.yml") << r.out << r.err;
  EXPECT_TRUE(contains(stripAnsi(r.out), "Running in a clone of the working tree")) << r.out;
  expectRanOnTheWork(r, "proof: " + d.label + "\n");
  expectSameState(state(repo), before);
  expectNoCloneLeft();
}

INSTANTIATE_TEST_SUITE_P(Table, ImportedCloneDestruction, ::testing::ValuesIn(destructions()),
                         [](const auto& info) { return paramName(info.param.label); });

class ImportedCloneSource : public ImportedClone, public ::testing::WithParamInterface<CloneSource> {};

void PrintTo(const CloneSource& s, std::ostream* os) { *os << s.label; }

// Every source's job removes the whole tree and rewrites the repository's configuration;
// the developer's checkout stays as it was.
TEST_P(ImportedCloneSource, LeavesTheDevelopersRepositoryAsItWas) {
  const CloneSource& s = GetParam();
  TempRepo repo = committed();
  std::vector<std::string> lines = kShowWork;
  lines.push_back("rm -rf ./*");
  lines.push_back("perl -e 'system(\"git\", \"remote\", \"remove\", \"origin\")'");
  lines.push_back("test ! -e README.md && test -z \"$(git remote)\" && echo proof: gone");
  const std::string report = convert(repo, s.file, s.write(lines), s.command);
  developerWork(repo);
  const auto before = state(repo);

  RunResult r = run(repo);
  EXPECT_EQ(r.exitCode, 0) << repo.read("brisko.yml") << r.out << r.err;
  expectRanOnTheWork(r, "proof: gone\n");
  expectSameState(state(repo), before);
  expectNoCloneLeft();
}

INSTANTIATE_TEST_SUITE_P(Table, ImportedCloneSource, ::testing::ValuesIn(cloneSources()),
                         [](const auto& info) { return paramName(info.param.label); });

// Ant and Chef layouts are imported by init into checks that run the layout's own tools
// (fakes here, which do the removing).
TEST_F(ImportedClone, InitsAntAndChefImportsRunInTheClone) {
  const std::string destroy = "cat README.md staged.txt notes.txt; rm -rf ./*; test ! -e README.md && echo proof: gone";
  struct Layout {
    std::string label, file, content, tool;
  };
  const Layout layouts[] = {
      {"ant", "build.xml", "<project name=\"x\" default=\"build\"><target name=\"build\"/></project>\n", "ant"},
      {"chef", "cookbooks/web/metadata.rb", "name 'web'\n", "cookstyle"},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.label);
    TempRepo repo = committed();
    bin.add(l.tool, {.script = destroy});
    convert(repo, l.file, l.content, {"init", "--non-interactive"});
    ASSERT_TRUE(contains(repo.read("brisko.yml"), "workspace: clone\n")) << repo.read("brisko.yml");
    developerWork(repo);
    const auto before = state(repo);
    RunResult r = run(repo);
    EXPECT_EQ(r.exitCode, 0) << repo.read("brisko.yml") << r.out << r.err;
    for (std::string_view seen : {"edited, not committed\n", "staged\n", "untracked\n", "proof: gone\n"}) {
      EXPECT_TRUE(contains(r.err, seen)) << seen << r.err;
    }
    expectSameState(state(repo), before);
    expectNoCloneLeft();
  }
}

// A failing line still fails its check and the run, and the clone goes all the same; the
// failure report names paths as the developer sees them, not the clone's folder.
TEST_F(ImportedClone, AFailingCheckFailsTheRunAndNamesRepositoryPaths) {
  TempRepo repo = committed();
  convert(repo, ".gitlab-ci.yml", gitlabJob({"rm -rf ./*", "echo \"in $PWD/sub\"", "ls \"$PWD/missing.txt\""}));
  developerWork(repo);
  const auto before = state(repo);

  RunResult r = brisko(repo, {"run"}, {{"TMPDIR", tmp.path()}});
  const std::string out = stripAnsi(r.out);
  EXPECT_EQ(r.exitCode, 1) << out;
  EXPECT_TRUE(contains(out, "✗ pipeline failed")) << out;
  EXPECT_TRUE(contains(out, "in sub\n")) << out;
  EXPECT_TRUE(contains(out, "'missing.txt'")) << out;
  EXPECT_FALSE(contains(out, tmp.path())) << out;
  // The full log is the developer's, with the same paths.
  const std::string logs = repo.git("ls-files", "--others", ".brisko/logs");
  ASSERT_FALSE(logs.empty());
  const std::string log = repo.read(split(logs, '\n').back());
  EXPECT_TRUE(contains(log, "in sub\n")) << log;
  EXPECT_FALSE(contains(log, tmp.path())) << log;
  expectSameState(state(repo), before);
  expectNoCloneLeft();
}

// Without the workspace line a pipeline runs in the working tree, as a hand-written one does.
TEST_F(ImportedClone, AFileWithoutTheLineRunsInPlace) {
  TempRepo repo = committed();
  repo.write("brisko.yml", "stages:\n  - name: build\n    checks:\n      - name: here\n        run: pwd > here.txt\n");
  RunResult r = run(repo);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_FALSE(contains(stripAnsi(r.out), "clone")) << r.out;
  EXPECT_EQ(repo.read("here.txt"), repo.path() + "\n");
}

// A pipeline file in a subfolder runs its checks in that subfolder of the clone; outside a
// git working tree there is nothing to clone, and the run says so.
TEST_F(ImportedClone, SubfolderPipelinesAndFoldersOutsideGit) {
  TempRepo repo = committed();
  repo.write("app/brisko.yml", "workspace: clone\nstages:\n  - name: t\n    checks:\n      - name: where\n"
                               "        run: test -f ../README.md && echo \"in $(basename \"$PWD\")\" && rm -rf ../*\n");
  RunResult r = runInSubfolder(repo, "app");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "in app\n")) << r.err;
  EXPECT_EQ(repo.read("README.md"), "committed\n");
  expectNoCloneLeft();

  TempDir plain;
  plain.write("brisko.yml", "workspace: clone\nstages:\n  - name: t\n    checks: [\"rm -rf ./*\"]\n");
  r = runBrisko({.args = {"run"}, .dir = plain.path(), .env = {{"TMPDIR", tmp.path()}}, .home = home.path()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(stripAnsi(r.out), "✗ workspace: clone: " + plain.path() + " is not in a git working tree"))
      << r.out;
  EXPECT_TRUE(std::filesystem::exists(plain.file("brisko.yml")));
  expectNoCloneLeft();
}

// A committed link whose absolute target is in the developer's tree reaches the clone's
// copy of that place, not the developer's.
TEST_F(ImportedClone, AbsoluteLinksIntoTheTreePointIntoTheClone) {
  TempRepo repo = committed();
  repo.write("data/keep.txt", "kept\n");
  std::filesystem::create_symlink(repo.file("data"), repo.file("abs"));
  convert(repo, ".gitlab-ci.yml", gitlabJob({"cat abs/keep.txt", "rm -rf abs/keep.txt && echo new > abs/made.txt",
                                             "test -f data/made.txt && echo proof: through the link"}));
  const auto before = state(repo);
  RunResult r = run(repo);
  EXPECT_EQ(r.exitCode, 0) << repo.read("brisko.yml") << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "kept\nproof: through the link\n")) << r.err;
  expectSameState(state(repo), before);
  expectNoCloneLeft();
}

// A checked-out submodule is in the clone as the developer has it, uncommitted edit
// included, and a job that empties it leaves the developer's alone.
TEST_F(ImportedClone, SubmodulesAreClonedAsTheyStand) {
  TempRepo lib;
  lib.write("lib.c", "int lib;\n");
  lib.commit("lib");
  TempRepo repo = committed();
  repo.git("-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.path(), "lib");
  repo.commit("submodule");
  convert(repo, ".gitlab-ci.yml",
          gitlabJob({"cat lib/lib.c", "git -C lib status --porcelain", "rm -rf lib",
                  "test ! -e lib/lib.c && echo proof: gone"}));
  repo.write("lib/lib.c", "int lib = 2;\n");
  const auto before = state(repo);
  const std::string libBefore = repo.git("-C", "lib", "status", "--porcelain");

  RunResult r = run(repo);
  EXPECT_EQ(r.exitCode, 0) << repo.read("brisko.yml") << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "int lib = 2;\n M lib.c\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "proof: gone\n")) << r.err;
  expectSameState(state(repo), before);
  EXPECT_EQ(repo.git("-C", "lib", "status", "--porcelain"), libBefore);
  EXPECT_EQ(repo.read("lib/lib.c"), "int lib = 2;\n");
  expectNoCloneLeft();
}

// The pre-push hook runs the pipeline in a clone too, even when git exports the
// developer's repository to it (`git --git-dir=... push`): the job's git finds its clone.
TEST_F(ImportedClone, ThePrePushHookRunsInAClone) {
  TempRepo repo = committed();
  convert(repo, ".gitlab-ci.yml",
          gitlabJob({"echo \"git dir: ${GIT_DIR:-none}\"", "git rm -rqf .",
                  "test -z \"$(git ls-files)\" && echo proof: wiped"}));
  repo.commit("pipeline");
  developerWork(repo);
  std::filesystem::create_symlink(BRISKO_BINARY, bin.dir() + "/brisko");
  ASSERT_EQ(brisko(repo, {"install-hooks"}).exitCode, 0);
  repo.git("commit", "-qm", "staged work");
  const auto before = state(repo);

  proc::Options o;
  o.argv = {"git", "--git-dir=" + repo.file(".git"), "--work-tree=" + repo.path(), "push", "origin", "main"};
  o.dir = repo.path();
  o.envMode = proc::EnvMode::Exact;
  o.env = hermeticEnv();
  for (const auto& kv : gitEnv()) o.env.push_back(kv);
  o.env.emplace_back("GIT_CONFIG_GLOBAL", home.file(".gitconfig"));
  o.env.emplace_back("PATH", bin.pathWith(true));
  o.env.emplace_back("HOME", home.path());
  o.env.emplace_back("TMPDIR", tmp.path());
  o.env.emplace_back("BRISKO_NO_TELEMETRY", "1");
  o.mergeOutput = true;
  o.timeout = 60s;
  proc::Result push = proc::run(o);
  EXPECT_TRUE(push.ok()) << push.out;
  EXPECT_TRUE(contains(push.out, "Running in a clone of the working tree")) << push.out;
  EXPECT_TRUE(contains(push.out, "Brisko: all checks passed.")) << push.out;
  // The remote has the developer's commit, not the job's.
  EXPECT_EQ(repo.git("rev-parse", "origin/main"), repo.git("rev-parse", "main"));
  EXPECT_EQ(state(repo).at("index"), before.at("index"));
  EXPECT_EQ(state(repo).at("stashes"), before.at("stashes"));
  EXPECT_EQ(repo.git("ls-files"), ".gitignore\n.gitlab-ci.yml\nREADME.md\nbrisko.yml\nstaged.txt");
  expectNoCloneLeft();
}

// However the run ends, the clone goes: a SIGTERM while a check runs, and a SIGKILL, after
// which the next run removes what the killed one left.
TEST_F(ImportedClone, TheCloneGoesHoweverTheRunEnds) {
  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    TempRepo repo = committed();
    convert(repo, ".gitlab-ci.yml", gitlabJob({"touch \"$STARTED\"", "sleep 60"}));
    developerWork(repo);
    TempDir marks;
    Launched b({.args = {"run"},
                .dir = repo.path(),
                .env = {{"TMPDIR", tmp.path()},
                        {"STARTED", marks.file("started")},
                        {"GIT_CONFIG_GLOBAL", home.file(".gitconfig")},
                        {"BRISKO_INTERRUPT_GRACE", "1s"}},
                .path = bin.pathWith(true),
                .home = home.path(),
                .outFile = marks.file("out.txt")});
    // Killed before the run records its check, the check would be left running (that
    // window is documented); the clone would go all the same.
    ASSERT_TRUE(b.waitUntil([&] { return std::filesystem::exists(marks.file("started")) && runRecorded(); }, 30s))
        << readFile(marks.file("out.txt"));
    EXPECT_FALSE(treeFiles(tmp.path()).empty());
    ASSERT_EQ(::kill(b.pid(), sig), 0);
    ASSERT_TRUE(b.wait(30s).ended);
    if (sig == SIGKILL) {
      TempRepo other;
      other.write("brisko.yml", "stages:\n  - name: test\n    checks: [true]\n");
      EXPECT_EQ(brisko(other, {"run"}, {{"TMPDIR", tmp.path()}}).exitCode, 0);
    }
    expectNoCloneLeft();
  }
}

// What a caller's shell, a git hook and a package manager (`npm run ci`, yarn, pnpm) leave
// in the environment of a clone run: the folder before (OLDPWD, where `cd -` goes), the
// folder itself (PWD), the variables through which git finds the developer's repository,
// the folder and package a script was started from, and the tree's installed programs
// first on PATH.
Env callerEnvironment(const TempRepo& repo, const TempDir& tmp, const std::string& path) {
  return {{"TMPDIR", tmp.path()},
          {"OLDPWD", repo.path()},
          {"PWD", repo.path()},
          {"GIT_DIR", repo.file(".git")},
          {"GIT_WORK_TREE", repo.path()},
          {"GIT_INDEX_FILE", repo.file(".git/index")},
          {"INIT_CWD", repo.path()},
          {"npm_package_json", repo.file("package.json")},
          {"npm_config_local_prefix", repo.path()},
          {"PROJECT_CWD", repo.path()},
          {"PNPM_SCRIPT_SRC_DIR", repo.path()},
          {"PATH", repo.file("node_modules/.bin") + ":" + path}};
}

// No variable leads a check back to the developer's tree: `cd -` and `cd "$OLDPWD"` stay in
// the clone, whose folder PWD names, under sh and bash alike.
TEST_F(ImportedClone, NoVariableLeadsBackToTheDevelopersTree) {
  TempRepo repo = committed();
  std::string checks;
  for (const std::string& line : {
           std::string("echo \"pwd: $PWD, oldpwd: ${OLDPWD-unset}, git dir: ${GIT_DIR-unset}\""),
           "env | grep -F '" + repo.path() + "' || echo no variable names the tree",
           std::string("cd - && rm -rf ./* .git"),
           std::string("bash -c 'cd - && rm -rf ./* .git; true'"),
           std::string("cd \"$OLDPWD\" && rm -rf ./* .git"),
           std::string("test ! -e README.md && echo proof: the clone is empty"),
       }) {
    checks += ciListItem(line, "      ");
  }
  repo.write("brisko.yml", "workspace: clone\nstages:\n  - name: back\n    checks:\n" + checks);
  repo.commit("pipeline");
  developerWork(repo);
  const auto before = state(repo);

  RunResult r = brisko(repo, {"run", "--verbose"}, callerEnvironment(repo, tmp, bin.pathWith(true)));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "pwd: ., oldpwd: unset, git dir: unset\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "no variable names the tree\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "proof: the clone is empty\n")) << r.err;
  expectSameState(state(repo), before);
  expectNoCloneLeft();
}

// Every command of a clone run gets the clone's environment: the engine's checks, which
// start without a shell, deploys and installed skill steps.
TEST_F(ImportedClone, EveryCommandOfTheRunGetsTheClonesEnvironment) {
  TempRepo repo = committed();
  bin.add("probe");
  repo.write(".brisko/skills/audit.yml", "id: audit\nname: Audit\nsteps:\n  - name: s\n    run: probe skill\n");
  repo.write("brisko.yml",
             "workspace: clone\nstages:\n  - name: t\n    timeout: 1m\n    checks:\n      - name: c\n"
             "        run: probe check\ndeploy:\n  - name: web\n    run: probe deploy\n");
  repo.commit("pipeline");
  developerWork(repo);

  RunResult r = brisko(repo, {"run"}, callerEnvironment(repo, tmp, bin.pathWith(true)));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::vector<FakeCall> calls = bin.calls("probe");
  ASSERT_EQ(calls.size(), 3u) << r.out;
  for (const FakeCall& c : calls) {
    SCOPED_TRACE(c.args.front());
    EXPECT_TRUE(c.dir.starts_with(tmp.path() + "/")) << c.dir;
    for (const char* gone : {"OLDPWD", "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "INIT_CWD", "npm_package_json",
                             "npm_config_local_prefix", "PROJECT_CWD", "PNPM_SCRIPT_SRC_DIR"}) {
      EXPECT_FALSE(c.env.contains(gone)) << gone;
    }
    ASSERT_TRUE(c.env.contains("PWD"));
    EXPECT_EQ(c.env.at("PWD"), c.dir);
    // The job's own install, where the tree's was.
    EXPECT_TRUE(c.env.at("PATH").starts_with(c.dir + "/node_modules/.bin:")) << c.env.at("PATH");
    for (const auto& [name, value] : c.env) EXPECT_FALSE(contains(value, repo.path())) << name << "=" << value;
  }
  expectNoCloneLeft();
}

// The text between "<from>\n" and "<to>\n" in text; "" when either is missing.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from + "\n");
  const std::size_t end = at == std::string::npos ? at : text.find(to + "\n", at);
  return end == std::string::npos ? "" : text.substr(at + from.size() + 1, end - at - from.size() - 1);
}

struct CloneState {
  std::string label;
  void (*make)(TempRepo& repo, std::optional<TempDir>& origin);
  bool bornBranch = true;  // HEAD names a branch with commits: a plain `git clone` is the reference
};

void PrintTo(const CloneState& c, std::ostream* os) { *os << c.label; }

const std::vector<CloneState>& cloneStates() {
  static const std::vector<CloneState> all = {
      {"branches and tags",
       [](TempRepo& repo, std::optional<TempDir>& origin) {
         repo.git("branch", "second");
         repo.git("tag", "-a", "v1", "-m", "release");
         repo.write("more.txt", "more\n");
         repo.commit("more");
         repo.git("tag", "light");
         repo.git("branch", "feature/deep");
         origin.emplace("brisko-origin-");
         repo.git("init", "-q", "--bare", origin->path());
         repo.git("remote", "add", "origin", origin->path());
         repo.write("README.md", "edited\n");
         repo.write("staged.txt", "staged\n");
         repo.git("add", "staged.txt");
         repo.write("notes.txt", "untracked\n");
         repo.write("build/out.o", "ignored\n");
         repo.write(".brisko/logs/old/check.log", "an earlier run's log\n");
       }},
      {"detached head",
       [](TempRepo& repo, std::optional<TempDir>&) {
         repo.write("more.txt", "more\n");
         repo.commit("more");
         repo.git("checkout", "-q", "--detach", "HEAD~1");
         repo.write("README.md", "edited\n");
       },
       false},
      {"sha256 objects",
       [](TempRepo& repo, std::optional<TempDir>&) {
         std::filesystem::remove_all(repo.file(".git"));
         repo.git("init", "-q", "-b", "main", "--object-format=sha256");
         repo.commit("first");
         repo.git("tag", "-a", "v1", "-m", "release");
         repo.write("README.md", "edited\n");
       }},
  };
  return all;
}

// Lines that print what the clone's repository holds, between "refs:" and "end".
const std::vector<std::string> kShowRepository = {
    "echo refs:",
    "git for-each-ref --format='%(refname) %(objectname) %(symref)'",
    "echo \"head: $(git symbolic-ref -q HEAD || git rev-parse HEAD)\"",
    "echo \"format: $(git rev-parse --show-object-format)\"",
    "git status --porcelain --untracked-files=all",
    "git fsck --no-dangling --no-progress && echo fsck: ok",
    "ls -d .brisko 2>/dev/null || echo no run logs",
    "echo end",
};

class ImportedCloneRepository : public ImportedClone, public ::testing::WithParamInterface<CloneState> {};

// The clone's repository is the developer's as a fresh `git clone --shared` has it: HEAD
// where theirs is, their branches as origin's (without origin/HEAD), their tags, their
// index and work as git status tells them, their object format; git finds nothing wrong
// in it; brisko's earlier run logs are not in it.
TEST_P(ImportedCloneRepository, IsTheDevelopersAsAFreshCloneHasIt) {
  const CloneState& c = GetParam();
  TempRepo repo = committed();
  std::string checks;
  for (const std::string& line : kShowRepository) checks += ciListItem(line, "      ");
  repo.write("brisko.yml", "workspace: clone\nstages:\n  - name: show\n    checks:\n" + checks);
  repo.commit("pipeline");
  c.make(repo, origin);

  // What the clone must hold, from the developer's repository.
  std::string refs;
  if (c.bornBranch) {
    TempDir plain("brisko-plain-");
    repo.git("clone", "-q", "--shared", "--no-checkout", repo.path(), plain.file("c"));
    // But origin/HEAD, which the checkouts of most CI systems lack too.
    for (const std::string& line :
         split(repo.git("-C", plain.file("c"), "for-each-ref", "--format=%(refname) %(objectname) %(symref)"), '\n')) {
      if (!line.starts_with("refs/remotes/origin/HEAD ")) refs += line + "\n";
    }
    refs.pop_back();
  } else {
    for (const std::string& line : split(repo.git("for-each-ref", "--format=%(refname) %(objectname) "), '\n')) {
      refs += (line.starts_with("refs/heads/") ? "refs/remotes/origin/" + line.substr(11) : line) + "\n";
    }
    refs.pop_back();
  }
  const std::string head = c.bornBranch ? repo.git("symbolic-ref", "HEAD") : repo.git("rev-parse", "HEAD");
  const std::string status = repo.git("status", "--porcelain", "--untracked-files=all", "--", ".", ":!.brisko");
  // A detached HEAD is not a state the fixture's snapshot reads: its parts are compared.
  const auto before = c.bornBranch ? state(repo) : std::map<std::string, std::string>{};

  RunResult r = run(repo);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(between(r.err, "refs:", "head: " + head), refs + "\n") << r.err;
  EXPECT_TRUE(contains(r.err, "head: " + head + "\nformat: " + repo.git("rev-parse", "--show-object-format") + "\n" +
                                  status + (status.empty() ? "" : "\n") + "fsck: ok\nno run logs\nend\n"))
      << r.err;
  if (c.bornBranch) {
    expectSameState(state(repo), before);
  } else {
    EXPECT_EQ(repo.git("rev-parse", "HEAD"), head);
    EXPECT_EQ(repo.git("status", "--porcelain", "--untracked-files=all", "--", ".", ":!.brisko"), status);
  }
  expectNoCloneLeft();
}

INSTANTIATE_TEST_SUITE_P(Table, ImportedCloneRepository, ::testing::ValuesIn(cloneStates()),
                         [](const auto& info) { return paramName(info.param.label); });

// Pushes from the clone, as a line may spell them: each one tried for real, none reaching
// the developer's origin. Reads of origin still work.
TEST_F(ImportedClone, NoPushFromTheCloneReachesTheDevelopersRemote) {
  const std::vector<std::pair<std::string, std::string>> pushes = {
      {"push", "git push origin HEAD:refs/heads/p1"},
      {"alias", "git -c alias.p=push p --force origin HEAD:refs/heads/p2"},
      {"no hook", "git push --no-verify origin HEAD:refs/heads/p3"},
      {"all", "git push --all origin"},
      {"mirror", "git push --mirror"},
      {"push address added", "git -c remote.origin.pushurl=\"$(git remote get-url origin)\" push origin HEAD:refs/heads/p4"},
      {"address", "git push \"$(git remote get-url origin)\" HEAD:refs/heads/p5"},
      {"another remote of that address", "git -c remote.x.url=\"$(git remote get-url origin)\" push x HEAD:refs/heads/p6"},
      {"send-pack", "git send-pack \"$(git remote get-url --push origin)\" HEAD:refs/heads/p7"},
  };
  TempRepo repo = committed();
  std::string checks;
  for (const auto& [label, line] : pushes) {
    checks += ciListItem("if " + line + "; then echo 'pushed: " + label + "'; else echo 'refused: " + label + "'; fi",
                         "      ");
  }
  for (const std::string& read : {std::string("git fetch -q origin && echo fetched"),
                                  std::string("echo \"origin has $(git ls-remote --heads origin | wc -l) branches\"")}) {
    checks += ciListItem(read, "      ");
  }
  repo.write("brisko.yml", "workspace: clone\nstages:\n  - name: push\n    checks:\n" + checks);
  repo.commit("pipeline");
  developerWork(repo);
  const auto before = state(repo);
  const std::string originRefs = repo.git("-C", origin->path(), "for-each-ref");

  RunResult r = run(repo);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const auto& [label, line] : pushes) EXPECT_TRUE(contains(r.err, "refused: " + label + "\n")) << line << r.err;
  EXPECT_FALSE(contains(r.err, "pushed: ")) << r.err;
  EXPECT_TRUE(contains(r.err, "fetched\norigin has 2 branches\n")) << r.err;
  EXPECT_EQ(repo.git("-C", origin->path(), "for-each-ref"), originRefs);
  expectSameState(state(repo), before);
  expectNoCloneLeft();
}

// A committed link that reaches the developer's tree by any way the file system takes
// (through a linked parent folder, climbing ".." to the root and down into the tree, "//"
// and "." on the way, a link that leads to another) reaches the same place in the clone:
// what a check writes through it changes the clone's file, never the developer's.
TEST_F(ImportedClone, LinksIntoTheTreeLeadIntoTheCloneHoweverTheyGetThere) {
  TempRepo repo = committed();
  repo.write("data/keep.txt", "kept\n");
  TempDir aliases("brisko-aliases-");
  const std::string parent = std::filesystem::path(repo.path()).parent_path();
  const std::string name = std::filesystem::path(repo.path()).filename();
  std::filesystem::create_symlink(parent, aliases.file("up"));
  std::string climb;
  for (int i = 0; i < 40; ++i) climb += "../";
  const std::vector<std::pair<std::string, std::string>> links = {
      {"through-parent", aliases.file("up") + "/" + name + "/data/keep.txt"},
      {"climbing", climb + repo.path().substr(1) + "/data/keep.txt"},
      {"dots", "/" + repo.path() + "//./data/../data/keep.txt"},
      {"to-a-link", "through-parent"},
      {"folder", climb + repo.path().substr(1) + "/data"},
  };
  for (const auto& [link, target] : links) std::filesystem::create_symlink(target, repo.file(link));
  std::vector<std::string> lines;
  for (const auto& [link, target] : links) {
    lines.push_back("echo \"through " + link + "\" >> " + (link == "folder" ? "folder/keep.txt" : link));
  }
  lines.push_back("cat data/keep.txt");
  convert(repo, ".gitlab-ci.yml", gitlabJob(lines));
  const auto before = state(repo);

  RunResult r = run(repo);
  EXPECT_EQ(r.exitCode, 0) << repo.read("brisko.yml") << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "kept\nthrough through-parent\nthrough climbing\nthrough dots\nthrough to-a-link\n"
                              "through folder\n"))
      << r.err;
  expectSameState(state(repo), before);
  EXPECT_EQ(repo.read("data/keep.txt"), "kept\n");
  expectNoCloneLeft();
}

// brisko's logs are left out of the clone where a run keeps them: at the top of the tree
// and in the folder of a pipeline file below it.
TEST_F(ImportedClone, RunLogsStayOutOfTheClone) {
  TempRepo repo = committed();
  repo.write(".brisko/logs/old/check.log", "an earlier run's log\n");
  repo.write("app/.brisko/logs/old/check.log", "an earlier run's log\n");
  repo.write("app/brisko.yml", "workspace: clone\nstages:\n  - name: t\n    checks:\n"
                               "      - if [ -e ../.brisko ] || [ -e .brisko ]; then echo logs copied; else echo no "
                               "run logs; fi\n");
  RunResult r = runInSubfolder(repo, "app");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "no run logs\n")) << r.err;
  expectNoCloneLeft();
}

}  // namespace
}  // namespace brisko::testkit
