// The shell runner, the approval prompt and the private folder of a run.
#include "pipeline/run_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/context.h"
#include "base/file_lock.h"
#include "base/mask.h"
#include "base/process.h"
#include "base/procfs.h"
#include "base/term.h"
#include "support/kit.h"

namespace brisko::pipeline {
namespace {

TEST(RunShellCmd, EnvironmentOutputAndFailures) {
  testkit::TempDir dir;
  auto ctx = Context::background();

  // An empty command starts nothing, so even a missing folder passes.
  ShellResult empty = runShellCmd(ctx, dir.file("missing"), "", {}, {});
  EXPECT_TRUE(empty.passed);
  EXPECT_EQ(empty.output, "");

  ShellResult ci = runShellCmd(ctx, dir.path(), "echo ci=$CI; echo err >&2; pwd", {}, {});
  EXPECT_TRUE(ci.passed);
  EXPECT_EQ(ci.output, "ci=true\nerr\n" + dir.path() + "\n");

  ShellResult overridden = runShellCmd(ctx, dir.path(), "echo $CI $X", {{"CI", "false"}, {"X", "a b"}}, {});
  EXPECT_EQ(overridden.output, "false a b\n");

  ShellResult failing = runShellCmd(ctx, dir.path(), "echo partial; exit 3", {}, {});
  EXPECT_FALSE(failing.passed);
  EXPECT_EQ(failing.output, "partial\n");

  ShellResult noFolder = runShellCmd(ctx, dir.file("missing"), "true", {}, {});
  EXPECT_FALSE(noFolder.passed);
  EXPECT_NE(noFolder.output.find("no such file or directory"), std::string::npos) << noFolder.output;

  auto done = ctx->withCancel();
  done->cancel();
  EXPECT_FALSE(runShellCmd(done, dir.path(), "true", {}, {}).passed);
}

// A command longer than the kernel passes as one argument runs all the same, with the same
// folder, environment and empty standard input, and leaves no file behind.
TEST(RunShellCmd, CommandsOverTheArgumentLimit) {
  testkit::TempDir dir;
  testkit::TempDir tmp;
  testkit::ScopedEnv tmpdir("TMPDIR", tmp.path());
  const std::string filler = "# " + std::string(proc::kMaxArgumentLength, 'x') + "\n";
  struct Case {
    std::string command;
    bool passed;
    std::string output;
  };
  const Case cases[] = {
      {filler + "echo $CI $X; pwd; cat; echo done", true, "true y\n" + dir.path() + "\ndone\n"},
      {filler + "echo partial; exit 3\necho never", false, "partial\n"},
  };
  for (const Case& c : cases) {
    ShellResult r = runShellCmd(Context::background(), dir.path(), c.command, {{"X", "y"}}, {});
    EXPECT_EQ(r.passed, c.passed);
    EXPECT_EQ(r.output, c.output);
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// A long converted step, one program fed its script as a here-document, gets the script
// in a file (which it can seek) and runs as sh would run the here-document.
TEST(RunShellCmd, LongHereDocumentStepsReadTheirScriptFromAFile) {
  testkit::TempDir dir;
  const std::string filler = "# " + std::string(proc::kMaxArgumentLength, 'x') + "\n";
  struct Case {
    std::string script;
    bool passed;
    std::string output;
  };
  const Case cases[] = {
      {"echo $CI $X; pwd; [ -f /dev/fd/3 ] && echo a file; cat; echo done", true,
       "true y\n" + dir.path() + "\na file\ndone\n"},
      // Lines that only look like the end, and the shell's own options.
      {"echo 'BRISKO_SCRIPT '\n echo BRISKO_SCRIPT\nfalse\necho never", false, "BRISKO_SCRIPT \nBRISKO_SCRIPT\n"},
  };
  for (const Case& c : cases) {
    const std::string command = "bash -e -c '. /dev/fd/3' 3<<'BRISKO_SCRIPT'\n" + filler + c.script + "\nBRISKO_SCRIPT\n";
    ShellResult r = runShellCmd(Context::background(), dir.path(), command, {{"X", "y"}}, {});
    EXPECT_EQ(r.passed, c.passed) << c.script;
    EXPECT_EQ(r.output, c.output) << c.script;
  }
}

// A script of several lines stops at its first failing line, as sh -e runs it; a one-line
// command keeps its last command's status. A command that names its own shell (a
// converter's `bash -c`, `set +e`, a here-document fed to bash) keeps that shell's rule,
// whatever its size and however the launcher starts it.
TEST(RunShellCmd, ScriptsStopAtTheirFirstFailingLine) {
  testkit::TempDir dir;
  const std::string filler = "# " + std::string(proc::kMaxArgumentLength, 'x') + "\n";
  const auto fed = [](const std::string& program, const std::string& script) {
    return program + " 3<<'BRISKO_SCRIPT'\n" + script + "\nBRISKO_SCRIPT\n";
  };
  struct Case {
    std::string command;
    bool passed;
    std::string output;
  };
  const Case cases[] = {
      {"false\necho after", false, ""},
      {"echo one\nfalse\necho after\n", false, "one\n"},
      {"false; echo after", true, "after\n"},
      {"false; echo after\n", true, "after\n"},
      {"\n  \nfalse; echo after\n\t\n", true, "after\n"},
      {"false || echo caught\necho after", true, "caught\nafter\n"},
      {"if false; then :; fi\necho after", true, "after\n"},
      {"# one program\nfalse", false, ""},
      {"# one program\ntrue\n", true, ""},
      {"set +e\nfalse\necho after", true, "after\n"},
      {"bash -c 'false\necho after'", true, "after\n"},
      {"bash -e -c 'false\necho after'", false, ""},
      {"echo 'a\nb'", true, "a\nb\n"},
      {fed("bash -e -c '. /dev/fd/3'", "false\necho after"), false, ""},
      {fed("bash -c '. /dev/fd/3'", "false\necho after"), true, "after\n"},
      // Past the argument limit: sh reads the command, or bash the script, from a file.
      {filler + "false\necho after", false, ""},
      {"false; echo after # " + std::string(proc::kMaxArgumentLength, 'x'), true, "after\n"},
      {fed("bash -c '. /dev/fd/3'", filler + "false\necho after"), true, "after\n"},
      {fed("bash -e -c '. /dev/fd/3'", filler + "false\necho after"), false, ""},
  };
  for (const Case& c : cases) {
    const std::string shown = c.command.size() > 200 ? "(long) " + c.command.substr(c.command.size() - 60) : c.command;
    ShellResult r = runShellCmd(Context::background(), dir.path(), c.command, {}, {});
    EXPECT_EQ(r.passed, c.passed) << shown;
    EXPECT_EQ(r.output, c.output) << shown;
  }
}

TEST(RunShellCmd, SplitsOnlyOneProgramFedAHereDocument) {
  struct Case {
    std::string command;
    std::optional<std::pair<std::string, std::string>> split;  // program, script
  };
  const std::string bash = "bash -eo pipefail -c '. /dev/fd/3'";
  const Case cases[] = {
      {bash + " 3<<'BRISKO_SCRIPT'\necho a\n BRISKO_SCRIPT\nBRISKO_SCRIPT\n",
       std::pair{bash, "echo a\n BRISKO_SCRIPT\n"}},
      {"python3 /dev/fd/3 3<<'D_1'\nD_1", std::pair{std::string("python3 /dev/fd/3"), std::string()}},
      {"pwsh -command '. ([scriptblock]::Create(\"/dev/fd/3\"))' 3<<'D'\nx\nD\n\n",
       std::pair{std::string("pwsh -command '. ([scriptblock]::Create(\"/dev/fd/3\"))'"), std::string("x\n")}},
      {"bash x 3<<'D'\na\nD\necho after\n", std::nullopt},
      {"bash x 3<<'D'\na\n", std::nullopt},
      {"bash x 3<<D\na\nD\n", std::nullopt},
      {"bash x 3<<-'D'\na\nD\n", std::nullopt},
      {"bash x <<'D'\na\nD\n", std::nullopt},
      {"cd a; bash x 3<<'D'\na\nD\n", std::nullopt},
      {"true && bash x 3<<'D'\na\nD\n", std::nullopt},
      {"bash $(x) 3<<'D'\na\nD\n", std::nullopt},
      {"bash \"x\" 3<<'D'\na\nD\n", std::nullopt},
      {"bash x 2>/dev/null 3<<'D'\na\nD\n", std::nullopt},
      {"bash 'x 3<<'D'\na\nD\n", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = splitHereDocumentCommand(c.command);
    ASSERT_EQ(got.has_value(), c.split.has_value()) << c.command;
    if (got) {
      EXPECT_EQ(got->program, c.split->first);
      EXPECT_EQ(got->script, c.split->second);
    }
  }
}

TEST(RunShellCmd, MasksSecretsInCapturedOutput) {
  mask::reset();
  mask::add("hunter2-secret");
  testkit::TempDir dir;
  ShellResult r = runShellCmd(Context::background(), dir.path(), "printf 'hunter2-'; sleep 0.1; echo secret", {}, {});
  EXPECT_EQ(r.output, "***\n");
  mask::reset();
}

// The whole output goes to the sink as it arrives, masked even where a secret is split
// between two reads; only a bounded tail is kept in memory.
TEST(RunShellCmd, StreamsTheOutputAndKeepsATail) {
  mask::reset();
  mask::add("hunter2-secret");
  testkit::TempDir dir;
  std::string streamed;
  size_t pieces = 0;
  ShellResult r = runShellCmd(Context::background(), dir.path(),
                              "printf 'hunter2-'; sleep 0.1; echo secret; head -c 3145728 /dev/zero | tr '\\000' x; "
                              "echo; echo END",
                              {}, {}, [&](std::string_view s) {
                                streamed += s;
                                ++pieces;
                              });
  EXPECT_TRUE(r.passed);
  EXPECT_GT(pieces, 2u);
  EXPECT_EQ(streamed.size(), 4 + 3145728 + 5);
  EXPECT_TRUE(streamed.starts_with("***\nxxx")) << streamed.substr(0, 20);
  EXPECT_EQ(r.output.size(), kShellOutputTail);
  EXPECT_TRUE(r.output.ends_with("xxx\nEND\n"));
  EXPECT_EQ(r.output, streamed.substr(streamed.size() - kShellOutputTail));
  mask::reset();
}

// Only a verbose run streams the output to standard error as it arrives, masked like the
// captured output.
TEST(RunShellCmd, VerboseStreamsToStandardError) {
  mask::reset();
  mask::add("hunter2-secret");
  testkit::TempDir dir;
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose);
    testing::internal::CaptureStderr();
    ShellResult r = runShellCmd(Context::background(), dir.path(), "echo one; echo hunter2-secret >&2", {},
                                RunOptions{.verbose = verbose});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), verbose ? "one\n***\n" : "");
    EXPECT_EQ(r.output, "one\n***\n");
  }
  mask::reset();
}

// Puts text on file descriptor 0 for the length of a scope.
class StdinText {
 public:
  explicit StdinText(const std::string& text) {
    saved_ = ::dup(0);
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    ::dup2(fds[0], 0);
    ::close(fds[0]);
  }
  ~StdinText() {
    ::dup2(saved_, 0);
    ::close(saved_);
  }
  // What is left unread.
  static std::string rest() {
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = ::read(0, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }

 private:
  int saved_ = -1;
};

TEST(ConfirmApproval, PromptAnswers) {
  ::unsetenv("BRISKO_APPROVE");
  term::setStdinProbe([] { return true; });
  struct Case {
    std::string input;
    bool approved;
    std::string left;
  };
  const Case cases[] = {
      {"Yes\nnext", true, "next"},  // only the answer's line is read
      {"yep\n", false, ""},
      {"y", true, ""},
      {"  Y \r\n", true, ""},
      {"\n", false, ""},
      {"", false, ""},
      {"no\n", false, ""},
  };
  for (const auto& c : cases) {
    StdinText in(c.input);
    testing::internal::CaptureStdout();
    bool approved = confirmApproval("deploy", "prod \"eu\"");
    std::string out = testkit::stripAnsi(testing::internal::GetCapturedStdout());
    EXPECT_EQ(approved, c.approved) << c.input;
    EXPECT_EQ(out, "    ● Deploy \"prod \\\"eu\\\"\" requires approval. Continue? [y/N]: ") << c.input;
    EXPECT_EQ(StdinText::rest(), c.left) << c.input;
  }
  term::setStdinProbe(nullptr);
}

TEST(ConfirmApproval, EnvironmentAndNoTerminal) {
  term::setStdinProbe([] { return false; });
  struct Case {
    const char* value;
    bool approved;
    std::string err;  // standard error
    std::string out;  // standard output
  };
  const Case cases[] = {
      {"YES ", true, "  i Auto-approved deploy \"web\" via BRISKO_APPROVE=yes\n", ""},
      {"1", true, "  i Auto-approved deploy \"web\" via BRISKO_APPROVE=1\n", ""},
      {"False", false, "  i Auto-denied deploy \"web\" via BRISKO_APPROVE=false\n", ""},
      {"maybe", false, "",
       "  ● deploy \"web\" requires approval but no TTY is attached. Set BRISKO_APPROVE=1 to auto-approve or run "
       "interactively.\n"},
  };
  for (const auto& c : cases) {
    ::setenv("BRISKO_APPROVE", c.value, 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool approved = confirmApproval("deploy", "web");
    std::string out = testkit::stripAnsi(testing::internal::GetCapturedStdout());
    std::string err = testkit::stripAnsi(testing::internal::GetCapturedStderr());
    EXPECT_EQ(approved, c.approved) << c.value;
    EXPECT_EQ(err, c.err) << c.value;
    EXPECT_EQ(out, c.out) << c.value;
  }
  ::unsetenv("BRISKO_APPROVE");
  term::setStdinProbe(nullptr);
}

// A process of its own, not a thread of this one: it holds the lock at path until it ends.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      const char byte = 1;
      [[maybe_unused]] ssize_t n = ::write(ready[1], &byte, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    held_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() { end(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// Another run's folder is kept while a process holds its lock, whatever pid its name
// carries (in another PID namespace it means nothing here); once nobody holds the lock,
// the next run ends what the folder's record lists and removes the folder. A folder
// without a lock file, as earlier versions made them, goes once its name's pid is gone.
TEST(RunScratch, KeepsTheFoldersOfLiveRunsOnly) {
  testkit::TempDir tmp;
  testkit::ScopedEnv tmpdir("TMPDIR", tmp.path());
  // A pid no process has now, and one a live, unrelated process has.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const pid_t live = ::getppid();
  auto folder = [&](pid_t pid, std::string_view tag) {
    const std::string dir = tmp.file("brisko-run-" + std::to_string(pid) + "-" + std::string(tag));
    std::filesystem::create_directories(dir);
    return dir;
  };
  const std::string held = folder(gone, "held");
  const std::string left = folder(live, "left");
  const std::string bare = folder(gone, "bare");
  const std::string earlier = folder(live, "earlier");
  const std::string other = tmp.file("brisko-run-bench-x");
  std::filesystem::create_directories(other);
  LockHolder holder(held + "/.lock");
  ASSERT_TRUE(holder.held());
  // What the killed run left running, in its record.
  std::string arg0 = "sleep", arg1 = "300";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t daemon = 0;
  ASSERT_EQ(::posix_spawnp(&daemon, "sleep", nullptr, nullptr, argv, ::environ), 0);
  const auto st = procfs::stat(daemon);
  ASSERT_TRUE(st.has_value());
  const std::string recorded = std::to_string(daemon) + " " + std::to_string(st->startTicks) + "\n";
  testkit::writeFile(left, ".processes", "ns " + procfs::pidNamespace() + "\n" + recorded);
  testkit::writeFile(left, ".lock", "");  // the lock its killed run held

  std::string own;
  {
    const RunScratch scratch;
    own = std::getenv("BRISKO_RUN_TMP") ? std::getenv("BRISKO_RUN_TMP") : "";
    EXPECT_TRUE(std::filesystem::is_directory(held));
    EXPECT_TRUE(std::filesystem::is_directory(other));
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_FALSE(std::filesystem::exists(bare));
    EXPECT_TRUE(std::filesystem::is_directory(earlier));
    int status = 0;
    EXPECT_EQ(::waitpid(daemon, &status, 0), daemon);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    // The run's own folder is held as long as the run goes.
    ASSERT_TRUE(own.starts_with(tmp.path() + "/brisko-run-" + std::to_string(::getpid()) + "-")) << own;
    EXPECT_FALSE(fs::FileLock::acquire(own + "/.lock", std::chrono::milliseconds(0)).has_value());
  }
  EXPECT_EQ(std::getenv("BRISKO_RUN_TMP"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(own));

  holder.end();
  { const RunScratch next; }
  EXPECT_FALSE(std::filesystem::exists(held));
  EXPECT_TRUE(std::filesystem::is_directory(other));
}

}  // namespace
}  // namespace brisko::pipeline
