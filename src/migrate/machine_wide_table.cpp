#include "migrate/machine_wide.h"

namespace brisko::migrate {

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
// Installs into the user's own folders (~/.local, ~/go/bin, ~/.cargo/bin, the gem home).
constexpr std::string_view kInstall[] = {"install"};
constexpr std::string_view kUserFlag[] = {"--user"};
constexpr std::string_view kGoInstallOps[] = {"install *@*"};
constexpr std::string_view kCargoInstallOps[] = {"install", "uninstall"};
constexpr std::string_view kGemInstallOps[] = {"install", "uninstall", "update", "cleanup"};
// Toolchains and their parts live under ~/.rustup for every project; "default" alone
// only prints the default.
constexpr std::string_view kRustupOps[] = {"component add", "component remove", "target add", "target remove",
                                           "toolchain add", "toolchain install", "toolchain uninstall",
                                           "toolchain remove", "toolchain link", "install", "uninstall", "update",
                                           "default *", "override set", "override unset", "set", "self"};
constexpr std::string_view kNvmAliasOps[] = {"alias default", "unalias default"};
constexpr std::string_view kNvmDefaultFlag[] = {"--default"};
// A link registers the package in the global folder (or links one from it).
constexpr std::string_view kLinkOps[] = {"link", "ln"};
constexpr std::string_view kYarnLinkOps[] = {"link", "unlink"};
constexpr std::string_view kCondaOps[] = {"install", "update", "upgrade", "remove", "uninstall"};
constexpr std::string_view kCorepackOps[] = {"enable", "disable"};
constexpr std::string_view kCorepackGlobalOps[] = {"install", "prepare"};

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
      {"npm", MachineWideMatch::Operation, kLinkOps},
      {"pnpm", MachineWideMatch::GlobalOperation, kPnpmGlobalOps},
      {"pnpm", MachineWideMatch::ConfigSet, {}},
      {"yarn", MachineWideMatch::ConfigSet, {}},
      {"yarn", MachineWideMatch::Operation, kYarnOps},
      {"yarn", MachineWideMatch::Operation, kYarnLinkOps},
      {"corepack", MachineWideMatch::Operation, kCorepackOps},
      {"corepack", MachineWideMatch::GlobalOperation, kCorepackGlobalOps},
      {"composer", MachineWideMatch::Operation, kComposerOps},
      {"bundle", MachineWideMatch::BundleConfig, {}},
      {"pip", MachineWideMatch::ConfigSet, {}},
      {"pip3", MachineWideMatch::ConfigSet, {}},
      {"pip", MachineWideMatch::OperationWithFlag, kInstall, kUserFlag},
      {"pip3", MachineWideMatch::OperationWithFlag, kInstall, kUserFlag},
      {"go", MachineWideMatch::Operation, kGoInstallOps},
      {"cargo", MachineWideMatch::Operation, kCargoInstallOps},
      {"gem", MachineWideMatch::Operation, kGemInstallOps},
      {"rustup", MachineWideMatch::Operation, kRustupOps},
      {"nvm", MachineWideMatch::Operation, kNvmAliasOps},
      {"nvm", MachineWideMatch::OperationWithFlag, kInstall, kNvmDefaultFlag},
      {"conda", MachineWideMatch::CondaBase, kCondaOps},
      {"mamba", MachineWideMatch::CondaBase, kCondaOps},
      {"micromamba", MachineWideMatch::CondaBase, kCondaOps},
      {"tee", MachineWideMatch::HomeOperand, {}},
  };
  return kRows;
}

}  // namespace brisko::migrate
