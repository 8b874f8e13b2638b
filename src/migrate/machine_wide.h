// Which commands of a converted script would change the developer's machine outside the
// repository. Steps written for a throw-away CI machine may install packages or rewrite
// the user's configuration; the script writer (shell_script.h) keeps such commands as
// no-ops followed by a comment that begins with kMachineWideMarker, so the shell around
// them stays valid.
#pragma once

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
// when its program is the row's and the row's test holds. A program may have several rows.
// Besides the rows: a download piped into a shell, and output redirected into the home
// folder, are machine-wide; a pipeline with a machine-wide member is machine-wide whole.
enum class MachineWideMatch {
  Always,             // sudo, su, doas
  Operation,          // the operands begin with one of `operations` (see startsWithOperation)
  PacmanOperation,    // an option word beginning with -S, -R or -U (pacman -Syu, -S pkg, -R pkg)
  GitConfigScope,     // git config with --global or --system, or -f/--file outside the repository
  ConfigSet,          // "config set" (npm also "set"), unless the location is the project
  GlobalOperation,    // one of `operations` with -g, --global or --location=global
  BundleConfig,       // bundle config set/unset (or the older "bundle config <name> <value>") without --local
  OperationWithFlag,  // one of `operations` with one of `flags` (pip install --user)
  CondaBase,          // one of `operations` into the base environment (no -n/-p names another)
  HomeOperand,        // an operand in the home folder (tee -a ~/.bashrc)
};
struct MachineWideRow {
  std::string_view program;
  MachineWideMatch match;
  std::span<const std::string_view> operations;
  std::span<const std::string_view> flags = {};
};
std::span<const MachineWideRow> machineWideRows();

// The machine-wide table as the walker asks it.
const CommandJudge& machineWideJudge();

// Whether one line of shell (continuation lines joined) runs a machine-wide command in
// any of its simple commands.
bool isMachineWide(std::string_view line);

// The warning for a step whose lines were commented out, naming where it is.
std::string machineWideWarning(std::string_view place, const std::vector<std::string>& lines);

}  // namespace brisko::migrate
