#include "migrate/shell_rules.h"

namespace brisko::migrate {

// The shell and flags each source system documents for a step's script.
std::span<const ShellRuleRow> shellRuleRows() {
  static constexpr ShellRuleRow kRows[] = {
      {ScriptSource::GitHubDefault, ScriptShell::Bash, "-e"},
      {ScriptSource::GitHubBash, ScriptShell::Bash, "--noprofile --norc -eo pipefail"},
      {ScriptSource::GitHubSh, ScriptShell::Sh, "-e"},
      {ScriptSource::CircleCI, ScriptShell::Bash, "-eo pipefail"},
      {ScriptSource::GitLabBash, ScriptShell::Bash, "-eo pipefail"},
      {ScriptSource::GitLabSh, ScriptShell::Sh, "-e"},
      {ScriptSource::BitbucketBash, ScriptShell::Bash, "-eo pipefail"},
      {ScriptSource::BitbucketSh, ScriptShell::Sh, "-e"},
      {ScriptSource::CodeBuildSh, ScriptShell::Sh, "-e"},
      {ScriptSource::CodeBuildBash, ScriptShell::Bash, "-e"},
      {ScriptSource::JenkinsSh, ScriptShell::Sh, "-e"},
      {ScriptSource::Azure, ScriptShell::Bash, "--noprofile --norc"},
  };
  return kRows;
}

namespace {

// Installing, removing or upgrading packages, and refreshing the package lists, which
// writes system state just the same.
constexpr std::string_view kAptOps[] = {"install", "reinstall", "remove",   "purge",        "autoremove", "upgrade",
                                        "full-upgrade", "dist-upgrade", "build-dep", "update"};
constexpr std::string_view kYumOps[] = {"install", "reinstall", "localinstall", "groupinstall", "remove", "erase",
                                        "autoremove", "update", "upgrade", "downgrade", "makecache"};
constexpr std::string_view kApkOps[] = {"add", "del", "update", "upgrade", "fix"};
constexpr std::string_view kZypperOps[] = {"install", "in", "remove", "rm", "update", "up", "dist-upgrade", "dup",
                                           "patch", "refresh", "ref", "addrepo", "ar"};
constexpr std::string_view kBrewOps[] = {"install", "reinstall", "uninstall", "remove", "rm", "upgrade", "update",
                                         "tap", "untap", "link", "unlink", "bundle"};
// Operations that install into, remove from or update the global package folder when given
// -g (npm's short forms included).
constexpr std::string_view kNpmGlobalOps[] = {"install", "i",      "in",  "add",  "uninstall", "un",     "remove",
                                              "rm",      "r",      "unlink", "update", "up",     "upgrade", "link",
                                              "ln"};
constexpr std::string_view kPnpmGlobalOps[] = {"add",    "install", "i",  "remove",  "rm",   "uninstall",
                                               "un",     "update",  "up", "upgrade", "link", "ln"};
constexpr std::string_view kYarnOps[] = {"global add", "global remove", "global upgrade", "global upgrade-interactive"};
// Every `composer global` command works on the user's global project.
constexpr std::string_view kComposerOps[] = {"global", "self-update", "selfupdate"};

}  // namespace

std::span<const MachineWideRow> machineWideRows() {
  static constexpr MachineWideRow kRows[] = {
      {"sudo", MachineWideMatch::Always, {}},
      {"su", MachineWideMatch::Always, {}},
      {"doas", MachineWideMatch::Always, {}},
      {"apt", MachineWideMatch::Operation, kAptOps},
      {"apt-get", MachineWideMatch::Operation, kAptOps},
      {"yum", MachineWideMatch::Operation, kYumOps},
      {"dnf", MachineWideMatch::Operation, kYumOps},
      {"apk", MachineWideMatch::Operation, kApkOps},
      {"zypper", MachineWideMatch::Operation, kZypperOps},
      {"pacman", MachineWideMatch::PacmanOperation, {}},
      {"brew", MachineWideMatch::Operation, kBrewOps},
      {"git", MachineWideMatch::GitConfigScope, {}},
      {"npm", MachineWideMatch::ConfigSet, {}},
      {"npm", MachineWideMatch::GlobalOperation, kNpmGlobalOps},
      {"pnpm", MachineWideMatch::GlobalOperation, kPnpmGlobalOps},
      {"yarn", MachineWideMatch::ConfigSet, {}},
      {"yarn", MachineWideMatch::Operation, kYarnOps},
      {"composer", MachineWideMatch::Operation, kComposerOps},
      {"bundle", MachineWideMatch::BundleConfig, {}},
      {"pip", MachineWideMatch::ConfigSet, {}},
      {"pip3", MachineWideMatch::ConfigSet, {}},
      {"python", MachineWideMatch::Module, {}},
  };
  return kRows;
}

}  // namespace brisko::migrate
