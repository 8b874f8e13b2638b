// The command walker: what a table's judge is asked of each command, looked through
// runners, variables and fed shells.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/process.h"
#include "base/strings.h"
#include "migrate/shell_scan.h"
#include "migrate/shell_walk.h"
#include "support/kit.h"

namespace brisko::migrate::testing {
namespace {

// The commands the walker asks a judge of that holds nothing, each on one line; with
// `where`, followed by " @" and the folder it runs in.
std::vector<std::string> asked(std::string_view script, const Assignments& known = {}, bool where = false) {
  std::vector<std::string> out;
  const CommandJudge judge{.command = [&](const CommandWords& words, const CommandPlace& place) -> Verdict {
    out.push_back(join(words, " ") + (where ? " @" + std::string(place.folder) : ""));
    return std::nullopt;
  }};
  const ShellScan scan = scanShell(script);
  walkCommands(scan, judge, assignmentsOf(scan, known));
  return out;
}

// The commands the walker asks a judge of that holds nothing, with the folder each runs in.
std::vector<std::pair<CommandWords, std::string>> askedWhere(std::string_view script, const Assignments& known) {
  std::vector<std::pair<CommandWords, std::string>> out;
  const CommandJudge judge{.command = [&](const CommandWords& words, const CommandPlace& place) -> Verdict {
    out.emplace_back(words, std::string(place.folder));
    return std::nullopt;
  }};
  const ShellScan scan = scanShell(script);
  walkCommands(scan, judge, assignmentsOf(scan, known));
  return out;
}

// How a row of the walker's tables is checked against a real shell.
struct RealRun {
  std::string_view walkerOnly;  // why the script is not run for real; "" to run it
  bool bash = false;            // its syntax is bash's (arrays, pushd, here-strings)
  bool alternatives = false;    // it names the values a word may take, of which a run takes one
};

// A row's script run by a real shell (dash, or bash for bash's syntax) in a private HOME,
// with recording fakes on PATH for the programs the walker names, so that what the walker
// claims is compared with what the shell ran: each claimed command is a call a fake
// recorded (its arguments as far as the walker claims them, the folder it ran in where the
// walker names one), and each call a fake recorded is a command the walker asked of.
class ShellComparison {
 public:
  ShellComparison() {
    for (const char* shell : {"dash", "bash"}) {
      const std::string path = testkit::toolPath(shell);
      if (std::filesystem::exists(path)) shells_.emplace_back(shell, path);
    }
  }

  // Why the rows cannot run under their shell here; "" when they all can.
  std::string missing() const {
    std::string out;
    for (const char* shell : {"dash", "bash"}) {
      if (!shellPath(shell)) out += std::string(out.empty() ? "" : "; ") + shell + " not found";
    }
    return out.empty() ? out : out + ": rows for it were checked against the walker only";
  }

  // claims: "program args..." (with " @folder" when withFolders) as the row states them.
  void check(const std::string& script, const Assignments& known, const std::vector<std::string>& claims,
             bool withFolders, const RealRun& real) const {
    if (!real.walkerOnly.empty()) return;
    const std::optional<std::string> shell = shellPath(real.bash ? "bash" : "dash");
    if (!shell) return;
    const testkit::TempDir work("brisko-walk-work-");
    const testkit::TempDir home("brisko-walk-home-");
    for (const char* folder : {"docs", "web", "somewhere"}) std::filesystem::create_directories(work.file(folder));
    for (const char* folder : {".config", "a/b"}) std::filesystem::create_directories(home.file(folder));
    const Place place{.work = std::filesystem::canonical(work.path()).string(),
                      .home = std::filesystem::canonical(home.path()).string()};
    std::vector<Claimed> claimed;
    testkit::FakeBin bin;
    std::vector<std::string> faked;
    for (const std::string& text : claims) {
      Claimed c;
      std::string words = text;
      if (withFolders) {
        const std::size_t at = text.rfind(" @");
        c.folder = text.substr(at + 2);
        words = text.substr(0, at);
      }
      c.words = fields(words);
      // What the shell runs itself no fake can record.
      if (isOneOf(c.words[0], {"pwd", "cd", "echo", "printf", "test", "true", "false", ":"})) continue;
      if (std::find(faked.begin(), faked.end(), c.words[0]) == faked.end()) {
        bin.add(c.words[0], {.readStdin = false});
        faked.push_back(c.words[0]);
      }
      claimed.push_back(std::move(c));
    }
    proc::Options run{.argv = {*shell, "-c", script},
                      .dir = place.work,
                      .envMode = proc::EnvMode::Exact,
                      .env = {{"PATH", bin.pathWith()},
                              {"HOME", place.home},
                              {"LANG", "C"},
                              {"GITHUB_WORKSPACE", place.work},
                              {"SOMEWHERE", place.work + "/somewhere"}}};
    for (const auto& [name, values] : known) run.env.emplace_back(name, *values.begin());
    run.timeout = std::chrono::minutes(2);
    const proc::Result result = proc::run(run);
    ASSERT_TRUE(result.started) << result.startError;
    ASSERT_FALSE(result.timedOut);
    std::vector<Call> calls;
    for (const std::string& program : faked) {
      for (testkit::FakeCall& call : bin.calls(program)) calls.push_back({program, std::move(call.args), call.dir});
    }
    std::string ran;
    for (const Call& call : calls) ran += "\n  " + call.program + " " + join(call.args, " ") + " @" + call.dir;
    auto matches = [&](const Claimed& c, const Call& call) { return place.matches(c, call, run.env); };
    int taken = 0;
    for (const Claimed& c : claimed) {
      const bool done = std::any_of(calls.begin(), calls.end(), [&](const Call& call) { return matches(c, call); });
      taken += done ? 1 : 0;
      if (!real.alternatives) {
        EXPECT_TRUE(done) << join(c.words, " ") << " @" << c.folder.value_or("?") << " is not what " << *shell
                          << " ran:" << ran << "\n" << result.out;
      }
    }
    if (real.alternatives && !claimed.empty()) {
      EXPECT_GT(taken, 0) << *shell << " ran none of the values claimed:" << ran;
    }
    // Whatever the shell ran of these programs the walker asked of, where it ran.
    const auto asked = askedWhere(script, known);
    for (const Call& call : calls) {
      const bool seen = std::any_of(asked.begin(), asked.end(), [&](const auto& a) {
        return matches(Claimed{.words = a.first, .folder = a.second}, call);
      });
      EXPECT_TRUE(seen) << *shell << " ran " << call.program << " " << join(call.args, " ") << " @" << call.dir
                        << ", which the walker never asked of";
    }
  }

 private:
  struct Claimed {
    CommandWords words;
    std::optional<std::string> folder;  // as the walker names it; none: any
  };
  struct Call {
    std::string program;
    std::vector<std::string> args;
    std::string dir;
  };
  // The run's folders, and what the walker's words and folders name in them.
  struct Place {
    std::string work;
    std::string home;

    // A word as the run reads it: nothing where the walker left a variable unread.
    std::optional<std::string> word(std::string_view text) const {
      const std::string w = homeAsTilde(text);
      if (w == "~" || w.starts_with("~/")) return home + w.substr(1);
      if (w.find_first_of("$`") != std::string::npos) return std::nullopt;
      return w;
    }
    std::string folder(std::string_view named, const std::vector<std::pair<std::string, std::string>>& env) const {
      std::string path;
      if (named.empty()) {
        path = work;
      } else if (named.starts_with('~')) {
        path = home + std::string(named.substr(1));
      } else if (named.starts_with('/')) {
        path = std::string(named);
      } else if (named.starts_with('$')) {
        const std::size_t slash = named.find('/');
        const std::string_view name = named.substr(1, slash == std::string_view::npos ? slash : slash - 1);
        for (const auto& [key, value] : env) {
          if (key == name) path = value;
        }
        if (slash != std::string_view::npos) path += std::string(named.substr(slash));
      } else {
        path = work + "/" + std::string(named);
      }
      return std::filesystem::weakly_canonical(path).string();
    }
    bool matches(const Claimed& c, const Call& call,
                 const std::vector<std::pair<std::string, std::string>>& env) const {
      if (c.words[0] != call.program || c.words.size() - 1 > call.args.size()) return false;
      for (std::size_t k = 1; k < c.words.size(); ++k) {
        const std::optional<std::string> w = word(c.words[k]);
        if (w && *w != call.args[k - 1]) return false;
      }
      return !c.folder || folder(*c.folder, env) == call.dir;
    }
  };

  std::optional<std::string> shellPath(std::string_view name) const {
    for (const auto& [shell, path] : shells_) {
      if (shell == name) return path;
    }
    return std::nullopt;
  }

  std::vector<std::pair<std::string, std::string>> shells_;
};

// Runners that fetch a tool and run it are looked through to the tool, its package's
// version and scope left out; their own options, and `--`, are not the tool's.
TEST(ShellWalk, FetchingRunnersAreLookedThrough) {
  struct Case {
    std::string script;
    std::string tool;  // what the judge is asked
  };
  const Case cases[] = {
      {"npx vercel deploy --prod", "vercel deploy --prod"},
      {"npx vercel@latest deploy", "vercel deploy"},
      {"npx -y @scope/pkg@1 cmd", "pkg cmd"},
      {"npx --yes -p @angular/cli ng deploy", "ng deploy"},
      {"npx --package=@angular/cli -- ng deploy", "ng deploy"},
      {"npx -c 'netlify deploy --prod'", "netlify deploy --prod"},
      {"npm exec -- vercel deploy", "vercel deploy"},
      {"npm exec --yes --package=netlify-cli -- netlify deploy", "netlify deploy"},
      {"npm x --call='vercel deploy'", "vercel deploy"},
      {"pnpm dlx vercel deploy", "vercel deploy"},
      {"pnpm dlx --package netlify-cli netlify deploy", "netlify deploy"},
      {"pnpm dlx -c 'vercel deploy'", "vercel deploy"},
      {"yarn dlx -p netlify-cli netlify deploy", "netlify deploy"},
      {"bunx vercel deploy", "vercel deploy"},
      {"bun x --bun vercel@33 deploy", "vercel deploy"},
      {"pipx run twine upload dist/x", "twine upload dist/x"},
      {"pipx run --spec twine==4 twine upload x", "twine upload x"},
      {"uvx twine@5 upload x", "twine upload x"},
      {"uvx --python 3.12 --from 'twine>=5' twine upload x", "twine upload x"},
      {"uv tool run --with keyring twine==5 upload x", "twine upload x"},
      {"timeout 60 npx vercel deploy", "vercel deploy"},
      // Not a runner: asked as it stands.
      {"npx --version", "npx --version"},
      {"npm ci", "npm ci"},
      {"pnpm install", "pnpm install"},
      {"uv sync", "uv sync"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(asked(c.script), std::vector<std::string>{c.tool});
  }
}

// Words that begin with a variable are read as each value it may have: the script's, the
// step's variables (known), a default, an alternative; fed shells read their input.
TEST(ShellWalk, VariablesAndInputsAreReadThrough) {
  struct Case {
    std::string script;
    Assignments known;
    std::vector<std::string> asked;  // among what the judge is asked
    RealRun real = {};
  };
  const Case cases[] = {
      {"x=apt-get; y=install; $x $y -y lcov", {}, {"apt-get install -y lcov"}},
      {"OPS='upgrade --install'; helm $OPS app ./chart", {}, {"helm upgrade --install app ./chart"}},
      {"${KUBECTL:-kubectl} apply -f k8s", {}, {"kubectl apply -f k8s"}},
      {"KUBECTL=kubectl2; ${KUBECTL:-kubectl} apply", {}, {"kubectl apply", "kubectl2 apply"}, {.alternatives = true}},
      {"$KUBECTL2 apply", {{"KUBECTL2", {"kubectl"}}}, {"kubectl apply"}},
      {"kubectl $VERB -f x", {{"VERB", {"apply"}}}, {"kubectl apply -f x"}},
      {"${SUDO:+sudo} make", {}, {"make", "sudo make"}, {.alternatives = true}},
      {": ${HELM:=helm}; $HELM upgrade x", {}, {"helm upgrade x"}},
      {"sh -s <<< 'helm upgrade x'", {}, {"helm upgrade x"}, {.bash = true}},
      {"bash <<< \"kubectl apply -f x\"", {}, {"kubectl apply -f x"}, {.bash = true}},
      {"CMD='helm upgrade x'; sh -c \"$CMD\"", {}, {"helm upgrade x"}},
      {"D=/opt; cp x $D/bin", {}, {"cp x /opt/bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<std::string> got = asked(c.script, c.known);
    for (const std::string& want : c.asked) {
      EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << want << " among " << join(got, " | ");
    }
  }
  const ShellComparison shell;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    shell.check(c.script, c.known, c.asked, false, c.real);
  }
  // A value the step's variables give is as known as the script's: nothing is unchecked.
  const CommandJudge none{.command = [](const CommandWords&, const CommandPlace&) -> Verdict { return std::nullopt; }};
  const ShellScan scan = scanShell("$KUBECTL2 apply\n${TOOL:-make} test\n$PM install x");
  WalkResult walked = walkCommands(scan, none, assignmentsOf(scan, {{"KUBECTL2", {"kubectl"}}}));
  EXPECT_EQ(walked.unchecked, std::vector<std::string>{"$PM install x"});
  if (!shell.missing().empty()) GTEST_SKIP() << shell.missing();
}

// The walker reports the writes outside the repository of the script's own commands, with
// the file they name, and holds those it cannot move.
TEST(ShellWalk, WritesOutsideAreReported) {
  const CommandJudge judge{.command = [](const CommandWords&, const CommandPlace&) -> Verdict { return std::nullopt; },
                           .writesOutside = [](std::string_view path) { return path.starts_with("/etc/"); }};
  const std::string script = "F=/etc/b; echo x > /etc/a | tee -a $F build.log; sh -c 'echo > /etc/c'";
  const ShellScan scan = scanShell(script);
  WalkResult walked = walkCommands(scan, judge, assignmentsOf(scan));
  std::vector<std::string> words, paths;
  for (const OutsideWrite& w : walked.writes) {
    words.push_back(script.substr(w.word.offset, w.word.length));
    paths.push_back(w.path);
  }
  EXPECT_EQ(words, (std::vector<std::string>{"/etc/a", "$F"}));
  EXPECT_EQ(paths, (std::vector<std::string>{"/etc/a", "/etc/b"}));
  ASSERT_EQ(walked.verdicts.size(), 4u);
  EXPECT_FALSE(walked.verdicts[1] || walked.verdicts[2]);
  EXPECT_TRUE(walked.verdicts[3]);
}

// The walker follows the shell's folder: cd, pushd and popd move it for the commands
// after them in the same shell, never out of a subshell or substitution; and it reads
// what find, xargs, sudo and the tools that bundle kubectl run.
TEST(ShellWalk, FollowsTheShell) {
  struct Case {
    std::string script;
    std::vector<std::string> asked;  // among what the judge is asked, with the folder
    RealRun real = {};
  };
  // A fake of these runs no kubectl: the one they bundle is theirs.
  constexpr std::string_view kBundled = "the tool runs the kubectl it bundles";
  constexpr std::string_view kFound = "{} stands for find's folders, not for what it finds";
  const Case cases[] = {
      {"cd ~ && rm -rf .cargo/registry", {"rm -rf .cargo/registry @~"}},
      {"cd $HOME; rm -f .ssh/known_hosts", {"rm -f .ssh/known_hosts @~"}},
      {"cd \"${HOME}/.config\"\nrm -rf gh", {"rm -rf gh @~/.config"}},
      {"pushd ~/.config && rm -rf gh && popd && rm -rf x", {"rm -rf gh @~/.config", "rm -rf x @"},
       {.bash = true}},
      {"cd /etc; cd ..; touch f", {"touch f @/"}},
      {"cd ~/a/b && cd ../.. && cd .. && rm x", {"rm x @/"},
       {.walkerOnly = "above the home folder, which the walker places right below /"}},
      {"cd docs && make html && cd - && make", {"make html @docs", "make @"}},
      {"cd; rm x", {"rm x @~"}},
      {"cd $GITHUB_WORKSPACE/web && npm test", {"npm test @web"}},
      {"cd \"$SOMEWHERE\" && rm x", {"rm x @$SOMEWHERE"}},
      {"D=/opt/x; cd $D; rm y", {"rm y @/opt/x"}, {.walkerOnly = "/opt/x is not the test's to make"}},
      // A subshell or substitution keeps its folder to itself.
      {"(cd ~ && ls); rm -rf build", {"ls @~", "rm -rf build @"}},
      {"DIR=$(cd /etc && pwd); rm -rf build", {"pwd @/etc", "rm -rf build @"}},
      {"cd ~ && sh -c 'rm x'", {"rm x @~"}},
      // find's folders stand for what it finds.
      {"find $HOME/.gradle -name '*.lock' -delete", {"rm -rf $HOME/.gradle @"},
       {.walkerOnly = "find deletes by itself"}},
      {"find ~/.npm /tmp -name x -exec rm -f {} +", {"rm -f ~/.npm @", "rm -f /tmp @"}, {.walkerOnly = kFound}},
      {"find -L . -type f -execdir chmod 644 {} \\;", {"chmod 644 . @"}, {.walkerOnly = kFound}},
      // xargs fed by a literal echo or printf.
      {"echo ~/.bash_history | xargs rm -f", {"rm -f ~/.bash_history @"}},
      {"printf '/etc/p\\n' | xargs touch", {"touch /etc/p @"}},
      {"printf '%s\\n' a b | xargs -I{} cp x /opt/{}", {"cp x /opt/a @", "cp x /opt/b @"}},
      {"ls | xargs rm", {"rm $(ls) @"}},
      // What a command the walker cannot see writes into xargs stands as its substitution.
      {"docker ps -aq | xargs docker rm -f", {"docker ps -aq @", "docker rm -f $(docker ps -aq) @"},
       {.walkerOnly = "the fake lists no container for xargs to give docker rm"}},
      {"printf 'a\\n' | xargs -P 1 -I{} cp x /opt/{}", {"cp x /opt/a @"}},
      // The container engines and local clusters, behind wrappers and in a folder.
      {"timeout 60 docker system prune -af --volumes", {"docker system prune -af --volumes @"}},
      {"cd web && nice -n 5 docker compose -p myproj down -v", {"docker compose -p myproj down -v @web"}},
      {"env -u X minikube delete --all", {"minikube delete --all @"}},
      {"stdbuf -oL kind delete cluster --name ci", {"kind delete cluster --name ci @"}},
      {"sudo -E podman system reset -f", {"podman system reset -f @"}, {.walkerOnly = "sudo never runs in a test"}},
      // sudo, and the tools that run kubectl or helm.
      {"sudo -E -u ci npm test", {"npm test @"}, {.walkerOnly = "sudo never runs in a test"}},
      {"timeout 600 sudo -E npm test", {"npm test @"}, {.walkerOnly = "sudo never runs in a test"}},
      {"sudo -Eu ci npm test", {"npm test @"}, {.walkerOnly = "sudo never runs in a test"}},
      {"k3s kubectl apply -f x", {"kubectl apply -f x @"}, {.walkerOnly = kBundled}},
      {"microk8s kubectl apply -f x", {"kubectl apply -f x @"}, {.walkerOnly = kBundled}},
      {"microk8s helm3 upgrade x", {"helm upgrade x @"}, {.walkerOnly = kBundled}},
      {"minikube kubectl -- apply -f x", {"kubectl apply -f x @"}, {.walkerOnly = kBundled}},
      // A script run by another reads its own variables, arrays included.
      {"bash -e -c 'K=kubectl\n$K apply'", {"kubectl apply @"}},
      {"bash -c 'export K=kubectl; $K apply'", {"kubectl apply @"}},
      {"K=(kubectl apply); \"${K[@]}\" -f x", {"kubectl apply -f x @"}, {.bash = true}},
      {"bash -c 'K=(kubectl apply)\n\"${K[@]}\" -f x'", {"kubectl apply -f x @"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<std::string> got = asked(c.script, {}, true);
    for (const std::string& want : c.asked) {
      EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << want << " among " << join(got, " | ");
    }
  }
  const ShellComparison shell;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    shell.check(c.script, {}, c.asked, true, c.real);
  }
  if (!shell.missing().empty()) GTEST_SKIP() << shell.missing();
}

// A shell's own command line is read as the shells read it: its options, grouped or not,
// those that name an option in the next word, then -c's string, a file, or its input.
TEST(ShellWalk, AShellsOwnCommandLine) {
  struct Case {
    std::string script;
    std::vector<std::string> asked;  // all the judge is asked, with the folder
    RealRun real = {};
  };
  constexpr std::string_view kFile = "the script is the repository's, which the row does not hold";
  const Case cases[] = {
      {"bash -O extglob -c 'kubectl apply -f x'", {"kubectl apply -f x @"}},
      {"bash +O extglob -c 'kubectl apply -f x'", {"kubectl apply -f x @"}},
      {"bash -o pipefail -c 'kubectl apply -f x'", {"kubectl apply -f x @"}},
      {"sh +o errexit -c 'kubectl apply -f x'", {"kubectl apply -f x @"}},
      {"bash -xeo pipefail -c 'kubectl apply -f x'", {"kubectl apply -f x @"}},
      {"bash -eco pipefail 'kubectl apply -f x'", {"kubectl apply -f x @"}},
      {"bash -oO pipefail extglob -c 'kubectl apply -f x'", {"kubectl apply -f x @"}},
      {"sh -c -e 'kubectl apply -f x'", {"kubectl apply -f x @"}},
      {"bash --norc --noprofile -ec 'kubectl apply -f x'", {"kubectl apply -f x @"}},
      {"bash --rcfile x.rc -c 'kubectl apply -f x'", {"kubectl apply -f x @"}},
      {"sh -c -- 'kubectl apply -f x' name arg", {"kubectl apply -f x @"}},
      {"echo 'kubectl apply -f x' | bash -O extglob", {"kubectl apply -f x @"}},
      {"echo 'kubectl apply -f x' | bash -o pipefail -s -- a b", {"kubectl apply -f x @"}},
      {"echo 'kubectl apply -f x' | sh -e -", {"kubectl apply -f x @"}},
      {"printf 'kubectl apply -f x' | bash -xs", {"kubectl apply -f x @"}},
      // A file, named after the options: asked as a program of its path.
      {"bash -O extglob ci/build.sh", {"ci/build.sh @"}, {.walkerOnly = kFile}},
      {"bash -xeo pipefail ci/build.sh a", {"ci/build.sh a @"}, {.walkerOnly = kFile}},
      {"bash --init-file x.rc -- ci/build.sh", {"ci/build.sh @"}, {.walkerOnly = kFile}},
      {"sh - ci/build.sh", {"ci/build.sh @"}, {.walkerOnly = kFile}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<std::string> got = asked(c.script, {}, true);
    // The feeders, and a shell reading its input as it stands, are asked too.
    std::erase_if(got, [](const std::string& a) { return isOneOf(programName(firstField(a)), {"echo", "printf", "sh", "bash"}); });
    EXPECT_EQ(got, c.asked);
  }
  const ShellComparison shell;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    shell.check(c.script, {}, c.asked, true, c.real);
  }
  if (!shell.missing().empty()) GTEST_SKIP() << shell.missing();
}

// git's own options before its sub-command are read once for every reader: an alias it
// defines is found past any of them.
TEST(ShellWalk, GitsOwnOptions) {
  const std::pair<CommandWords, std::size_t> cases[] = {
      {{"git", "-C", "sub", "--git-dir", "x/.git", "--work-tree=x", "-P", "push"}, 7},
      {{"git", "--namespace", "n", "-c", "a.b=c", "--no-pager", "--bare", "fetch"}, 7},
      {{"git", "--config-env", "a.b=ENV", "--super-prefix", "p/", "--attr-source", "HEAD", "log"}, 7},
      {{"git", "-C"}, 2},
      {{"git"}, 1},
  };
  for (const auto& [words, sub] : cases) {
    SCOPED_TRACE(join(words, " "));
    EXPECT_EQ(pastGitOptions(words), sub);
  }
  EXPECT_EQ(asked("git --git-dir x/.git -c alias.p=push p origin"),
            (std::vector<std::string>{"git --git-dir x/.git -c alias.p=push p origin",
                                      "git --git-dir x/.git -c alias.p=push push origin"}));
}

// A wrapper whose last option lacks its value runs no command the walker can read; one
// that runs none is judged as it stands where its row says so.
TEST(ShellWalk, AWrapperCutShortIsReadToItsEnd) {
  struct Case {
    std::string script;
    std::vector<std::string> asked;  // all the judge is asked
  };
  const Case cases[] = {
      {"ls | xargs -n", {"ls", "echo $(ls)"}},
      {"xargs -I", {"echo"}},
      {"timeout -s", {}},
      {"env -u", {}},
      {"env -S", {}},
      {"sudo -u", {"sudo -u"}},
      {"su -c", {"su -c"}},
      {"npx -p", {"npx -p"}},
      {"git -c", {"git -c"}},
      {"python -m", {"python -m"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(asked(c.script), c.asked);
  }
}

// Where a relative path lies from a folder a cd took the shell to.
TEST(ShellWalk, PathsInAFolder) {
  EXPECT_EQ(inFolder("", "x"), "x");
  EXPECT_EQ(inFolder("", "./x/../y"), "y");
  EXPECT_EQ(inFolder("", "."), "");
  EXPECT_EQ(inFolder("docs", ".."), "");
  EXPECT_EQ(inFolder("", ".."), "..");
  EXPECT_EQ(inFolder("~", ".ssh/known_hosts"), "~/.ssh/known_hosts");
  EXPECT_EQ(inFolder("~/.config", "../x"), "~/x");
  EXPECT_EQ(inFolder("~", ".."), "/");
  EXPECT_EQ(inFolder("/etc", "f"), "/etc/f");
  EXPECT_EQ(inFolder("/etc", "../usr/x"), "/usr/x");
  EXPECT_EQ(inFolder("$DIR", "x"), "$DIR/x");
  EXPECT_EQ(inFolder("/etc", "/tmp/x"), "/tmp/x");
  EXPECT_EQ(inFolder("/etc", "~/x"), "~/x");
  EXPECT_EQ(inFolder("/etc", "$HOME/x"), "$HOME/x");
}

// sudo's words are reported for the script's own commands, to be taken out where the
// command runs; in a script another command runs they cannot be, and the command is
// judged with them.
TEST(ShellWalk, SudoWordsAreReported) {
  const CommandJudge judge{.command = [](const CommandWords& words, const CommandPlace&) -> Verdict {
    if (programName(words[0]) == "sudo") return "sudo";
    return std::nullopt;
  }};
  const std::string script = "timeout 9 sudo -E -u ci npm test; x=$(sudo cat f); sudo; sh -c 'sudo make'";
  const ShellScan scan = scanShell(script);
  WalkResult walked = walkCommands(scan, judge, assignmentsOf(scan));
  std::vector<std::string> taken;
  for (const SudoWords& w : walked.sudo) taken.push_back(script.substr(w.begin, w.end - w.begin));
  EXPECT_EQ(taken, (std::vector<std::string>{"sudo -E -u ci ", "sudo "}));
  std::vector<bool> held;
  for (const Verdict& v : walked.verdicts) held.push_back(v.has_value());
  EXPECT_EQ(held, (std::vector<bool>{false, false, false, true, true}));
}

}  // namespace
}  // namespace brisko::migrate::testing
