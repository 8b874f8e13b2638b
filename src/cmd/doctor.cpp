/*
 * Runs the doctor command: checks for four tools on the search path, the API key variable and
 * brisko.yml in the current folder, then prints each result and one summary line.
 */
#include "cmd/doctor.h"

#include "base/fs.h"
#include "base/process.h"
#include "base/settings.h"
#include "cli/cli.h"
#include "cmd/commands.h"

namespace brisko {

bool cmdExists(std::string_view name) { return proc::lookPath(name).has_value(); }

Status cmdDoctor(const ContextPtr&, const Args&) {
  cli::Header("Brisko Doctor");
  struct Check {
    const char* name;
    bool passed;
  };
  const Check checks[] = {
      {"Go installed", cmdExists("go")},
      {"Git installed", cmdExists("git")},
      {"Node installed", cmdExists("node")},
      {"Docker installed", cmdExists("docker")},
      {"ANTHROPIC_API_KEY set", !settings::env("ANTHROPIC_API_KEY").empty()},
      {"brisko.yml exists", fs::exists("brisko.yml")},
  };
  bool all = true;
  for (const auto& c : checks) {
    if (c.passed) {
      cli::Success(c.name);
    } else {
      cli::Warn(c.name);
      all = false;
    }
  }
  if (all) {
    cli::Success("Environment ready");
  } else {
    cli::Info("Some optional tools missing \xe2\x80\x94 core features still work");
  }
  // Succeeds whatever the checks found; a failed check only turns its line into a warning and
  // changes the summary.
  return ok();
}

}  // namespace brisko
