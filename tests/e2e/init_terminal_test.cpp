// `brisko init` on a real terminal (a pseudo-terminal): the import question, the rule
// that decides whether init may ask at all, and the project picker.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/kit.h"

namespace brisko::testkit {
namespace {

using namespace std::chrono_literals;

// One expected question and the keys typed in answer.
struct Answer {
  std::string question;
  std::string keys;
};

struct TermRun {
  bool exited = false;
  int status = -1;
  std::string out;  // everything the terminal showed, escape sequences included
  size_t answered = 0;
};

// Runs `brisko init ...` in dir with a terminal on all three standard streams, typing
// each answer once its question has appeared after the previous one.
TermRun initOnTerminal(const std::string& dir, const std::vector<std::string>& args, const Env& extra,
                       const std::vector<Answer>& answers) {
  TempDir home;
  std::vector<std::string> envText;
  for (const auto& [k, v] : hermeticEnv()) envText.push_back(k + "=" + v);
  envText.push_back("HOME=" + home.path());
  envText.push_back(std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
  for (const auto& [k, v] : extra) envText.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText = {BRISKO_BINARY, "init"};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);

  TermRun run;
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    return run;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::close(master);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(slave);
  size_t from = 0;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{master, POLLIN, 0};
    if (::poll(&pfd, 1, 50) > 0) {
      char buf[4096];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) run.out.append(buf, static_cast<size_t>(n));
    }
    if (run.answered < answers.size()) {
      size_t at = run.out.find(answers[run.answered].question, from);
      if (at != std::string::npos) {
        from = at + answers[run.answered].question.size();
        const std::string& keys = answers[run.answered].keys;
        if (::write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) break;
        ++run.answered;
      }
    }
    if (run.exited) break;
    if (::waitpid(pid, &run.status, WNOHANG) == pid) run.exited = true;  // one more read round
  }
  if (!run.exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &run.status, 0);
  }
  ::close(master);
  return run;
}

bool succeeded(const TermRun& r) { return r.exited && WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0; }

const std::string kMigrate = "Migrate to Brisko? [Y/n]: ";
const std::string kAcceptDeploys = "Accept defaults? [Y/n]: ";

TEST(InitOnTerminal, ImportQuestion) {
  struct Case {
    std::vector<Answer> answers;
    std::string stage;  // a stage of the imported pipeline
  };
  const Case cases[] = {
      // GitLab is offered first. Its one deploy command is in a job written guarded, which
      // brings no deploy target, so the picker has only the Makefile's and asks nothing.
      {{{kMigrate, "Y\n"}}, "compile"},
      {{{kMigrate, "\n"}}, "compile"},
      // Declined: the GitHub workflow is offered next.
      {{{kMigrate, "n\n"}, {kMigrate, "\n"}}, "verify"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers.front().keys);
    TempRepo repo;
    repo.copyFixture("init/gitlab-make");
    TermRun r = initOnTerminal(repo.path(), {}, {}, c.answers);
    ASSERT_TRUE(succeeded(r)) << r.out;
    EXPECT_EQ(r.answered, c.answers.size());
    std::string file = repo.read("brisko.yml");
    EXPECT_TRUE(contains(file, "  - name: " + c.stage + "\n")) << file;
  }
}

TEST(InitOnTerminal, NonInteractiveSetting) {
  // "0" leaves init interactive; "false", like any other value, does not.
  TempRepo asks;
  asks.copyFixture("init/gitlab-make");
  TermRun r =
      initOnTerminal(asks.path(), {}, {{"BRISKO_NON_INTERACTIVE", "0"}}, {{kMigrate, "n\n"}, {kMigrate, "n\n"}});
  ASSERT_TRUE(succeeded(r)) << r.out;
  EXPECT_EQ(r.answered, 2u);
  // Both declined: init generates the pipeline from the Makefile project.
  EXPECT_TRUE(contains(asks.read("brisko.yml"), "run: make test\n"));

  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--yes"}}) {
    TempRepo quiet;
    quiet.copyFixture("init/gitlab-make");
    r = initOnTerminal(quiet.path(), args, args.empty() ? Env{{"BRISKO_NON_INTERACTIVE", "false"}} : Env{}, {});
    ASSERT_TRUE(succeeded(r)) << r.out;
    EXPECT_FALSE(contains(r.out, kMigrate)) << r.out;
    EXPECT_FALSE(contains(r.out, kAcceptDeploys)) << r.out;
    EXPECT_TRUE(contains(quiet.read("brisko.yml"), "  - name: compile\n"));
  }
}

TEST(InitOnTerminal, ProjectPicker) {
  TempRepo repo;
  repo.write("site/package.json", R"({"name":"site","scripts":{"test":"node t.js"}})");
  repo.write("site/gen/package.json", R"({"name":"client","scripts":{"test":"node t.js"}})");
  repo.write("api/go.mod", "module example.com/api\n\ngo 1.22\n");
  repo.write("api/main_test.go", "package main\n");
  const std::string toggle = "Toggle [number], Enter to confirm, A=all, N=none: ";
  // Exclude the Go project, confirm, then skip the deploy menu.
  TermRun r = initOnTerminal(repo.path(), {}, {}, {{toggle, "1\n"}, {toggle, "\n"}, {"Choice [0]: ", "\n"}});
  ASSERT_TRUE(succeeded(r)) << r.out;
  EXPECT_EQ(r.answered, 3u);
  std::string screen = stripAnsi(r.out);
  EXPECT_TRUE(contains(screen, "[x] 1) go  (api)")) << screen;
  EXPECT_TRUE(contains(screen, "[ ] 2) node  (site/gen)")) << screen;  // generated-looking: off at first
  EXPECT_TRUE(contains(screen, "[x] 3) node  (site)")) << screen;
  EXPECT_TRUE(contains(screen, "[ ] 1) go  (api)")) << screen;
  EXPECT_TRUE(contains(screen, "Found 1 project(s)")) << screen;
  std::string file = repo.read("brisko.yml");
  EXPECT_FALSE(contains(file, "go ")) << file;
  EXPECT_TRUE(contains(file, "npm")) << file;
}

}  // namespace
}  // namespace brisko::testkit
