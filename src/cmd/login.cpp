#include "cmd/login.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "account/userconfig.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/http.h"
#include "base/settings.h"
#include "base/strings.h"
#include "base/task.h"
#include "cli/cli.h"
#include "cli/prompt.h"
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
  std::string token = firstField(cli::readSecretLine());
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
