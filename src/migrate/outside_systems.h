// Commands that act on systems outside this machine: they publish, deploy, log in or
// change a remote system. A local run stands for a push to the current branch, and the
// product's own deploys triggered by a push do not run under `brisko run`; a converted
// step is not to be more eager than they are. Reading commands (kubectl get, docker
// build, terraform plan, a download with curl) are not listed, nor is a command given
// --dry-run, nor a request to this machine's own loopback address.
//
// How a converter uses it: the script writer (shell_script.h) takes each such command of a
// step that does other work out in place, as a no-op marked kOutsideMarker, so that the
// rest of the step runs and its own commands decide the check; outsideNoOpWarning of each
// is added to the warnings at the step's place. A step with nothing else left to run is
// written guarded, as a step that runs only under a condition is (PlannedCheck::guard set
// to outsideSystemGuard of the first command outsideSystemCommands finds in it, joined
// after any guard of its own), with outsideSystemWarning of each command found.
// Machine-wide lines already commented out are no-ops and are never named here.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "migrate/shell_walk.h"

namespace brisko::migrate {

// The comment after the no-op that stands for such a command in a step that runs more:
//   yarn test && : # brisko: outside: yarn coverage:upload
inline constexpr std::string_view kOutsideMarker = "# brisko: outside: ";

// A command matches when its program is the row's and the row's test holds; the words
// are read as the machine-wide table's are (wrappers, sh -c, eval, here-documents and
// pipes fed to a shell, variables the script sets). Options are read as the program reads
// them, wherever they stand (global options before the sub-command too): those of the
// row's `valued` take a value (the next word, or the rest of a short cluster: -XPOST),
// the others none; the remaining words are the operands the test reads.
enum class OutsideMatch {
  Operation,     // the operands begin with one of `operations` (see startsWithOperation)
  WithFlag,      // as Operation, and one of `flags` is given (docker buildx build --push)
  CopyToRemote,  // as Operation (any operands for a row without operations: scp, rsync), and
                 // one after the first of the rest names a remote location: a URL (s3://,
                 // rsync://) or host:path; a copy from there into the repository reads
  Bare,          // no operand at all: the program's own action (goreleaser --clean)
  Always,        // any use but one whose operands begin with one of `operations`, the
                 // program's commands that only read or work locally (codecov, vercel <path>)
  HasOperand,    // an operand: the host it connects to (ssh host 'cmd', sftp host)
  WriteRequest,  // as CopyToRemote's operations, a request with a write method named by one
                 // of `methods` or, with none named, a body given by one of `flags`; not when
                 // every target is this machine (a loopback address: the job's own server),
                 // nor a GraphQL query that holds no mutation
  RunsTarget,    // the operand after one of `operations` (each operand, for a row without
                 // operations: make) names a target whose name suggests it reaches an
                 // outside system (isOutsideTargetName)
  NamedScript,   // the first operand names such a target, unless it is one of `operations`,
                 // the program's own commands of that name (pnpm deploy)
  AnyOperand,    // an operand anywhere matches one of `operations` as a glob, whole or after
                 // its last ":" (build tools' goals and tasks: mvn clean deploy, gradle
                 // :lib:publish, sbt +publishSigned)
  PushesTo,      // as Operation, and its last operand begins with one of `flags` (skopeo copy
                 // x docker://registry/y)
  AnyRemote,     // as Operation, and an operand after the operation names a remote location
                 // (rclone delete remote:path)
  OptionGiven,   // one of `flags` is given, whatever the operands (curl -K file: what it
                 // sends is in the file)
  RemoteHost,    // the program works on another host: one of `flags` (docker -H), or one of
                 // `hostVariables` given to the command or set by the script or the step
                 // (DOCKER_HOST), names a host other than this machine (ssh://, tcp://; a
                 // unix socket or a loopback address is this machine)
};

struct OutsideSystemRow {
  std::string_view program;
  OutsideMatch match;
  std::span<const std::string_view> operations;
  std::string_view why;                           // "publishes a package", ...
  std::span<const std::string_view> valued = {};  // the program's options that take a separate value;
                                                  // "--expand-*" stands for any that begins so
  std::span<const std::string_view> flags = {};   // WithFlag: the flag; WriteRequest: the body options
  // Options that keep the command from acting (goreleaser --snapshot); "--skip=publish"
  // stands for --skip with publish in its comma-separated value.
  std::span<const std::string_view> unless = {};
  std::span<const std::string_view> methods = {};  // WriteRequest: the options that name the method
  // Operands skipped before the operation: gcloud's release tracks (alpha, beta).
  std::span<const std::string_view> tracks = {};
  std::span<const std::string_view> hostVariables = {};  // RemoteHost: DOCKER_HOST
};
std::span<const OutsideSystemRow> outsideSystemRows();

// A package that a fetching runner (npx, pnpm dlx) runs under another program's name: its
// rows are the program's.
struct PackageProgram {
  std::string_view package;  // netlify-cli
  std::string_view program;  // netlify
};
std::span<const PackageProgram> outsidePackagePrograms();

// The first row that holds the command (its words from the program on, looked through
// nothing), where it runs (the variables it is given and the script sets, for
// RemoteHost), or null. A command given --dry-run, or only asking its version or help, is
// held by none.
const OutsideSystemRow* outsideSystemRow(const CommandWords& command, const CommandPlace& place = {});

// Whether a make target or package script of that name is taken to reach an outside
// system: deploy, publish, release or upload, alone or followed by ':', '-', '_' or '.'
// and more (deploy:prod, release-docker).
bool isOutsideTargetName(std::string_view name);

struct OutsideCommand {
  std::string command;  // as written in the script, on one line
  std::string why;      // from its row
};

// The commands of a shell script that reach an outside system, in the script's order;
// known is what the step's variables set, files the repository's (judgedCommands).
std::vector<OutsideCommand> outsideSystemCommands(std::string_view script, const Assignments& known = {},
                                                  const RepositoryFiles* files = nullptr, FollowCache* cache = nullptr);

// The table as the walker asks it (shell_walk.h), targets and scripts followed.
const CommandJudge& outsideSystemJudge();

// The condition a guarded step is written under: the command and why.
std::string outsideSystemGuard(const OutsideCommand& found);

// The warning for a step written guarded because of the command; place names it
// ("Step 'deploy-2'", "Job 'release'").
std::string outsideSystemWarning(std::string_view place, const OutsideCommand& found);

// The warning for a command taken out of a step that runs more, as a no-op in its place.
std::string outsideNoOpWarning(std::string_view place, const OutsideCommand& found);

// The same for a fallback after "||", whose stand-in keeps the failure before it.
std::string outsideFallbackWarning(std::string_view place, const OutsideCommand& found);

// The same for the condition of a while or until loop, which ends at once here.
std::string outsideWaitWarning(std::string_view place, const OutsideCommand& found);

}  // namespace brisko::migrate
