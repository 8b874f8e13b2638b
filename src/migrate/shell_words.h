// The words of a shell command as the walker (shell_walk.h) and the readers of the
// repository's files (repository_runs.h) take them: the program a command runs, its
// operands and flags, and where the paths its words name lie from the shell's folder.
// Text only: nothing here reads a variable's value (shell_expand.h) or follows a script.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "migrate/shell_scan.h"

namespace brisko::migrate {

// The words of one command from its program on (the program as written, path and all).
using CommandWords = std::vector<std::string>;

// The name a program is known by: its path's last part; python3.12 is python.
std::string programName(std::string_view word);
// The shells whose -c and standard input the walker reads as scripts: sh, bash, dash,
// zsh, ksh (by programName).
bool isShellProgram(std::string_view program);

// What a shell's own command line runs, read as the shells read it: its options first,
// "-" or "--" ending them; a group of letters is read letter by letter (-ec, -xeo
// pipefail), each o or O among them (-o/+o, bash's -O/+O) taking the next word as the
// option it names; --rcfile, --init-file and zsh's --emulate take the next word too. Then
// with -c the first word after them is the command string; else the first is the script
// file, and with -s, or with no word left, the shell reads its standard input. An option
// the reader does not know may take the next word as its value in one of the shells
// (ksh -R file): which word is the script cannot be told.
struct ShellInvocation {
  enum class Runs { String, File, Input };
  Runs runs = Runs::Input;
  std::size_t at = 0;  // the word of the string or the file; Input: the first argument
  // File: an option the reader does not know stands before `at`, so the script may be the
  // word at `at` or any word after it.
  bool unsure = false;
};
// Nothing when words[0] is not a shell (isShellProgram), or -c has no string.
std::optional<ShellInvocation> shellInvocation(const CommandWords& words);

// git's options before its sub-command that take a value: the next word, or after "=" in
// a long one (git -C dir, --git-dir=x); its others take none (-P, --bare, --no-pager ...).
inline constexpr std::string_view kGitValuedOptions[] = {"-C",          "-c",           "--git-dir",
                                                         "--work-tree", "--namespace",  "--config-env",
                                                         "--super-prefix", "--attr-source"};
// git's words (from the program on) past its options, each shown to `each` with its value,
// if it takes one: the index of the sub-command, words.size() when there is none.
std::size_t pastGitOptions(const CommandWords& words,
                           const std::function<void(std::string_view option, std::string_view value)>& each = {});
// The container engines' options before their sub-command that take a value, with those of
// compose (and docker's buildx) that stand before theirs: docker's, then podman's, whose
// -H, --host, --config and --context are docker's, taken as they are, then nerdctl's (the
// docker-compatible client of containerd), whose -H and --host name containerd's socket.
inline constexpr std::string_view kDockerValuedOptions[] = {
    "-H", "--host", "-c", "--context", "--config", "-l", "--log-level", "--tlscacert", "--tlscert", "--tlskey",
    "-f", "--file", "-p", "--project-name", "--profile", "--env-file", "--project-directory", "--ansi",
    "--progress", "--parallel", "--builder"};
inline constexpr std::string_view kPodmanValuedOptions[] = {
    "--cgroup-manager", "--conmon", "-c", "--connection", "--events-backend", "--hooks-dir", "--identity",
    "--imagestore", "--log-level", "--module", "--network-cmd-path", "--network-config-dir", "--out", "--root",
    "--runroot", "--runtime", "--runtime-flag", "--ssh", "--storage-driver", "--storage-opt", "--tmpdir", "--url",
    "--volumepath", "--cdi-spec-dir", "-H", "--host", "--config", "--context", "-f", "--file", "-p",
    "--project-name", "--profile", "--env-file", "--project-directory", "--ansi", "--progress", "--parallel"};
inline constexpr std::string_view kNerdctlValuedOptions[] = {
    "-a", "--address", "-H", "--host", "-n", "--namespace", "--snapshotter", "--storage-driver", "--cni-path",
    "--cni-netconfpath", "--data-root", "--cgroup-manager", "--hosts-dir", "--host-gateway-ip", "--bridge-ip",
    "-f", "--file", "-p", "--project-name", "--profile", "--env-file", "--project-directory", "--ipfs-address"};
// The words after the program (command[0]) that are not options; an option of the few
// common ones that take a separate value (-o, -c, -t, -C, -X, -p, -d), or of `valued`,
// takes the next word with it.
std::vector<std::string_view> commandOperands(const CommandWords& command,
                                              std::span<const std::string_view> valued = {});
// Whether the operands begin with one of the operations: words separated by blanks,
// where "*" stands for any word, a word ending in "*" for any word that begins with the
// rest ("lambda update-*", "default *") and "*x*" for any word that holds x ("install *@*").
bool startsWithOperation(std::span<const std::string_view> operands, std::span<const std::string_view> operations);
// Whether a word after the program is one of the flags, alone or as "<flag>=<value>".
bool hasFlag(const CommandWords& command, std::span<const std::string_view> flags);
// The flag with which a command only says what it would do.
inline constexpr std::string_view kDryRun[] = {"--dry-run"};
// The value words[i] gives one of the options `names`: the next word after the option
// alone (i then moves to it), or what follows "=" after a long one ("--file=x").
std::optional<std::string> optionValueAt(const CommandWords& words, std::size_t& i,
                                         std::initializer_list<std::string_view> names);
// A file cp, mv, install or ln makes, and the file it is made from, as their words name
// them (from the shell's folder; a symbolic link's source from the link's folder).
struct CopiedFile {
  std::string from;
  std::string to;
  bool symbolic = false;   // ln -s
  bool recursive = false;  // cp -r, -R, -a: the source may be a folder
};
// The files the command (its words from the program on) makes: into a folder (-t, a last
// operand ending in "/", one after several sources) each under its source's name; from
// one source to a last operand, that name, and the source's name inside it, as it may be
// a folder. Nothing for another program, nor for install -d, which makes folders.
std::vector<CopiedFile> copiedFiles(const CommandWords& words);

// Whether a word after the program is exactly `word`.
bool hasWord(const CommandWords& command, std::string_view word);
// NAME=value, with NAME a shell variable name.
bool isAssignment(std::string_view word);
// A reserved word that comes before a command's program without being it (if, then, !,
// { ...).
bool isPrefixWord(std::string_view word);
// The index of a command's program among its words: past reserved words and assignments;
// words.size() when it has none.
std::size_t programIndex(const std::vector<ShellWord>& words);
std::size_t programIndex(const CommandWords& words);

// The texts of a command's words, as the scan found them.
CommandWords wordTexts(const std::vector<ShellWord>& words);
// Where echo's words begin past its own options (-n, -e, -E and their groups), from i.
std::size_t pastEchoOptions(const CommandWords& w, std::size_t i);

// A command's text on one line: continuation lines joined, each line trimmed.
std::string oneLine(std::string_view text);

// ---- paths from the shell's folder ----

// The variables a CI system names the repository's top folder by (CI_PROJECT_DIR,
// GITHUB_WORKSPACE, ...): `cd` to one goes to the top.
std::span<const std::string_view> checkoutFolderVariables();
// The folder a path names when it begins with a checkout variable: the rest of it, from
// the top ("$GITHUB_WORKSPACE/web" gives "web").
std::optional<std::string> fromCheckoutFolder(std::string_view path);
// The home folder written as "~": $HOME and ${HOME} at the start of a path.
std::string homeAsTilde(std::string_view path);

// A path as it lies from the folder (CommandPlace::folder): one that is absolute, in the
// home folder or begins with a variable stays as it is; a relative one is joined to the
// folder and cleaned ("~/.config" and "gh" give "~/.config/gh"; "" and "x" give "x").
std::string inFolder(std::string_view folder, std::string_view path);

// Whether a path from the folder names a program in the bin folder of an environment
// inside the repository (.venv/bin/pip, venv/bin/activate, $PWD/.venv/bin/python).
bool inOwnEnvironment(std::string_view folder, std::string_view path);

// The place outside the repository a word names as a path from the folder, written one way
// ("~/x" for $HOME/x and ${HOME}/x, absolute paths cleaned), so that two words naming one
// file are known as one; "" for a path inside the repository or one a variable names.
std::string outsidePathKey(std::string_view folder, std::string_view word);

}  // namespace brisko::migrate
