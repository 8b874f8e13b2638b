// Which commands of a converted script would change the developer's machine outside the
// repository. Steps written for a throw-away CI machine may install packages or rewrite
// the user's configuration; the script writer (shell_script.h) keeps such commands as
// no-ops followed by a comment that begins with kMachineWideMarker, so the shell around
// them stays valid.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "migrate/shell_walk.h"

namespace brisko::migrate {

inline constexpr std::string_view kMachineWideMarker = "# brisko: machine-wide: ";
// What a commented line begins with: a no-op, so that a branch or loop whose only command
// it was stays valid shell, then the marker and the line as it was.
inline constexpr std::string_view kMachineWideLine = ": # brisko: machine-wide: ";

// Programs whose use changes the machine outside the repository; a simple command matches
// when its program is the row's (or matches it, without regard to case, where the row's
// holds "*": installers named after their version) and the row's test holds. A program
// may have several rows.
// Besides the rows: a download piped into a shell is machine-wide, and a pipeline with a
// machine-wide member is machine-wide whole. A file written outside the repository
// through an output redirection or by tee itself is not: the script writer moves that
// write into the run's private folder (writesOutsideRepository says which files).
enum class MachineWideMatch {
  Always,             // sudo, su, doas
  Unless,             // unless one of `flags` is given, which only read (crontab -l, ldconfig -p)
  Operation,          // the operands begin with one of `operations` (see startsWithOperation);
                      // `valued` are the options that take a value
  PacmanOperation,    // an option word beginning with -S, -R or -U (pacman -Syu, -S pkg, -R pkg)
  GitConfigScope,     // git config with --global or --system, or -f/--file outside the repository
  ConfigSet,          // "config set" (npm also "set"), unless the location is the project
  GlobalOperation,    // one of `operations` with -g, --global or --location=global
  BundleConfig,       // bundle config set/unset (or the older "bundle config <name> <value>") without --local
  OperationWithFlag,  // one of `operations` with one of `flags` (pip install --user); a flag
                      // ending in "=" is a variable given to the command or set by the
                      // script to 1 or true (UV_SYSTEM_PYTHON=); `valued` as Operation's
  IntoEnvironment,    // one of `operations` into an environment outside the repository (the
                      // user's or the system's Go, Rust, Ruby, conda): unless every one of
                      // `flags` given names a folder inside the repository or the temporary
                      // folder (the options that say where it goes, --root DIR or --root=DIR;
                      // "NAME=" a variable given to the command or set by the script, GOBIN=),
                      // the program is an environment's of the repository (vendor/bin/gem),
                      // or it is a dry run (--dry-run); `valued` are its options that take a value
  PythonEnvironment,  // as IntoEnvironment, and not in a virtual environment inside the
                      // repository that the shell activated or whose interpreter runs it
  Installer,          // an installer of a distribution run by its name (Miniconda3-*.sh,
                      // rustup-init): into the user's home unless one of `flags` names a folder
                      // inside the repository (-p DIR)
  SetsValue,          // one of `flags`, or an operand NAME=VALUE (sysctl -w, sysctl -p, sysctl a.b=1)
  AnyOperand,         // an operand, or one of `flags` (mount /dev/x /mnt, mount -a)
  WithFlag,           // one of `flags`, a one-letter one also inside a cluster (dpkg -i, rpm -Uvh)
  Install,            // builds' install steps run with sudo, which install into the system's
                      // prefix, unless a DESTDIR, prefix or --prefix names a folder inside the
                      // repository or the temporary folder: make and ninja with an operand of
                      // `operations` (install, install-strip, uninstall), meson install,
                      // cmake --install and cmake --build's --target install. Without sudo
                      // the prefix is the one the build was set up with, which may be the
                      // repository's own.
  CloneOutside,       // git clone into a folder outside the repository and the temporary folder
  SharedTemporary,    // an operand names the machine's shared temporary folder as a whole:
                      // /tmp, /var/tmp or /dev/shm, or all it holds (rm -rf /tmp/*, /var/tmp/.*);
                      // run with sudo, anything in it: what the job's own user made there
                      // needs no sudo to remove, so the rest is another's. A job's own
                      // temporary paths ($TMPDIR, mktemp's) are not
  DropsDatabase,      // the client drops or empties a database (dropsDatabase); the job's
                      // services are not started here, so it would reach the developer's own
  // Containers, images, volumes and local clusters are the machine's: every project's on it,
  // the developer's databases among the volumes (prunes, volume rm, compose down -v and
  // cluster deletes are Operation and OperationWithFlag rows):
  RemovesEvery,         // one of `operations` (rm, rmi, kill, stop) over every container or
                        // image: an operand that lists them all ($(docker ps -aq), `docker
                        // images -q`; not one filtered by name, label, image or id), or one
                        // of `flags` (podman's --all); `valued` are the engine's options
  DatabaseInContainer,  // exec (docker exec, compose exec) of a database client's command
                        // that drops or empties a database, as DropsDatabase judges it, also
                        // in a shell's -c script
  // Files the command writes, one of which lies outside (writesOutsideRepository); `valued`
  // are the options that take the next word as their value:
  TargetOutside,   // the destination: the last of two operands or more, or -t DIR (cp, mv, ln, install, rsync)
  OperandOutside,  // every operand (mkdir, rm, touch, tee)
  FileOutside,     // every operand after the first, the owner or mode (chown, chmod); all with --reference
  OptionOutside,   // the value of one of `flags` (curl -o, wget -O, unzip -d; "of=" for dd's of=FILE)
  InPlaceOutside,  // the files sed -i edits
  TarOutside,      // the folder tar extracts into (-C), or the archive it creates (-f)
};
struct MachineWideRow {
  std::string_view program;
  MachineWideMatch match;
  std::span<const std::string_view> operations;
  std::span<const std::string_view> flags = {};
  std::span<const std::string_view> valued = {};
};
std::span<const MachineWideRow> machineWideRows();

// Whether a write to the path changes the machine outside the repository: a path in a home
// folder (~, ~/..., $HOME/...), below a CI runner's own folder ($RUNNER_TEMP,
// $RUNNER_TOOL_CACHE, $AGENT_TEMPDIRECTORY ..., unset in a local run), or an absolute path
// that is not in the system's temporary folder (/tmp, /var/tmp) nor a stream (/dev/null,
// /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N). A relative path, or one that
// begins with another variable the walker could not read ($PWD, $TMPDIR, the source's
// checkout folder), is the repository's or the run's.
bool writesOutsideRepository(std::string_view path);

// The files a command of the row's program writes, as the row's kind finds them (empty for
// the kinds that judge no files).
std::vector<std::string_view> writtenFiles(const MachineWideRow& row, const CommandWords& words);

// Whether the path (absolute, cleaned or not) names a shared temporary folder of the
// machine as a whole: /tmp, /var/tmp or /dev/shm itself, or a pattern of names only in it
// (/tmp/*, /var/tmp/.[!.]*, /dev/shm/{*,.*}); with below, also anything in one.
bool namesSharedTemporary(std::string_view path, bool below = false);

// Whether a database client's command drops or empties a database: dropdb; mysqladmin
// drop; DROP DATABASE or DROP SCHEMA given to psql (-c, -f, its input), mysql or mariadb
// (-e, its input) or sqlite3 (-cmd, its operands, its input); redis-cli FLUSHALL or FLUSHDB;
// db.dropDatabase() given to mongosh or mongo (--eval, its input). A file it reads is read
// through the place's files.
bool dropsDatabase(const CommandWords& words, const CommandPlace& place);

// The folder `git clone` (its words from "clone" on) clones into: its second operand, else
// the name its URL ends in (.git left out); nothing without a URL.
std::optional<std::string> cloneFolder(const CommandWords& clone);

// The machine-wide table as the walker asks it.
const CommandJudge& machineWideJudge();

// Whether one line of shell (continuation lines joined) runs a machine-wide command in
// any of its simple commands (a write the script writer moves is none).
bool isMachineWide(std::string_view line);

// The warning for a step whose lines were commented out, naming where it is.
std::string machineWideWarning(std::string_view place, const std::vector<std::string>& lines);

}  // namespace brisko::migrate
