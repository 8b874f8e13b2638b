// `brisko actions` end to end against a fake act: listing, running with secrets and
// inputs, validating, the doctor, and an interrupt while act runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include "base/fs.h"
#include "launch.h"
#include "support/fake_act.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// The image mappings that every act call ends with.
const Strings kPlatforms = {"-P", "ubuntu-20.04=catthehacker/ubuntu:act-20.04",
                            "-P", "ubuntu-22.04=catthehacker/ubuntu:act-22.04",
                            "-P", "ubuntu-24.04=catthehacker/ubuntu:act-24.04",
                            "-P", "ubuntu-latest=catthehacker/ubuntu:act-latest"};

// Shown whole when act is missing: after the header by run and validate, before their failure
// line, and by doctor after NOT FOUND.
const std::string kInstallHint =
    "Brisko workflow execution requires the `act` runtime.\n"
    "Install it with one of:\n"
    "  brew install act                       # macOS\n"
    "  gh extension install nektos/gh-act     # GitHub CLI\n"
    "  curl -fsSL https://raw.githubusercontent.com/nektos/act/master/install.sh | sudo bash\n"
    "Then re-run your command.";

// Expected after ANSI codes are stripped; --help, HELP or -H anywhere in the arguments prints it
// and exits 0.
const std::string kHelp =
    "brisko actions — Run .github/workflows/*.yml files via the embedded act runtime.\n\n"
    "Usage:  brisko actions <list|run|validate|doctor> [flags]\n\n"
    "Examples:\n"
    "  brisko actions list\n"
    "  brisko actions run\n"
    "  brisko actions run --job test --dry-run\n"
    "  brisko actions validate\n"
    "  brisko actions doctor\n\n";

// Shared by list and validate when no workflow files exist.
const char* kNoWorkflowsHint =
    "  i Drop a workflow in .github/workflows/ and re-run, or use `brisko init` for a stage-based pipeline.\n";

// a is taken by value, so the caller's list is left alone and the extended copy comes back.
Strings concat(Strings a, const Strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each test gets a git repository with two workflows, one with an upper-case .YAML extension, plus
// its own HOME and TMPDIR, an empty folder for runs without act, and a FakeBin where addFakeAct
// installs a fake act that records each call.
class ActionsCli : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write(".github/workflows/ci.yml", "on: push\njobs: {}\n");
    repo.write(".github/workflows/Release.YAML", "on: push\njobs: {}\n");
    repo.commit("workflows");
  }
  // Brisko's private run files go to TMPDIR, so anything still in tmp after a test is a leftover.
  void TearDown() override {
    // Whatever happened, no private file of a run is left behind.
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) ADD_FAILURE() << "left behind: " << e.path();
  }

  // Always prefixes the actions subcommand; withAct false puts the empty folder first on PATH,
  // followed only by the system folders, so the fake act is not found.
  RunResult brisko(Strings args, bool withAct = true) {
    args.insert(args.begin(), "actions");
    return runBrisko({.args = std::move(args),
                      .dir = repo.path(),
                      .env = {{"TMPDIR", tmp.path()}},
                      .path = withAct ? bin.pathWith(true) : empty.path() + ":/usr/bin:/bin",
                      .home = home.path()});
  }
  // Falls back to an empty ActCall after reporting the failure, so callers can still read its
  // fields.
  ActCall lastRun() {
    auto calls = actCalls(bin);
    EXPECT_FALSE(calls.empty()) << "act was not run";
    return calls.empty() ? ActCall{} : calls.back();
  }

  TempRepo repo;
  TempDir home{"brisko-home-"};
  TempDir tmp{"brisko-act-tmp-"};
  TempDir empty;
  FakeBin bin;
};

TEST_F(ActionsCli, HelpAndRouting) {
  for (Strings args : {Strings{"--help"}, Strings{"run", "--job", "x", "HELP"}, Strings{"doctor", "-H"}}) {
    auto r = brisko(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(stripAnsi(r.out), kHelp);
  }
  // Help words match in any case, but subcommands are case-sensitive, so LIST is rejected without
  // running act.
  auto upper = brisko({"LIST"});
  EXPECT_EQ(upper.exitCode, 1);
  EXPECT_EQ(stripAnsi(upper.out), "  ✗ unknown actions subcommand \"LIST\" (try: list, run, validate, doctor)\n");
  EXPECT_TRUE(actCalls(bin).empty());
}

TEST_F(ActionsCli, List) {
  // Names are file names without their extension, sorted by byte value, so Release comes before
  // ci, and .YAML counts like .yml.
  const std::string listing = headerText("Brisko Actions") +
                              "  Release  .github/workflows/Release.YAML\n"
                              "  ci  .github/workflows/ci.yml\n";
  // No arguments and the ls alias both list, and extra words are ignored.
  for (Strings args : {Strings{}, Strings{"list"}, Strings{"ls", "ignored"}}) {
    auto r = brisko(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(stripAnsi(r.out), listing);
  }
  // Raw output colours the name and dims the path.
  EXPECT_NE(brisko({}).out.find("\x1b[34mci\x1b[0m  \x1b[2m.github/workflows/ci.yml\x1b[0m\n"), std::string::npos);

  // A name with a control character cannot reach the terminal as one.
  repo.write(".github/workflows/evil\x1b[2J.yml", "on: push\n");
  // The escape byte is printed as the text \x1b rather than sent to the terminal.
  EXPECT_NE(brisko({}).out.find("evil\\x1b[2J"), std::string::npos);

  // No workflows: neither a missing folder nor a file in its place is an error.
  for (bool asFile : {false, true}) {
    ASSERT_TRUE(fs::removeAll(repo.file(".github/workflows")));
    if (asFile) repo.write(".github/workflows", "not a folder");
    auto r = brisko({});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(stripAnsi(r.out), headerText("Brisko Actions") + "  i No .github/workflows/*.yml files found in this repo.\n" +
                                    kNoWorkflowsHint);
  }
}

TEST_F(ActionsCli, RunDefaultsAndPassThrough) {
  addFakeAct(bin, {.stdoutText = "act says hi\n", .stderrText = "act warns\n"});
  auto r = brisko({"run"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  ActCall run = lastRun();
  // With no flags the event is push, followed by the architecture and the platform mappings.
  EXPECT_EQ(run.call.args, concat({"push", "--container-architecture", "linux/amd64"}, kPlatforms));
  EXPECT_EQ(run.call.dir, repo.path());
  // No secrets or env values were given, so neither temporary file is made.
  EXPECT_FALSE(run.secretFile || run.envFile);
  const std::string out = stripAnsi(r.out);
  EXPECT_TRUE(out.starts_with(headerText("Brisko Actions: push") + "act says hi\n  ✓ Workflow finished in ")) << out;
  // act's stderr goes to brisko's stderr unchanged, apart from its stdout.
  EXPECT_EQ(r.err, "act warns\n");
}

TEST_F(ActionsCli, RunFlags) {
  addFakeAct(bin);
  struct Case {
    const char* name;
    Strings args;
    Strings want;
  };
  // The first plain word becomes --workflows and ends flag reading; matrix pairs are split on
  // commas, trimmed, sorted, and dropped when they lack a colon; after -- even a flag-like word is
  // taken as the path.
  const Case cases[] = {
      {"job and path", {"--job", "test", "--event=pull_request", "--dry-run", "--bind", "--verbose", "wf.yml", "extra"},
       concat({"pull_request", "--workflows", "wf.yml", "-j", "test", "--dryrun", "--verbose", "--bind",
               "--container-architecture", "linux/amd64"},
              kPlatforms)},
      {"flags after the path are not read", {"wf.yml", "--job", "test"},
       concat({"push", "--workflows", "wf.yml", "--container-architecture", "linux/amd64"}, kPlatforms)},
      {"matrix pairs", {"--matrix", "os:linux, node:20"},
       concat({"push", "--container-architecture", "linux/amd64", "--matrix", "node:20", "--matrix", "os:linux"},
              kPlatforms)},
      {"matrix needs a colon", {"--matrix", "os=linux"},
       concat({"push", "--container-architecture", "linux/amd64"}, kPlatforms)},
      {"-- ends the flags", {"--", "--job"},
       concat({"push", "--workflows", "--job", "--container-architecture", "linux/amd64"}, kPlatforms)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = brisko(concat({"run"}, c.args));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(lastRun().call.args, c.want);
  }
}

TEST_F(ActionsCli, RunSecretsInputsAndEnv) {
  addFakeAct(bin);
  // The file's comment, blank and no-equals lines are dropped, and its B overrides the B given by
  // the flag.
  repo.write("secrets.txt", "# team secrets\nB=3\n\nnoequals\n");
  repo.write("inputs.txt", "level = high\n");
  auto r = brisko({"run", "--secrets", "A=s3cret-a,, junk ,B=s3cret-b", "--secret-file", "secrets.txt", "--input",
                   "level=low,who=me", "--input-file", "inputs.txt", "--env", "MODE=ci"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  ActCall run = lastRun();
  ASSERT_TRUE(run.secretFile && run.envFile);
  // Flag entries that are empty or lack an equals sign are dropped, and the file's value for B
  // wins over the flag's.
  EXPECT_EQ(run.secretFile->content, "A=s3cret-a\nB=3\n");
  // The secret file is private to the user and lives in TMPDIR.
  EXPECT_EQ(run.secretFile->mode, "600");
  EXPECT_EQ(std::filesystem::path(run.secretFile->path).parent_path(), tmp.path());
  EXPECT_EQ(run.envFile->content, "MODE=ci\n");
  const Strings& args = run.call.args;
  // The file's level, with spaces around = trimmed, replaces the flag's; inputs come sorted right
  // after the event and architecture.
  EXPECT_EQ(Strings(args.begin() + 3, args.begin() + 7), (Strings{"--input", "level=high", "--input", "who=me"}));
  // The two file flags come last, after the platform mappings.
  EXPECT_EQ(Strings(args.end() - 4, args.end()), (Strings{"--secret-file", run.secretFile->path, "--env-file", run.envFile->path}));
  // The values never show on act's command line or in brisko's own output; the flag
  // itself draws a warning that names the safer one.
  for (const auto& a : args) EXPECT_EQ(a.find("s3cret"), std::string::npos) << a;
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
  EXPECT_EQ(stripAnsi(r.err),
            "  ● --secrets puts secret values in the process list and shell history; prefer --secret-file\n");

  // A file alone supplies the secrets; no --secrets, no warning.
  auto fileOnly = brisko({"run", "--secret-file", "secrets.txt"});
  EXPECT_EQ(fileOnly.exitCode, 0);
  EXPECT_EQ(lastRun().secretFile.value_or(ActFile{}).content, "B=3\n");
  EXPECT_EQ(fileOnly.err, "");
}

TEST_F(ActionsCli, RunFailures) {
  addFakeAct(bin, {.exitCode = 2});
  struct Case {
    const char* name;
    Strings args;
    bool withAct;
    std::string out;  // after the header line block, "" when the header is not printed
    bool actRuns;
  };
  // Option checks run before act is looked for, and file read errors stop the run before the
  // header is printed.
  const Case cases[] = {
      {"act exits 2", {}, true, headerText("Brisko Actions: push") + "  ✗ workflow failed (exit 2)\n", true},
      {"act missing", {}, false,
       headerText("Brisko Actions: push") + "  ✗ " + kInstallHint + "\n  ✗ act runtime missing\n", false},
      {"bad secret key, checked before act is looked for", {"--secrets", "A B=1"}, false,
       headerText("Brisko Actions: push") + "  ✗ invalid options: secret key \"A B\" contains invalid characters\n", false},
      {"unreadable secret file", {"--secret-file", "nope.txt"}, true,
       "  ✗ read secret file: open nope.txt: no such file or directory\n", false},
      {"secret file is a folder", {"--secret-file", "."}, true, "  ✗ read secret file: read .: is a directory\n", false},
      {"unreadable input file", {"--input-file", "nope.txt"}, true,
       "  ✗ read input file: open nope.txt: no such file or directory\n", false},
      {"bad event name", {"--event", "pull request"}, true,
       headerText("Brisko Actions: pull request") + "  ✗ invalid options: event \"pull request\" contains whitespace\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = actCalls(bin).size();
    auto r = brisko(concat({"run"}, c.args), c.withAct);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(stripAnsi(r.out), c.out);
    // Only the case where act itself fails should add a recorded call.
    EXPECT_EQ(actCalls(bin).size(), before + (c.actRuns ? 1 : 0));
  }

  auto badFlag = brisko({"run", "--nope"});
  EXPECT_EQ(badFlag.exitCode, 1);
  // An unknown flag gets a one-line error on stdout and the full usage, with each flag's
  // description, on stderr.
  EXPECT_EQ(stripAnsi(badFlag.out), "  ✗ flag provided but not defined: -nope\n");
  EXPECT_TRUE(badFlag.err.starts_with("flag provided but not defined: -nope\nUsage of actions run:\n")) << badFlag.err;
  EXPECT_NE(badFlag.err.find("path to a file with KEY=VAL lines"), std::string::npos);
}

TEST_F(ActionsCli, KilledActAndHugeOutput) {
  addFakeAct(bin, {.killSignal = SIGKILL});
  auto killed = brisko({"run"});
  EXPECT_EQ(killed.exitCode, 1);
  // A run killed by a signal is reported as exit -1.
  EXPECT_NE(stripAnsi(killed.out).find("  ✗ workflow failed (exit -1)\n"), std::string::npos);

  // A 9 MiB line, binary bytes and a last line without a line feed pass through whole.
  const std::string text = std::string(9u << 20, 'x') + "\n" + std::string("\0\xff\x01\n", 4) + "tail";
  addFakeAct(bin, {.stdoutText = text});
  auto big = brisko({"run", "--secrets", "A=1"});
  EXPECT_EQ(big.exitCode, 0);
  // Output is longer than act's text because brisko adds its header and result lines around it.
  ASSERT_GT(big.out.size(), text.size());
  EXPECT_TRUE(big.out.find(text) != std::string::npos) << "act's output was not passed through whole";
}

TEST_F(ActionsCli, Validate) {
  addFakeAct(bin);
  auto r = brisko({"validate", "ignored"});
  EXPECT_EQ(r.exitCode, 0);
  // Validate runs act with --dryrun and no event, ignoring extra words, in the repository folder.
  EXPECT_EQ(lastRun().call.args, concat({"--dryrun", "--container-architecture", "linux/amd64"}, kPlatforms));
  EXPECT_EQ(lastRun().call.dir, repo.path());
  EXPECT_EQ(stripAnsi(r.out), headerText("Brisko Actions: validate") + "  ✓ All workflows are valid\n");

  addFakeAct(bin, {.exitCode = 1});
  auto bad = brisko({"validate"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(stripAnsi(bad.out), headerText("Brisko Actions: validate") + "  ✗ validation failed (exit 1)\n");

  auto missing = brisko({"validate"}, false);
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(stripAnsi(missing.out),
            headerText("Brisko Actions: validate") + "  ✗ " + kInstallHint + "\n  ✗ act runtime missing\n");

  ASSERT_TRUE(fs::removeAll(repo.file(".github")));
  const size_t before = actCalls(bin).size();
  auto none = brisko({"validate"});
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(stripAnsi(none.out), headerText("Brisko Actions: validate") +
                                     "  i No .github/workflows/*.yml files found in this repo — nothing to validate.\n" +
                                     kNoWorkflowsHint);
  // With no workflows, validate succeeds without starting act.
  EXPECT_EQ(actCalls(bin).size(), before);
}

TEST_F(ActionsCli, Doctor) {
  auto missing = brisko({"doctor"}, false);
  // Doctor always exits 0, even when act is missing.
  EXPECT_EQ(missing.exitCode, 0);
  EXPECT_EQ(stripAnsi(missing.out),
            headerText("Brisko Actions Doctor") + "  ✗ act binary: NOT FOUND\n\n" + kInstallHint + "\n");

  addFakeAct(bin, {.version = "act version 0.2.61"});
  auto found = brisko({"doctor"});
  EXPECT_EQ(found.exitCode, 0);
  // The version after "act version" is shown with a v prefix, and both workflow files are counted.
  EXPECT_EQ(stripAnsi(found.out),
            headerText("Brisko Actions Doctor") + "  ✓ act binary: v0.2.61\n  ✓ Found 2 workflow(s)\n");
  EXPECT_EQ(lastRun().call.args, Strings{"--version"});

  addFakeAct(bin, {.version = "act 1.0"});
  auto unreadable = brisko({"doctor"});
  EXPECT_EQ(unreadable.exitCode, 0);
  EXPECT_EQ(stripAnsi(unreadable.out),
            headerText("Brisko Actions Doctor") +
                "  ✗ act --version failed: could not parse act version from \"act 1.0\\n\"\n");

  addFakeAct(bin);
  ASSERT_TRUE(fs::removeAll(repo.file(".github")));
  auto none = brisko({"doctor"});
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(stripAnsi(none.out),
            headerText("Brisko Actions Doctor") + "  ✓ act binary: v0.2.61\n  ● No workflow files found in this repo\n");
}

// SIGTERM (or Ctrl-C's SIGINT, or SIGHUP) while act runs: act's group gets the signal,
// nothing of act is left running, the secret file is gone, and brisko dies by the signal.
TEST_F(ActionsCli, InterruptLeavesNothingBehind) {
  // trapSignals makes the fake act record the signals it receives; the long sleep keeps it running
  // until the signal arrives.
  addFakeAct(bin, {.stdoutText = "running\n", .sleepSeconds = 60, .trapSignals = true});
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    const size_t before = actCalls(bin).size();
    Launched b({.args = {"actions", "run", "--secrets", "TOKEN=s3cret"},
                .dir = repo.path(),
                .env = {{"TMPDIR", tmp.path()}, {"BRISKO_INTERRUPT_GRACE", "5s"}},
                .path = bin.pathWith(true),
                .home = home.path(),
                .outFile = repo.file("out.txt")});
    // Two recorded process ids mean both act processes are running, so the signal is sent only
    // once there is something to stop.
    ASSERT_TRUE(b.waitUntil(
        [&] {
          auto calls = actCalls(bin);
          return calls.size() > before && calls.back().pids.size() == 2;
        },
        30s))
        << readFile(repo.file("out.txt"));
    ActCall run = actCalls(bin).back();
    ASSERT_TRUE(run.secretFile);
    // Checked now so that its absence at the end shows brisko removed it.
    EXPECT_TRUE(fs::exists(run.secretFile->path)) << "the secret file exists while act runs";

    ASSERT_EQ(::kill(b.pid(), sig), 0);
    auto end = b.wait(20s);
    ASSERT_TRUE(end.ended) << "brisko still runs after the signal";
    // Brisko must end by the same signal it received, not by a normal exit.
    EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == sig) << "status " << end.status;
    run = actCalls(bin).back();
    const char* word = sig == SIGTERM ? "TERM" : sig == SIGINT ? "INT" : "HUP";
    // act's group received the same signal exactly once.
    EXPECT_EQ(run.signals, Strings{word});
    for (int pid : run.pids) {
      EXPECT_TRUE(processGone(pid)) << "act process " << pid << " is still running";
      ::kill(pid, SIGKILL);
    }
    EXPECT_FALSE(fs::exists(run.secretFile->path));
  }
}

}  // namespace
}  // namespace brisko::testkit
