// Running a repository's GitHub Actions workflow files on this machine through the
// outside `act` tool: finding the workflow files, finding act and its version, checking
// run options and turning them into act's command line, and one act run that copies its
// output to the caller's writers and, when asked, turns act's JSON log lines into step
// events. Nothing here prints; the `actions` command and the webhook agent server do.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "base/context_fwd.h"
#include "base/error.h"
#include "base/gotext.h"

namespace brisko::actions {

// Codes of the two fixed errors that callers test with Error::is.
inline constexpr std::string_view kErrActNotFound = "act-not-found";
inline constexpr std::string_view kErrNoWorkflows = "no-workflows";

// "act binary not found on PATH"
Error ErrActNotFound();
// "no .github/workflows/*.yml files found"
Error ErrNoWorkflows();

// One workflow file of a repository.
struct Workflow {
  std::string Path;     // the root joined with .github/workflows/<file>
  std::string RelPath;  // relative to the root: ".github/workflows/ci.yml"
  std::string Name;     // the file name without ".yml" / ".yaml"
};

// The workflow files directly in <root>/.github/workflows ending in .yml or .yaml (any
// case), sorted by RelPath. ErrNoWorkflows when the folder is missing, is no folder, or
// holds none; "repoRoot is required" for an empty root.
Result<std::vector<Workflow>> DetectWorkflows(const std::string& repoRoot);
bool HasWorkflows(const std::string& repoRoot);

// The act executable on PATH, or ErrActNotFound.
Result<std::string> ActBinary();

struct ActVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
};
// Runs "act --version" under ctx, bounded by BRISKO_ACT_VERSION_TIMEOUT (default 10s)
// so a hanging act cannot hold up `actions doctor`.
Result<ActVersion> Version(const ContextPtr& ctx);
// Reads "act version X.Y.Z" out of act's version output.
Result<ActVersion> parseVersion(std::string_view output);

// What to tell a user who has no act: six lines, shown only (never run).
std::string InstallHint();

using Table = std::map<std::string, std::string>;

// "A=1,B=2" pairs as typed on the command line: pieces between commas, trimmed, cut at
// the first `sep`; empty pieces and pieces without `sep` are skipped, a later key wins.
Table parseKV(std::string_view text, char sep);
// A file of KEY=VAL lines: trimmed, empty lines, "#" comments and lines without "=" skipped,
// a later key wins; no quoting. The read error is returned unchanged.
Result<Table> readKVFile(const std::string& path);

// The options of one act run; every field may stay empty.
struct RunOptions {
  std::string Workflows;  // workflow file or folder for act
  std::string WorkDir;    // act's working folder; empty = ours
  std::string EventName;  // the event act simulates; empty = act's default
  std::string EventPath;  // event payload file
  std::string Job;        // only this job id
  Table Matrix;           // matrix filter
  Table Secrets;          // handed over through a private file, never on the command line
  Table Env;              // runner environment, through a private file
  Table Inputs;           // workflow_dispatch inputs
  Table Platforms;        // runner label -> image, over the default table
  std::string ContainerArchitecture;  // empty = "linux/amd64"
  bool DryRun = false;
  bool Verbose = false;
  bool Bind = false;
  bool JSON = false;  // act logs one JSON object per line (needed for events)
  bool Reuse = false;
  Table LocalRepositories;  // action or reusable-workflow reference -> local path
  std::string GitHubToken;  // added to the secrets as GITHUB_TOKEN unless they hold one

  // The first problem with the options, or none.
  Status Validate() const;
};

// The files that carry secrets and environment variables to act. They are removed, in the
// order written, when this goes out of scope; removal errors are ignored.
class PrivateFiles {
 public:
  PrivateFiles() = default;
  PrivateFiles(PrivateFiles&& o) noexcept : paths_(std::move(o.paths_)) { o.paths_.clear(); }
  PrivateFiles& operator=(PrivateFiles&&) = delete;
  PrivateFiles(const PrivateFiles&) = delete;
  PrivateFiles& operator=(const PrivateFiles&) = delete;
  ~PrivateFiles() { removeAll(); }

  void add(std::string path) { paths_.push_back(std::move(path)); }
  const std::vector<std::string>& paths() const { return paths_; }
  void removeAll();

 private:
  std::vector<std::string> paths_;
};

// act's arguments (without the program) and the private files they name.
struct ActArgs {
  std::vector<std::string> args;
  PrivateFiles files;
};
// Builds act's argument list, writing the secret and environment files it needs. On an
// error nothing written is left behind.
Result<ActArgs> buildArgs(const RunOptions& opts);

// The secret/environment file format: "key=value\n" per entry in key order, a line feed
// inside a value written as backslash and "n".
std::string formatKVFile(const Table& entries);

// The kinds of step event.
using EventKind = std::string;
inline constexpr std::string_view KindStepStart = "step_start";
inline constexpr std::string_view KindStepSuccess = "step_success";
inline constexpr std::string_view KindStepFailure = "step_failure";
inline constexpr std::string_view KindStepSkipped = "step_skipped";
inline constexpr std::string_view KindJobComplete = "job_complete";
inline constexpr std::string_view KindLog = "log";

// One line of act's standard output, classified.
struct Event {
  EventKind Kind;
  gotext::TimePoint Time{};  // the default (zero) value when absent or unreadable
  std::string Job;
  std::string Step;
  std::string Message;
  std::string Level;
  std::string Stage;
  std::string Raw;  // the line as received

  bool operator==(const Event&) const = default;
};

// One line: act's JSON log object, or any other text as a "log" event.
Event classify(std::string_view line);
// The kind a step message stands for.
EventKind classifyMessage(std::string_view message);

// The next piece of a stream, or nothing at its end (or on a read failure).
using ChunkSource = std::function<std::optional<std::string>()>;

// The longest line ParseStream reads (without its line feed): act puts whole step
// outputs into one JSON line.
inline constexpr std::size_t kMaxLineSize = std::size_t{8} << 20;  // 8 MiB

// Reads the stream line by line on a thread of its own and sends one classified event
// per line on the returned channel (capacity 64, each send waiting for room). Lines end
// at "\n" (a "\r" before it is dropped; a last line without one counts). The channel is
// closed at the end of the stream, or at a line longer than kMaxLineSize, after which
// nothing more is read.
std::shared_ptr<Channel<Event>> ParseStream(ChunkSource source);

// Capacity of the event channels.
inline constexpr std::size_t kEventBuffer = 64;

// Receives output: act's standard output or error, unchanged.
using Writer = std::function<void(std::string_view)>;

struct RunResult {
  bool Success = false;  // exit code 0
  int ExitCode = 0;      // act's exit code, -1 when a signal ended it
  std::chrono::nanoseconds Duration{0};
  std::vector<std::string> Args;  // act's arguments as run, without the program
};

// One act run. Fill the writers (empty = discarded) and, for step events, Events: Run only
// sends on it and never closes it; keep receiving until Run returned. Each send waits for
// room, so a receiver that falls behind slows act down; once the context is done or the
// process was interrupted, events that find no room are dropped instead, so a stalled
// receiver cannot keep act alive or the run from ending.
struct Runner {
  Writer Stdout;
  Writer Stderr;
  std::shared_ptr<Channel<Event>> Events;
  // act's environment exactly; nothing = this process's whole environment.
  std::optional<std::vector<std::pair<std::string, std::string>>> Environment;

  // Checks the options ("invalid options: ..."), finds act (ErrActNotFound), writes the
  // private files and runs act in WorkDir with its environment (above). Returns
  // once act has ended and all its output was copied and all events sent. A nonzero exit
  // or a signal is a result, not an error. The private files are gone when it returns,
  // however it returns; an interrupt of this process (SIGINT, SIGTERM, SIGHUP) is passed
  // on to act's process group and shows in proc::interrupted() afterwards.
  Result<RunResult> Run(const ContextPtr& ctx, const RunOptions& opts) const;
};

}  // namespace brisko::actions
