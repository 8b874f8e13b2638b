// The agent's own git on a repository whose git folder an event wrote: programs planted in
// the repository's configuration never run, the user's own configuration still does.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/git.h"
#include "base/strings.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::git {
namespace {

using testkit::FakeHttpServer;
using testkit::FakeResponse;
using testkit::ScopedEnv;
using testkit::TempDir;
using testkit::TempRepo;

// What the guarded call does: add a worktree at the commit, or fetch the commit from origin.
enum class Action { WorktreeAdd, Fetch };
// The kind of origin the repository gets; None adds no remote, for cases where nothing is fetched.
enum class Remote { None, File, Ssh, GitDaemon, Http };

// One planted configuration, the user's own configuration, and what must happen when the guarded
// call runs with them.
struct Case {
  std::string label;
  // Configuration text with "SPY(name)" for a program that records its name when run,
  // "FILTER(name)" for one that then passes its input through (a filter's contract), and
  // "INCLUDED" for a file of the test's that `repo` may include.
  std::string repo;
  // The user's configuration, made the global one through GIT_CONFIG_GLOBAL.
  std::string global;
  // The file that an "[include] path = INCLUDED" line in repo reaches.
  std::string included;
  Remote remote = Remote::None;
  Action action = Action::WorktreeAdd;
  std::vector<std::string> ran;  // the spies that run, in order of first run
  // The ssh, git-protocol and credential cases fail, since nothing at those addresses serves the
  // repository.
  bool succeeds = true;
};

// Lets gtest print a case by its label rather than as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class GuardedGit : public ::testing::TestWithParam<Case> {};

// Writes an executable shell script named "spy-<name>" that appends the name to the file "ran". As
// a filter it then runs cat, so the content passes through unchanged. Returns the script's path.
std::string spy(const TempDir& dir, const std::string& name, bool filter) {
  return dir.write("spy-" + name,
                   "#!/bin/sh\necho " + name + " >> " + dir.file("ran") + "\n" + (filter ? "exec cat\n" : ""), 0755);
}

// Replaces every "SPY(x)" and then every "FILTER(x)" with the path of a new spy named x, and every
// "INCLUDED" with the path of the included file. For example, "SPY(fsmonitor)" becomes the path of
// spy-fsmonitor.
std::string withSpies(const TempDir& dir, std::string text) {
  for (const bool filter : {false, true}) {
    const std::string mark = filter ? "FILTER(" : "SPY(";
    // The search restarts from the beginning each time, which ends because each replacement
    // removes one marker.
    for (size_t at; (at = text.find(mark)) != std::string::npos;) {
      const size_t end = text.find(')', at);
      text.replace(at, end + 1 - at, spy(dir, text.substr(at + mark.size(), end - at - mark.size()), filter));
    }
  }
  // 8 is the length of "INCLUDED".
  for (size_t at; (at = text.find("INCLUDED")) != std::string::npos;) text.replace(at, 8, dir.file("included"));
  return text;
}

// Each case plants its configuration and hooks, runs the guarded call, and compares the spies that
// ran, the call's result and the resulting checkout.
TEST_P(GuardedGit, RunsNoProgramTheRepositoryNames) {
  const Case& c = GetParam();
  TempDir dir;
  const std::string global = dir.write("global", withSpies(dir, c.global));
  ScopedEnv globalConfig("GIT_CONFIG_GLOBAL", global);
  // Keeping the system configuration out leaves only the global, repository and included files in
  // play.
  ScopedEnv noSystem("GIT_CONFIG_NOSYSTEM", "1");
  dir.write("included", withSpies(dir, c.included));

  TempRepo upstream;
  upstream.write("a.txt", "plain\n");
  // Every .txt file goes through filter "f", so checking out a.txt would run whatever smudge or
  // process command is configured for f.
  upstream.write(".gitattributes", "*.txt filter=f\n");
  const std::string sha = upstream.commit("one");
  TempRepo repo;
  // A fetch has to ask the remote.
  if (c.action == Action::WorktreeAdd) repo.git("fetch", "--quiet", upstream.path(), "main");
  FakeHttpServer host;  // asks for credentials
  // Any request gets 401 with a Basic challenge, which makes git look for a credential helper.
  host.setDefault(FakeResponse{.status = 401, .headers = {{"WWW-Authenticate", "Basic realm=\"x\""}}});
  switch (c.remote) {
    case Remote::None: break;
    case Remote::File: repo.git("remote", "add", "origin", upstream.path()); break;
    case Remote::Ssh: repo.git("remote", "add", "origin", "ssh://127.0.0.1/x.git"); break;
    case Remote::GitDaemon: repo.git("remote", "add", "origin", "git://127.0.0.1:9/x.git"); break;
    case Remote::Http: repo.git("remote", "add", "origin", host.url() + "/x.git"); break;
  }
  // Planted the way an event's code plants it: in the shared git folder.
  std::ofstream(repo.file(".git/config"), std::ios::app) << withSpies(dir, c.repo);
  // Four hooks in the default hooks folder, each recording "hook"; an expected list without "hook"
  // shows that none of them ran.
  for (const char* hook : {"post-checkout", "reference-transaction", "pre-auto-gc", "post-index-change"}) {
    repo.write(std::string(".git/hooks/") + hook, "#!/bin/sh\necho hook >> " + dir.file("ran") + "\n", 0755);
  }

  const std::string worktree = dir.file("wt");
  Status st = c.action == Action::WorktreeAdd ? gitWorktreeAdd(repo.path(), worktree, sha)
                                              : gitFetchCommit(repo.path(), "origin", sha);
  EXPECT_EQ(static_cast<bool>(st), c.succeeds) << (st ? "" : st.error().message());
  std::vector<std::string> ran;
  // A missing "ran" file means nothing ran. Repeated names are folded into their first run, since
  // a filter may run more than once.
  for (const std::string& line : split(fs::readFile(dir.file("ran")).value_or(""), '\n')) {
    if (!line.empty() && std::find(ran.begin(), ran.end(), line) == ran.end()) ran.push_back(line);
  }
  EXPECT_EQ(ran, c.ran);
  // A successful worktree must sit on the commit with that commit present, whether or not any
  // filter ran.
  if (c.action == Action::WorktreeAdd && c.succeeds) {
    EXPECT_EQ(gitWorktreeHead(worktree), sha);
    EXPECT_TRUE(gitHasCommit(worktree, sha));
  }
  if (c.action == Action::Fetch && c.succeeds) {
    EXPECT_TRUE(gitHasCommit(repo.path(), sha));
  }
}

// Filter "f" with both a smudge and a process command, marked required; the "a required filter"
// case still expects success with no spy run.
const std::string kFilter = "[filter \"f\"]\n\tsmudge = FILTER(repo-smudge)\n\tprocess = SPY(repo-process)\n"
                            "\trequired = true\n";

// Cases without a ran list expect no program at all to run. Each label becomes the test's name
// through paramName.
INSTANTIATE_TEST_SUITE_P(
    Planted, GuardedGit,
    ::testing::Values(
        Case{.label = "hooks and fsmonitor", .repo = "[core]\n\tfsmonitor = SPY(fsmonitor)\n"},
        Case{.label = "a hooks folder of its own", .repo = "[core]\n\thooksPath = .git/hooks\n"},
        Case{.label = "a required filter", .repo = kFilter},
        Case{.label = "a filter in an included file",
             .repo = "[include]\n\tpath = INCLUDED\n",
             .included = kFilter + "[core]\n\tfsmonitor = SPY(included-fsmonitor)\n"},
        Case{.label = "the user's own filter runs, not the repository's",
             .repo = "[filter \"f\"]\n\tsmudge = FILTER(repo-smudge)\n",
             .global = "[filter \"f\"]\n\tsmudge = FILTER(global-smudge)\n",
             .ran = {"global-smudge"}},
        Case{.label = "upload-pack of the remote",
             .repo = "[remote \"origin\"]\n\tuploadpack = SPY(uploadpack)\n",
             .remote = Remote::File,
             .action = Action::Fetch},
        Case{.label = "the user's own ssh command",
             .repo = "[core]\n\tsshCommand = SPY(repo-ssh)\n",
             .global = "[core]\n\tsshCommand = SPY(global-ssh)\n",
             .remote = Remote::Ssh,
             .action = Action::Fetch,
             .ran = {"global-ssh"},
             .succeeds = false},
        Case{.label = "a proxy for the git protocol",
             .repo = "[core]\n\tgitProxy = SPY(proxy)\n",
             .remote = Remote::GitDaemon,
             .action = Action::Fetch,
             .succeeds = false},
        Case{.label = "the user's own credential helper",
             .repo = "[credential]\n\thelper = SPY(repo-helper)\n[credential \"http://127.0.0.1\"]\n"
                     "\thelper = SPY(repo-url-helper)\n",
             .global = "[credential]\n\thelper = SPY(global-helper)\n",
             .remote = Remote::Http,
             .action = Action::Fetch,
             .ran = {"global-helper"},
             .succeeds = false}),
    [](const auto& info) { return testkit::paramName(info.param.label); });

}  // namespace
}  // namespace brisko::git
