// Commands that act on systems outside this machine: they publish, deploy, log in or
// change a remote system. A local run stands for a push to the current branch, and the
// product's own deploys triggered by a push do not run under `brisko run`; a converted
// step is not to be more eager than they are. Reading commands (kubectl get, docker
// build, terraform plan) are not listed, nor is a command given --dry-run.
//
// How a converter uses it: after convertScript, it asks outsideSystemCommands of the
// step's script. When that names commands, the step is written guarded, as a step that
// runs only under a condition is (PlannedCheck::guard set to outsideSystemGuard of the
// first command found, joined after any guard of its own), never as a no-op line in
// the script, and outsideSystemWarning of each command found is added to the warnings at
// the step's place. Machine-wide lines already commented out are no-ops and are never
// named here.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisko::migrate {

// A command matches when its program is the row's and the row's test holds; the words
// are read as the machine-wide table's are (wrappers, sh -c, eval, here-documents and
// pipes fed to a shell, variables the script sets).
enum class OutsideMatch {
  Operation,      // the operands begin with one of `operations` (see startsWithOperation)
  WithFlag,       // as Operation, and one of `flags` is given (docker buildx build --push)
  CopyToRemote,   // as Operation, and the last operand is a remote location (s3://, gs://)
  Bare,           // no operand at all: the program's own action (vercel, vercel --prod)
};

struct OutsideSystemRow {
  std::string_view program;
  OutsideMatch match;
  std::span<const std::string_view> operations;
  std::string_view why;                              // "publishes a package", ...
  std::span<const std::string_view> valued = {};     // the program's options that take a separate value
  std::span<const std::string_view> flags = {};
};
std::span<const OutsideSystemRow> outsideSystemRows();

struct OutsideCommand {
  std::string command;  // as written in the script, on one line
  std::string why;      // from its row
};

// The commands of a shell script that reach an outside system, in the script's order.
std::vector<OutsideCommand> outsideSystemCommands(std::string_view script);

// The condition a guarded step is written under: the command and why.
std::string outsideSystemGuard(const OutsideCommand& found);

// The warning for a step written guarded because of the command; place names it
// ("Step 'deploy-2'", "Job 'release'").
std::string outsideSystemWarning(std::string_view place, const OutsideCommand& found);

}  // namespace brisko::migrate
