// What the steps of a run share: the run's options, one command line through the shell,
// secret references in an environment table, and the approval question.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/context_fwd.h"
#include "base/file_lock.h"
#include "base/process.h"
#include "pipeline/run_clone.h"

namespace brisko::pipeline {

// How the commands of one run behave, as the run command's flags ask. The options travel
// with the calls, so nothing of one run is process-wide state.
struct RunOptions {
  bool withDeploy = false;  // --with-deploy: push and manual deploy targets deploy too
  bool verbose = false;     // --verbose: every command's output is streamed to standard error
  // When the commands run in a clone of the repository (WorkClone): the clone's top
  // folder, which their output names as the repository's own relative paths, and the
  // environment they get there (WorkClone::env).
  std::string cloneTop = {};
  RunEnv env = {};
};

using EnvTable = std::map<std::string, std::string>;

// The checks of a run's stages that did not run, by why. What the user left out is no
// part of it: stages outside --stage, a stage whose approval was refused (asked and
// answered no), and handler stages (on_failure, on_success) that the run had no call for.
struct ChecksNotRun {
  std::size_t guarded = 0;      // written guarded in brisko.yml (config::Stage::Guarded)
  std::size_t condition = 0;    // their `if` did not hold (the engine's skipped checks)
  std::size_t onlyOn = 0;       // their stage's only_on leaves out the run's branch
  std::size_t otherBranch = 0;  // a converted step run only on other branches skipped itself
  std::size_t notApproved = 0;  // their stage needs approval and there was nobody to ask
  std::size_t total() const { return guarded + condition + onlyOn + otherBranch + notApproved; }
};

// How much of a command's output runShellCmd keeps in memory: enough for the tail lines
// and fix hints of a report, bounded however much a command prints.
inline constexpr size_t kShellOutputTail = size_t{1} << 20;

struct ShellResult {
  bool passed = false;
  // Standard output and standard error in arrival order, secret values masked, at most
  // the last kShellOutputTail bytes. When the command could not be started, the reason
  // is appended.
  std::string output;
};

// Receives the whole masked output of a command, piece by piece as it arrives.
using OutputSink = std::function<void(std::string_view)>;

// Runs `sh -c command` in dir under ctx (its whole process group is killed when ctx
// ends), with empty standard input and the process environment changed by opts.env, plus
// CI=true plus env (env wins). The output is masked as it arrives and goes to onOutput when given; with
// opts.verbose it is also streamed to standard error; paths in opts.cloneTop read as the
// repository's own (ClonePathRewriter) in all three. An empty command passes without
// starting anything. A command of more than one line (two lines or more that are not
// blank) stops at its first failing line, as `sh -e` runs it; a one-line command keeps the
// status of its last command. A command that is one program (shell::soleProgram) has sh become
// that program (`exec`) rather than wait for it. A command longer than one argument may be
// (proc::kMaxArgumentLength) is read by sh from a file without a name, which nothing can
// leave behind. What the command leaves running ends when it does
// (proc::Options::endOrphans). A command of a run whose folders are no longer its own
// (RunEnv::applyTo) is not started: it fails, its output saying why.
ShellResult runShellCmd(const ContextPtr& ctx, const std::string& dir, const std::string& command,
                        const EnvTable& env, const RunOptions& opts, const OutputSink& onOutput = {});

// A command that is one program fed a script as a quoted here-document on descriptor 3
// (`bash -e -c '. /dev/fd/3' 3<<'BRISKO_SCRIPT'`, the script, the delimiter line, and
// nothing after): the program's line without the redirection, and the script. nullopt
// for any other command, or when the line is more than a simple command (an operator,
// a substitution, a redirection or double quotes outside single quotes).
struct HereDocumentCommand {
  std::string_view program;
  std::string_view script;
};
std::optional<HereDocumentCommand> splitHereDocumentCommand(std::string_view command);

// Resolves "vault://" (when VAULT_ADDR is set) and "keychain://" values of env. On
// failure prints one red line saying why and returns nullopt. An empty table is returned
// as it is without touching Vault or the keychain.
std::optional<EnvTable> resolveVaultEnv(const ContextPtr& ctx, const EnvTable& env);

// The name under which every check of a run finds the run's private folder.
inline constexpr std::string_view kRunScratchVariable = "BRISKO_RUN_TMP";

// A private (0700) folder for what the checks of one run hand to each other, such as the
// step files of an imported pipeline, named to every process the run starts as
// BRISKO_RUN_TMP and removed with everything in it when the run ends. When it cannot be
// made the variable is left unset and the run goes on: only checks that use it fail. The
// run holds a lock in it for as long as it lives and keeps there the record of what its
// checks start (proc::recordInto). A run killed outright can neither remove its folder
// nor end what it started: the next run does both for every folder whose lock nobody
// holds. The lock, not a pid, tells a live run, since a run in another PID namespace may
// share the temporary folder. For the run's life, the programs its checks start are
// looked up on PATH once (proc::LookupScope), and SIGINT, SIGTERM and SIGHUP are caught
// (proc::InterruptScope): one between two checks ends the run as one during a check does,
// the folder removed before the process ends by the signal. The removal never enters a
// mount a check left in the folder (a bind mount of /dev, /proc or a cache of an image
// build that failed before it unmounted): the mount stays whole and the folder with it, and
// the run warns, naming the mount; it warns too of whatever else it could not remove. Later
// runs try again, with the same warning while the folder stays. A mount over a run's
// folder itself belongs to no run: later runs warn of it and neither make a lock file
// there nor end what a record there lists.
class RunScratch {
 public:
  RunScratch();
  ~RunScratch();
  RunScratch(const RunScratch&) = delete;
  RunScratch& operator=(const RunScratch&) = delete;

  // The folder; "" when it could not be made.
  const std::string& dir() const { return dir_; }

 private:
  proc::InterruptScope interrupts_;  // first made, last gone
  proc::LookupScope lookups_;
  std::string dir_;
  std::optional<fs::FileLock> lock_;
};

// The clone of the working tree at dir that a pipeline running in one ("workspace: clone")
// gets, made in the run's private folder: whatever ends the run, the folder goes and the
// clone with it (a run killed outright leaves it to the next run's clean-up, as the rest
// of its folder). Errors read "workspace: clone: <why>".
Result<WorkClone> makeRunClone(const std::string& dir, const RunScratch& scratch);

// The name under which every check of a run finds the branch the run stands for, the one
// only_on is matched against (an imported step its source runs on some branches only
// tests it).
inline constexpr std::string_view kRunBranchVariable = "BRISKO_RUN_BRANCH";

// Names the run's branch to every process the run starts, as BRISKO_RUN_BRANCH, for as
// long as it lives.
class RunBranch {
 public:
  explicit RunBranch(const std::string& branch);
  ~RunBranch();
  RunBranch(const RunBranch&) = delete;
  RunBranch& operator=(const RunBranch&) = delete;
};

// The answer to an approval question. Unasked: no BRISKO_APPROVE decided and there is no
// terminal to ask on, so nobody said no; the thing waiting for approval does not go ahead.
enum class Approval { Approved, Denied, Unasked };

// Asks whether the kind ("deploy", "stage") named name may go ahead: BRISKO_APPROVE
// decides when set to a yes or no word; without a terminal on standard input it warns,
// naming BRISKO_APPROVE, and the answer is Unasked; otherwise it writes prompt (by default
// the deploy's "<Kind> "<name>" requires approval. Continue? [y/N]: ") and reads one line:
// "y" or "yes" in any case approves, anything else denies.
Approval askApproval(std::string_view kind, std::string_view name, std::string_view prompt = {});

// askApproval with the deploy's prompt: true only when approved.
bool confirmApproval(std::string_view kind, std::string_view name);

// The deadline of a stage that sets no `timeout`, on either runner: BRISKO_STAGE_TIMEOUT,
// else 5 minutes.
std::chrono::nanoseconds defaultStageTimeout();

}  // namespace brisko::pipeline
