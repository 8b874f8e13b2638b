/*
 * Lists, for each program name, the ways a shell command can change state beyond the repository,
 * as rows of a program, a match kind and up to three word lists. The third value holds operations
 * or subcommands. The fourth is the flags field, whose values the file-writing kinds read as
 * written paths. The fifth is the valued field, whose options have their next word skipped when
 * operands are gathered. A program can have several rows, one per kind, as npm has three and rm
 * two; machineWideRows hands the whole table out as one span, and writtenFiles reads these fields
 * for the file-writing kinds.
 */
#include "migrate/machine_wide.h"

#include "migrate/shell_words.h"

namespace brisko::migrate {

namespace {

// Installing, removing or upgrading packages, and refreshing the package lists, which
// writes system state just the same.
constexpr std::string_view kAptOps[] = {"install", "reinstall", "remove",   "purge",        "autoremove", "upgrade",
                                        "full-upgrade", "dist-upgrade", "build-dep", "update"};
// Shared by the yum and dnf rows, which differ only in the program name they carry.
constexpr std::string_view kYumOps[] = {"install", "reinstall", "localinstall", "groupinstall", "remove", "erase",
                                        "autoremove", "update", "upgrade", "downgrade", "makecache"};
// apk's verbs: add and del install and remove, update refreshes the index and fix repairs what is
// installed.
constexpr std::string_view kApkOps[] = {"add", "del", "update", "upgrade", "fix"};
// Each short alias (in, rm, up, dup, ref, ar) stands as its own entry next to its long form, since
// the list holds plain words.
constexpr std::string_view kZypperOps[] = {"install", "in", "remove", "rm", "update", "up", "dist-upgrade", "dup",
                                           "patch", "refresh", "ref", "addrepo", "ar"};
// tap, untap, link, unlink and bundle sit with the installers because each changes what brew has
// installed or linked for the user.
constexpr std::string_view kBrewOps[] = {"install", "reinstall", "uninstall", "remove", "rm", "upgrade", "update",
                                         "tap", "untap", "link", "unlink", "bundle"};
// Operations that install into, remove from or update the global package folder when given
// -g (npm's short forms included).
constexpr std::string_view kNpmGlobalOps[] = {"install", "i",      "in",  "add",  "uninstall", "un",     "remove",
                                              "rm",      "r",      "unlink", "update", "up",     "upgrade", "link",
                                              "ln"};
// Used only by pnpm's GlobalOperation row, the counterpart of npm's list with pnpm's own short
// forms.
constexpr std::string_view kPnpmGlobalOps[] = {"add",    "install", "i",  "remove",  "rm",   "uninstall",
                                               "un",     "update",  "up", "upgrade", "link", "ln"};
// Each entry is two words joined by one space, global and the verb, unlike the one-word lists
// around it.
constexpr std::string_view kYarnOps[] = {"global add", "global remove", "global upgrade", "global upgrade-interactive"};
// Every `composer global` command works on the user's global project.
constexpr std::string_view kComposerOps[] = {"global", "self-update", "selfupdate"};
// Installs into the user's own folders (~/.local, ~/go/bin, ~/.cargo/bin, the gem home) or
// the Python, Ruby or conda the machine has, unless told a folder inside the repository.
constexpr std::string_view kInstall[] = {"install"};
// Paired with kInstall in the pip and pip3 OperationWithFlag rows: an install with --user puts
// packages under the user's home.
constexpr std::string_view kUserFlag[] = {"--user"};
// The operations of the pip and pip3 PythonEnvironment rows, which take kPipLocations as flags and
// kPipValued as valued.
constexpr std::string_view kPipInstallOps[] = {"install", "uninstall"};
// The flags of those rows, the options whose value names the folder packages go into; they appear
// in kPipValued too.
constexpr std::string_view kPipLocations[] = {"-t", "--target", "--prefix", "--root"};
// pip's options that take a value, wherever they stand.
constexpr std::string_view kPipValued[] = {
    "-r", "--requirement", "-c", "--constraint", "-e", "--editable", "-i", "--index-url", "--extra-index-url", "-f",
    "--find-links", "-t", "--target", "--prefix", "--root", "--src", "--upgrade-strategy", "--platform",
    "--python-version", "--implementation", "--abi", "--config-settings", "-C", "--global-option", "--progress-bar",
    "--report", "--log", "--proxy", "--retries", "--timeout", "--exists-action", "--trusted-host", "--cert",
    "--client-cert", "--cache-dir", "--python", "--keyring-provider", "--use-feature", "--use-deprecated",
    "--no-binary", "--only-binary"};
// The flags of sage's OperationWithFlag row, paired there with install and uninstall.
constexpr std::string_view kSagePip[] = {"-pip", "--pip"};
// Entries end in "=" like dd's of= below, the form of NAME=VALUE words rather than options.
constexpr std::string_view kGoLocations[] = {"GOBIN=", "GOPATH="};
// cargo's operations for its IntoEnvironment row; kCargoLocations gives the place that overrides
// the default.
constexpr std::string_view kCargoInstallOps[] = {"install", "uninstall"};
// Mixes an option (--root) with an assignment prefix (CARGO_INSTALL_ROOT=) in one flags list.
constexpr std::string_view kCargoLocations[] = {"--root", "CARGO_INSTALL_ROOT="};
// gem's operations; cleanup removes old versions, so it writes as the others do.
constexpr std::string_view kGemInstallOps[] = {"install", "uninstall", "update", "cleanup"};
// gem's options that name the install folder.
constexpr std::string_view kGemLocations[] = {"-i", "--install-dir"};
// A distribution's installer puts it where -p says, else into the home folder.
constexpr std::string_view kCondaInstallerLocations[] = {"-p", "--prefix"};
// Registering a repository for background maintenance writes the global configuration;
// start also schedules it.
constexpr std::string_view kGitMaintenanceOps[] = {"maintenance register", "maintenance unregister",
                                                   "maintenance start", "maintenance stop"};
// Toolchains and their parts live under ~/.rustup for every project; "default" alone
// only prints the default.
constexpr std::string_view kRustupOps[] = {"component add", "component remove", "target add", "target remove",
                                           "toolchain add", "toolchain install", "toolchain uninstall",
                                           "toolchain remove", "toolchain link", "install", "uninstall", "update",
                                           "default *", "override set", "override unset", "set", "self"};
// Two-word entries: only the default alias changes what new shells get, so other aliases are not
// listed.
constexpr std::string_view kNvmAliasOps[] = {"alias default", "unalias default"};
// With kInstall in nvm's OperationWithFlag row: install counts only when --default is present.
constexpr std::string_view kNvmDefaultFlag[] = {"--default"};
// A link registers the package in the global folder (or links one from it).
constexpr std::string_view kLinkOps[] = {"link", "ln"};
// yarn's own link verbs, in a second Operation row beside kYarnOps.
constexpr std::string_view kYarnLinkOps[] = {"link", "unlink"};
// Into a named environment (conda's own folder) or the active one, unless -p names one
// inside the repository.
constexpr std::string_view kCondaOps[] = {"install", "update", "upgrade", "remove", "uninstall", "create",
                                          "env create", "env update", "env remove"};
// The flags of the conda, mamba and micromamba rows.
constexpr std::string_view kCondaLocations[] = {"-p", "--prefix"};
// The valued list of those rows, options whose value is the next word, --override-channels
// included.
constexpr std::string_view kCondaValued[] = {"-n", "--name", "-c", "--channel", "-f", "--file", "--override-channels"};
// corepack's plain Operation row; install and prepare go in the GlobalOperation row instead.
constexpr std::string_view kCorepackOps[] = {"enable", "disable"};
// Used by corepack's GlobalOperation row.
constexpr std::string_view kCorepackGlobalOps[] = {"install", "prepare"};
// Starting, stopping, enabling or reconfiguring services, and the system's own state;
// status, is-active, list-units and show only read.
constexpr std::string_view kSystemctlOps[] = {
    "start",         "stop",          "restart",        "reload",          "try-restart",  "reload-or-restart",
    "try-reload-or-restart", "condrestart", "kill",     "enable",          "disable",      "reenable",
    "mask",          "unmask",        "link",           "preset",          "preset-all",   "revert",
    "edit",          "set-property",  "set-default",    "isolate",         "daemon-reload", "daemon-reexec",
    "reset-failed",  "set-environment", "unset-environment", "import-environment", "default", "rescue",
    "emergency",     "halt",          "poweroff",       "reboot",          "kexec",        "suspend",
    "hibernate"};
// service NAME <action>: the actions that change the service; status only reads.
constexpr std::string_view kServiceOps[] = {"* start", "* stop", "* restart", "* reload", "* force-reload",
                                            "* try-restart", "* condrestart", "* enable", "* disable"};
// rc-update's verbs, with delete beside its short form del.
constexpr std::string_view kRcUpdateOps[] = {"add", "del", "delete"};
// Options that only read or check.
constexpr std::string_view kPasswdReads[] = {"-S", "--status"};
// chage -l lists aging information; any other use is taken as a change.
constexpr std::string_view kChageReads[] = {"-l", "--list"};
// setcap -v checks capabilities without setting them.
constexpr std::string_view kSetcapReads[] = {"-v", "--verify"};
// Shared by the update-alternatives and alternatives rows.
constexpr std::string_view kAlternativesReads[] = {"--display", "--query", "--list", "--get-selections"};
// crontab -l prints the table; other uses replace or remove it.
constexpr std::string_view kCrontabReads[] = {"-l"};
// ldconfig -p prints the cache; without it the cache is rebuilt.
constexpr std::string_view kLdconfigReads[] = {"-p", "--print-cache"};
// modprobe's dry-run and query options, listed in short and long forms.
constexpr std::string_view kModprobeReads[] = {"-n", "--dry-run", "-c", "--showconfig", "--show-depends", "-D",
                                               "-R", "--resolve-alias"};
// sysctl sets values with these, or with an operand NAME=VALUE; a name alone reads it.
constexpr std::string_view kSysctlSets[] = {"-w", "--write", "-p", "--load", "--system"};
// Every entry of the mount table.
constexpr std::string_view kMountAll[] = {"-a", "--all"};
// The valued list of the mount and umount rows, beside kMountAll as flags, so a type or option
// string after these is not read as an operand.
constexpr std::string_view kMountValued[] = {"-O", "--types", "--options", "--test-opts"};
// Where files go: a destination folder given as an option, and the options that take a value.
constexpr std::string_view kTargetDirectory[] = {"-t", "--target-directory"};
// In operandsOf a valued option's next word is skipped, so "cp -S .bak a b" gives operands a and b
// and destination picks b. -t is here too so its folder is never an operand: "cp -t /opt a b" gets
// /opt from kTargetDirectory, out is not empty, and the operands are ignored.
constexpr std::string_view kCopyValued[] = {"-t", "--target-directory", "-S", "--suffix"};
// Adds install's mode, owner and group, so "install -m 755 tool /usr/local/bin" skips 755 and
// destination takes /usr/local/bin. With -d or --directory, destination returns every operand
// instead, since each is a folder to create.
constexpr std::string_view kInstallValued[] = {"-t", "--target-directory", "-S", "--suffix", "-m", "--mode",
                                               "-o", "--owner", "-g", "--group"};
// The rsync row has no flags, so its destination is the last of two or more operands unless that
// one is remote: "rsync -e ssh src host:/srv" skips ssh, finds a colon before any slash in
// host:/srv, and returns nothing.
constexpr std::string_view kRsyncValued[] = {
    "-e",          "--rsh",       "-f",          "--filter",    "--exclude",   "--include",   "--exclude-from",
    "--include-from", "--files-from", "--chmod", "--chown",     "-B",          "--block-size", "--log-file",
    "--password-file", "-T",      "--temp-dir",  "--partial-dir", "--compare-dest", "--link-dest", "--copy-dest",
    "-M",          "--remote-option", "--port",  "--timeout",   "--bwlimit",   "--backup-dir", "--suffix",
    "--out-format", "--info",     "--debug",     "--max-size",  "--min-size"};
// "mkdir -m 700 ~/x" skips 700 and leaves ~/x, which inHomeFolder counts as outside the
// repository.
constexpr std::string_view kMkdirValued[] = {"-m", "--mode"};
// touch's -t takes a timestamp, not a target folder; listing it only keeps that timestamp from
// being read as a file.
constexpr std::string_view kTouchValued[] = {"-d", "--date", "-r", "--reference", "-t"};
// truncate's size and reference values, skipped so that only the truncated files remain as
// operands.
constexpr std::string_view kTruncateValued[] = {"-s", "--size", "-r", "--reference"};
// shred's pass count and size, skipped in the same way.
constexpr std::string_view kShredValued[] = {"-n", "--iterations", "-s", "--size"};
// Read by optionValues, which also finds a short option inside a cluster: in "curl -fsSLo ~/bin/x
// URL" the o is the word's last letter, so the next word ~/bin/x is the value; "--output-dir=D"
// gives D.
constexpr std::string_view kCurlOutput[] = {"-o", "--output", "--output-dir"};
// In "-qO-" optionValues finds O at index 2 with text after it, so the value is "-", standard
// output; "-P dir" gives the download folder.
constexpr std::string_view kWgetOutput[] = {"-O", "--output-document", "-P", "--directory-prefix"};
// unzip's extraction folder, the only option read.
constexpr std::string_view kUnzipFolder[] = {"-d"};
// The trailing "=" makes optionValues match a word prefix, so "of=/dev/sdb" yields /dev/sdb, while
// of=/dev/null is among the streams writesOutsideRepository does not count.
constexpr std::string_view kDdOutput[] = {"of="};
// Other systems' package managers, and the tools that install a package file.
constexpr std::string_view kSnapOps[] = {"install", "remove", "refresh", "revert", "enable", "disable", "connect",
                                         "disconnect", "set", "unset", "alias", "unalias", "switch", "ack"};
constexpr std::string_view kFlatpakOps[] = {"install", "uninstall", "update", "remote-add", "remote-delete",
                                            "remote-modify", "override", "mask", "pin"};
// port's verbs; select, activate and deactivate switch which installed version is in use.
constexpr std::string_view kPortOps[] = {"install", "uninstall", "upgrade", "selfupdate", "sync", "activate",
                                         "deactivate", "select"};
// choco's verbs; source, feature, config and pin change its settings rather than packages.
constexpr std::string_view kChocoOps[] = {"install", "uninstall", "upgrade", "update", "source", "feature",
                                          "config", "pin"};
// pkg's verbs; lock, unlock and set change the records of installed packages.
constexpr std::string_view kPkgOps[] = {"install", "add", "delete", "remove", "upgrade", "update", "autoremove",
                                        "lock", "unlock", "set"};
// Options of dpkg, rpm and nix-env that install, remove or change packages; the others
// (-l, -L, -s, -q ...) only read.
constexpr std::string_view kDpkgWrites[] = {"-i", "--install", "-r", "--remove", "-P", "--purge", "--configure",
                                            "--unpack", "--set-selections", "--clear-selections",
                                            "--add-architecture", "--remove-architecture"};
// rpm's options that write; query and verify forms are left out, so they only read.
constexpr std::string_view kRpmWrites[] = {"-i", "--install", "-U", "--upgrade", "-F", "--freshen", "-e", "--erase",
                                           "--reinstall", "--import", "--setperms", "--setugids", "--restore"};
// nix-env's options that change the profile or its generations; queries are left out.
constexpr std::string_view kNixEnvWrites[] = {"-i", "--install", "-e", "--uninstall", "-u", "--upgrade",
                                              "--set", "--rollback", "-G", "--switch-generation",
                                              "--delete-generations", "-S", "--switch-profile"};
// emerge's read-only options for its Unless row; any other use installs or changes packages.
constexpr std::string_view kEmergeReads[] = {"-s", "--search", "-p", "--pretend", "--info", "-h", "--help"};
// A build's install targets.
constexpr std::string_view kInstallTargets[] = {"install", "install-strip", "uninstall"};
// uv's pip into the system's Python, and the tools uv and pipx install for the user.
constexpr std::string_view kUvPipOps[] = {"pip install", "pip uninstall", "pip sync"};
// The flags of uv's pip row: --system, or the UV_SYSTEM_PYTHON= assignment word, points uv pip at
// the system's Python.
constexpr std::string_view kUvSystem[] = {"--system", "UV_SYSTEM_PYTHON="};
// uv's tool verbs in a plain Operation row; update-shell edits the shell's startup files.
constexpr std::string_view kUvToolOps[] = {"tool install", "tool uninstall", "tool upgrade", "tool update-shell"};
// pipx's verbs; ensurepath edits the PATH setup, inject and uninject change an installed tool's
// environment.
constexpr std::string_view kPipxOps[] = {"install",   "install-all", "uninstall",     "uninstall-all", "upgrade",
                                         "upgrade-all", "upgrade-shared", "reinstall", "reinstall-all", "inject",
                                         "uninject",  "ensurepath"};

// What the engine holds for every project, removed: unused images, stopped containers,
// volumes (the developer's databases), networks, the build cache; podman's whole store and
// its machines.
constexpr std::string_view kEnginePruneOps[] = {
    "system prune",  "image prune",   "container prune", "volume prune", "network prune", "builder prune",
    "buildx prune",  "pod prune",     "volume rm",       "volume remove", "system reset", "machine rm",
    "machine reset"};
// Removals and stops, over every container or image.
constexpr std::string_view kEngineRemoveOps[] = {"rm",           "rmi",          "kill",       "stop",
                                                 "container rm", "container remove", "container kill",
                                                 "container stop", "image rm",   "image remove", "pod rm",
                                                 "pod kill",     "pod stop",     "network rm"};
// The flags of the RemovesEvery rows, the options that widen a removal or stop to every container
// or image.
constexpr std::string_view kEveryFlag[] = {"-a", "--all"};
// The machine leaving the swarm it is a node of, with the services it runs there.
constexpr std::string_view kSwarmLeaveOps[] = {"swarm leave"};
// compose down that removes the project's volumes or images too.
constexpr std::string_view kEngineComposeDownOps[] = {"compose down"};
// docker-compose and podman-compose take down as their first word, where docker, podman and
// nerdctl take "compose down".
constexpr std::string_view kComposeDownOps[] = {"down"};
// The flags paired with down: removing volumes or images goes past the containers the project
// started.
constexpr std::string_view kComposeRemoves[] = {"-v", "--volumes", "--rmi"};
// Local clusters.
constexpr std::string_view kKindDeleteOps[] = {"delete cluster", "delete clusters"};
// minikube's delete, one word.
constexpr std::string_view kMinikubeDeleteOps[] = {"delete"};
// minikube's --profile takes a value, so it is given as the valued field.
constexpr std::string_view kMinikubeValued[] = {"--profile"};
// k3d's verbs, with rm as the short form of delete.
constexpr std::string_view kK3dDeleteOps[] = {"cluster delete", "cluster rm"};

}  // namespace

// Returns the same table on every call: the array is a function-local static constexpr, so the
// span points at storage built at compile time that lives for the whole program. Rows giving fewer
// than five values leave the remaining fields to the type's defaults, and {} stands for an empty
// operations list.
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
      {"pip", MachineWideMatch::PythonEnvironment, kPipInstallOps, kPipLocations, kPipValued},
      {"pip3", MachineWideMatch::PythonEnvironment, kPipInstallOps, kPipLocations, kPipValued},
      {"sage", MachineWideMatch::OperationWithFlag, kPipInstallOps, kSagePip},
      {"uv", MachineWideMatch::OperationWithFlag, kUvPipOps, kUvSystem},
      {"uv", MachineWideMatch::Operation, kUvToolOps},
      {"pipx", MachineWideMatch::Operation, kPipxOps},
      {"go", MachineWideMatch::IntoEnvironment, kInstall, kGoLocations},
      {"cargo", MachineWideMatch::IntoEnvironment, kCargoInstallOps, kCargoLocations},
      {"gem", MachineWideMatch::IntoEnvironment, kGemInstallOps, kGemLocations},
      {"rustup", MachineWideMatch::Operation, kRustupOps},
      {"nvm", MachineWideMatch::Operation, kNvmAliasOps},
      {"nvm", MachineWideMatch::OperationWithFlag, kInstall, kNvmDefaultFlag},
      {"conda", MachineWideMatch::IntoEnvironment, kCondaOps, kCondaLocations, kCondaValued},
      {"mamba", MachineWideMatch::IntoEnvironment, kCondaOps, kCondaLocations, kCondaValued},
      {"micromamba", MachineWideMatch::IntoEnvironment, kCondaOps, kCondaLocations, kCondaValued},
      {"miniconda*.sh", MachineWideMatch::Installer, {}, kCondaInstallerLocations},
      {"miniforge*.sh", MachineWideMatch::Installer, {}, kCondaInstallerLocations},
      {"mambaforge*.sh", MachineWideMatch::Installer, {}, kCondaInstallerLocations},
      {"anaconda*.sh", MachineWideMatch::Installer, {}, kCondaInstallerLocations},
      {"rustup-init", MachineWideMatch::Installer, {}},
      {"rustup-init.sh", MachineWideMatch::Installer, {}},
      {"git", MachineWideMatch::Operation, kGitMaintenanceOps},
      // Users and groups.
      {"useradd", MachineWideMatch::Always, {}},
      {"usermod", MachineWideMatch::Always, {}},
      {"userdel", MachineWideMatch::Always, {}},
      {"adduser", MachineWideMatch::Always, {}},
      {"deluser", MachineWideMatch::Always, {}},
      {"groupadd", MachineWideMatch::Always, {}},
      {"groupmod", MachineWideMatch::Always, {}},
      {"groupdel", MachineWideMatch::Always, {}},
      {"addgroup", MachineWideMatch::Always, {}},
      {"delgroup", MachineWideMatch::Always, {}},
      {"gpasswd", MachineWideMatch::Always, {}},
      {"chpasswd", MachineWideMatch::Always, {}},
      {"chgpasswd", MachineWideMatch::Always, {}},
      {"newusers", MachineWideMatch::Always, {}},
      {"chsh", MachineWideMatch::Always, {}},
      {"chfn", MachineWideMatch::Always, {}},
      {"passwd", MachineWideMatch::Unless, {}, kPasswdReads},
      {"chage", MachineWideMatch::Unless, {}, kChageReads},
      // Services.
      {"systemctl", MachineWideMatch::Operation, kSystemctlOps},
      {"service", MachineWideMatch::Operation, kServiceOps},
      {"invoke-rc.d", MachineWideMatch::Operation, kServiceOps},
      {"rc-service", MachineWideMatch::Operation, kServiceOps},
      {"rc-update", MachineWideMatch::Operation, kRcUpdateOps},
      {"update-rc.d", MachineWideMatch::Always, {}},
      // The system's configuration, capabilities, libraries, kernel and mounts.
      {"setcap", MachineWideMatch::Unless, {}, kSetcapReads},
      {"update-alternatives", MachineWideMatch::Unless, {}, kAlternativesReads},
      {"alternatives", MachineWideMatch::Unless, {}, kAlternativesReads},
      {"crontab", MachineWideMatch::Unless, {}, kCrontabReads},
      {"ldconfig", MachineWideMatch::Unless, {}, kLdconfigReads},
      {"sysctl", MachineWideMatch::SetsValue, {}, kSysctlSets},
      {"mount", MachineWideMatch::AnyOperand, {}, kMountAll, kMountValued},
      {"umount", MachineWideMatch::AnyOperand, {}, kMountAll, kMountValued},
      {"modprobe", MachineWideMatch::Unless, {}, kModprobeReads},
      {"insmod", MachineWideMatch::Always, {}},
      {"rmmod", MachineWideMatch::Always, {}},
      // Files written, copied, moved, linked, removed or given another owner or mode outside
      // the repository and the temporary folder.
      {"cp", MachineWideMatch::TargetOutside, {}, kTargetDirectory, kCopyValued},
      {"mv", MachineWideMatch::TargetOutside, {}, kTargetDirectory, kCopyValued},
      {"ln", MachineWideMatch::TargetOutside, {}, kTargetDirectory, kCopyValued},
      {"install", MachineWideMatch::TargetOutside, {}, kTargetDirectory, kInstallValued},
      {"rsync", MachineWideMatch::TargetOutside, {}, {}, kRsyncValued},
      {"tee", MachineWideMatch::OperandOutside, {}},
      {"mkdir", MachineWideMatch::OperandOutside, {}, {}, kMkdirValued},
      {"rm", MachineWideMatch::OperandOutside, {}},
      {"rmdir", MachineWideMatch::OperandOutside, {}},
      {"rm", MachineWideMatch::SharedTemporary, {}},
      {"rmdir", MachineWideMatch::SharedTemporary, {}},
      {"unlink", MachineWideMatch::OperandOutside, {}},
      {"touch", MachineWideMatch::OperandOutside, {}, {}, kTouchValued},
      {"truncate", MachineWideMatch::OperandOutside, {}, {}, kTruncateValued},
      {"shred", MachineWideMatch::OperandOutside, {}, {}, kShredValued},
      {"chown", MachineWideMatch::FileOutside, {}},
      {"chgrp", MachineWideMatch::FileOutside, {}},
      {"chmod", MachineWideMatch::FileOutside, {}},
      {"curl", MachineWideMatch::OptionOutside, {}, kCurlOutput},
      {"wget", MachineWideMatch::OptionOutside, {}, kWgetOutput},
      {"unzip", MachineWideMatch::OptionOutside, {}, kUnzipFolder},
      {"dd", MachineWideMatch::OptionOutside, {}, kDdOutput},
      {"sed", MachineWideMatch::InPlaceOutside, {}},
      {"tar", MachineWideMatch::TarOutside, {}},
      {"git", MachineWideMatch::CloneOutside, {}},
      // Other package managers.
      {"snap", MachineWideMatch::Operation, kSnapOps},
      {"flatpak", MachineWideMatch::Operation, kFlatpakOps},
      {"port", MachineWideMatch::Operation, kPortOps},
      {"choco", MachineWideMatch::Operation, kChocoOps},
      {"pkg", MachineWideMatch::Operation, kPkgOps},
      {"emerge", MachineWideMatch::Unless, {}, kEmergeReads},
      {"dpkg", MachineWideMatch::WithFlag, {}, kDpkgWrites},
      {"rpm", MachineWideMatch::WithFlag, {}, kRpmWrites},
      {"nix-env", MachineWideMatch::WithFlag, {}, kNixEnvWrites},
      // Databases dropped or emptied on this machine.
      {"dropdb", MachineWideMatch::DropsDatabase, {}},
      {"mysqladmin", MachineWideMatch::DropsDatabase, {}},
      {"psql", MachineWideMatch::DropsDatabase, {}},
      {"mysql", MachineWideMatch::DropsDatabase, {}},
      {"mariadb", MachineWideMatch::DropsDatabase, {}},
      {"sqlite3", MachineWideMatch::DropsDatabase, {}},
      {"redis-cli", MachineWideMatch::DropsDatabase, {}},
      {"mongosh", MachineWideMatch::DropsDatabase, {}},
      {"mongo", MachineWideMatch::DropsDatabase, {}},
      // Containers, images, volumes and local clusters: the machine's, every project's.
      {"docker", MachineWideMatch::Operation, kEnginePruneOps, {}, kDockerValuedOptions},
      {"podman", MachineWideMatch::Operation, kEnginePruneOps, {}, kPodmanValuedOptions},
      {"nerdctl", MachineWideMatch::Operation, kEnginePruneOps, {}, kNerdctlValuedOptions},
      {"docker", MachineWideMatch::Operation, kSwarmLeaveOps, {}, kDockerValuedOptions},
      {"docker", MachineWideMatch::RemovesEvery, kEngineRemoveOps, kEveryFlag, kDockerValuedOptions},
      {"podman", MachineWideMatch::RemovesEvery, kEngineRemoveOps, kEveryFlag, kPodmanValuedOptions},
      {"nerdctl", MachineWideMatch::RemovesEvery, kEngineRemoveOps, kEveryFlag, kNerdctlValuedOptions},
      {"docker", MachineWideMatch::OperationWithFlag, kEngineComposeDownOps, kComposeRemoves, kDockerValuedOptions},
      {"podman", MachineWideMatch::OperationWithFlag, kEngineComposeDownOps, kComposeRemoves, kPodmanValuedOptions},
      {"nerdctl", MachineWideMatch::OperationWithFlag, kEngineComposeDownOps, kComposeRemoves, kNerdctlValuedOptions},
      {"docker-compose", MachineWideMatch::OperationWithFlag, kComposeDownOps, kComposeRemoves, kDockerValuedOptions},
      {"podman-compose", MachineWideMatch::OperationWithFlag, kComposeDownOps, kComposeRemoves, kPodmanValuedOptions},
      {"docker", MachineWideMatch::DatabaseInContainer, {}},
      {"podman", MachineWideMatch::DatabaseInContainer, {}},
      {"nerdctl", MachineWideMatch::DatabaseInContainer, {}},
      {"docker-compose", MachineWideMatch::DatabaseInContainer, {}},
      {"podman-compose", MachineWideMatch::DatabaseInContainer, {}},
      {"kind", MachineWideMatch::Operation, kKindDeleteOps},
      {"minikube", MachineWideMatch::Operation, kMinikubeDeleteOps, {}, kMinikubeValued},
      {"k3d", MachineWideMatch::Operation, kK3dDeleteOps},
      // Builds' install steps, into the system's prefix.
      {"make", MachineWideMatch::Install, kInstallTargets},
      {"ninja", MachineWideMatch::Install, kInstallTargets},
      {"meson", MachineWideMatch::Install, kInstallTargets},
      {"cmake", MachineWideMatch::Install, kInstallTargets},
  };
  // The array converts to a span over all its rows; callers get a view, not a copy.
  return kRows;
}

}  // namespace brisko::migrate
