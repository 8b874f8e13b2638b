#include "cmd/login.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "account/userconfig.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/http.h"
#include "base/settings.h"
#include "base/task.h"
#include "cli/cli.h"
#include "cmd/commands.h"

extern char** environ;

namespace brisko {

const char* browserOpener() {
#if defined(__APPLE__)
  return "open";
#else
  return "xdg-open";
#endif
}

void openBrowser(const std::string& url) {
  posix_spawn_file_actions_t fa;
  if (posix_spawn_file_actions_init(&fa) != 0) return;
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  std::string prog = browserOpener();
  char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, prog.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return;
  // Reaped in the background so a long-lived process collects no zombies; nobody waits.
  task::detach([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
}

std::string loginURLForArgs(const Args& args) {
  std::string url = settings::dashboardURL() + "/cli-auth";
  std::string tenant = flagValue(args, {"--tenant"});
  if (!tenant.empty()) url += "?tenant=" + http::urlEncode(tenant);
  return url;
}

namespace {

// The terminal state to put back if the user interrupts while echo is off.
struct termios gSavedTerm;
volatile sig_atomic_t gEchoOff = 0;

void restoreAndReraise(int sig) {
  if (gEchoOff) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerm);
  signal(sig, SIG_DFL);
  raise(sig);
}

// One line of standard input; when it is a terminal the typed token is not echoed.
std::string readSecretLine() {
  bool hidden = false;
  bool handlers = false;
  struct sigaction oldInt {}, oldTerm {}, oldHup {}, oldQuit {};
  if (isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &gSavedTerm) == 0) {
    struct sigaction sa {};
    sa.sa_handler = restoreAndReraise;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldInt);
    sigaction(SIGTERM, &sa, &oldTerm);
    sigaction(SIGHUP, &sa, &oldHup);
    sigaction(SIGQUIT, &sa, &oldQuit);
    handlers = true;
    struct termios t = gSavedTerm;
    t.c_lflag &= static_cast<tcflag_t>(~ECHO);
    t.c_lflag |= ECHONL;
    gEchoOff = 1;
    hidden = tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
    if (!hidden) gEchoOff = 0;
  }
  std::string line;
  char c = 0;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  if (hidden) {
    tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerm);
    gEchoOff = 0;
  }
  if (handlers) {
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGHUP, &oldHup, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
  }
  return line;
}

std::string firstWord(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_first_of(" \t\r\n\v\f", b);
  return std::string(s.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
}

}  // namespace

Status cmdLogin(const ContextPtr&, const Args& args) {
  cli::Header("Brisko Login");
  // Without a home folder the token would land in a relative ".brisko" inside whatever
  // repository this runs in; refuse before asking for it.
  if (auto path = account::configPath(); !path) return fail(Error::wrap("save config", path.error()));

  std::string url = loginURLForArgs(args);
  cli::Info("Opening browser for login...");
  cli::Info(cli::Blue(url));
  openBrowser(url);

  cli::Print("\n  Paste your token: ");
  std::fflush(stdout);
  std::string token = firstWord(readSecretLine());
  if (token.empty()) return fail("no token provided");

  account::briskoConfig cfg = account::loadConfig().value_or(account::briskoConfig{});
  cfg.Token = token;
  if (auto st = account::saveConfig(cfg); !st) return fail(Error::wrap("save config", st.error()));

  cli::Success("Logged in! Token saved to ~/.brisko/config.json");
  cli::Info("Opening dashboard...");
  openBrowser(settings::dashboardURL());
  return ok();
}

Status cmdLogout(const ContextPtr&, const Args& args) {
  // Asking how logout works must not log the user out.
  if (wantsHelp(args)) {
    printSubUsage("logout", "brisko logout",
                  "Remove saved credentials. The telemetry choices in ~/.brisko/config.json are kept.", {},
                  {"brisko logout"});
    return ok();
  }
  auto path = account::configPath();
  if (!path) return fail(path.error());
  auto text = fs::readFile(*path);
  if (!text && text.error().is(kErrNotExist)) {
    cli::Success("Logged out. Token removed.");
    return ok();
  }
  // Only the login goes; the telemetry choices and identity stay, so an opted-out user
  // stays opted out.
  auto cfg = account::loadConfig();
  bool keep = cfg && (!cfg->Email.empty() || !cfg->Name.empty() || cfg->NoTelemetry || cfg->TelemetrySeen);
  if (keep) {
    cfg->Token.clear();
    cfg->Login.clear();
    if (auto st = account::saveConfig(*cfg); !st) return fail(Error::wrap("save config", st.error()));
  } else if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    // Nothing worth keeping, or a file that cannot be read and may hold the token.
    return fail(errnoError("remove", *path, errno));
  }
  cli::Success("Logged out. Token removed.");
  return ok();
}

}  // namespace brisko
