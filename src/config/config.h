// The pipeline file brisko.yml: its in-memory model, the reader and the writer.
//
// Reading is lenient about keys (unknown ones are ignored) and strict about everything
// else: repeated keys, values of the wrong kind and bad trigger expressions fail the load.
// The writer produces text that reads back to an equal model.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/yaml.h"

namespace brisko::config {

// One entry of a `checks` list. A check given as plain text has only a name and runs it.
struct Check {
  std::string Name, Run, Docker;
  int64_t Limit = 0;  // "line-limit"
  std::string OnFail;
  int64_t Retry = 0;
  std::string If;
  // A failure is shown and logged but does not fail its stage ("allow_failure"): what an
  // imported pipeline writes for a step its source lets fail.
  bool AllowFailure = false;

  bool operator==(const Check&) const = default;
};

struct Stage {
  std::string Name, Dir;
  std::vector<Check> Checks;
  std::vector<std::string> DependsOn, OnlyOn;
  bool Parallel = false;
  std::map<std::string, std::string> Env;
  bool OnSuccess = false;
  std::vector<std::string> OnFailure;
  int64_t Retry = 0;
  std::string RetryUntil, Timeout;
  bool Approve = false;
  // Checks the file holds commented out under the guard marker (comments.h): steps an
  // imported pipeline's source runs only under a condition. Counted while loading, never
  // written; a stage with none to run says how many it holds.
  std::size_t Guarded = 0;

  bool operator==(const Stage&) const = default;
};

struct VerifyConfig {
  std::string URL, Expect;
  int64_t Retries = 0;
  std::string Interval;

  // The pause between attempts: `interval` when it parses and is above zero, else 5 s.
  std::chrono::nanoseconds IntervalDuration() const;
  // The number of attempts: `retries` when above zero, else 1.
  int64_t RetryCount() const;

  bool operator==(const VerifyConfig&) const = default;
};

struct DeployTarget {
  std::string Name, Trigger;
  std::vector<std::string> Triggers;
  std::string Runner, Run, Path;
  std::vector<std::string> OnlyOn, DependsOn;
  std::map<std::string, std::string> Env;
  bool Approve = false;
  std::string Timeout;
  std::optional<VerifyConfig> Verify;

  bool operator==(const DeployTarget&) const = default;
};

struct NotifyConfig {
  std::string Slack, Discord, Email, Telegram, Webhook;

  bool operator==(const NotifyConfig&) const = default;
};

struct ArtifactSpec {
  std::string Name, Path, Retention, PublishEvent;
  std::optional<bool> PinToSHA;  // absent and false are told apart

  bool operator==(const ArtifactSpec&) const = default;
};

// The plain event word ("push", "pull_request", ...), "cron" or "upstream".
using EventType = std::string;

// One parsed trigger expression of `on`.
struct Event {
  std::string Raw;  // the expression, trimmed
  EventType Type;
  std::string Schedule;                      // cron only
  std::string UpstreamProject, UpstreamName;  // upstream only

  bool operator==(const Event&) const = default;
};

// Where a pipeline's commands run ("workspace"): in the developer's working tree (the
// default, also written "in-place"), or in a private clone of it made for each run, as a
// pipeline converted from another CI system asks, since its source runs every job in a
// fresh checkout and its lines may rewrite or remove the tree they run in.
inline constexpr std::string_view kWorkspaceInPlace = "in-place";
inline constexpr std::string_view kWorkspaceClone = "clone";

struct Pipeline {
  std::vector<std::string> On;
  std::vector<Event> Events;  // parsed from On while loading; never written
  std::string Workspace;      // "", kWorkspaceInPlace or kWorkspaceClone
  std::vector<Stage> Stages;
  std::vector<Check> Checks;  // top-level checks, for a file without stages
  std::vector<DeployTarget> Deploys;
  std::vector<ArtifactSpec> Artifacts;
  std::optional<NotifyConfig> Notify;
  // What loading noticed that the file's author should hear of but that does not stop the
  // load (a second document, a time-out that is no duration), each "line N: ...", in line
  // order. Never written; whoever loads the file for a command shows them.
  std::vector<std::string> Warnings;

  // True when there is at least one stage; top-level checks do not count.
  bool HasStages() const;
  // True when the pipeline runs in a private clone of the working tree.
  bool RunsInClone() const { return Workspace == kWorkspaceClone; }
  // True when some stage, or the top level, holds at least one check: a pipeline without
  // any has nothing to run, however many stages it names.
  bool HasChecks() const;

  bool operator==(const Pipeline&) const = default;
};

// Files above this size are refused before they are read: a pipeline file is a few KiB.
inline constexpr std::size_t kMaxFileSize = std::size_t{10} << 20;

// Reads and decodes the pipeline file (see Parse). A read error (kErrNotExist for a missing file) and a
// decoding error are returned unchanged; callers add their own context.
Result<Pipeline> Load(const std::string& path);
// The same decoding on text, which also counts each stage's guarded checks (Stage::Guarded).
// An empty text (or only comments) is an empty model. Besides the general rules, a check or
// deploy target with nothing to run and an env key that is no variable name fail the load;
// a later document that holds anything and a time-out that is no duration are Warnings.

Result<Pipeline> Parse(std::string_view text);
// What Load gives for a file holding text: text over kMaxFileSize is refused ("pipeline text
// too large (over 10 MiB)"), the rest is Parse. Whatever writes a pipeline file checks its
// text with this first, so every file written loads.
Result<Pipeline> ParseFileText(std::string_view text);

// Whether a text proposed as a whole new brisko.yml (an AI reply) may replace the file: it
// loads and holds a pipeline. Prose, an empty answer or one over the reader's limit would
// replace a working file with one that cannot run.
Status CheckProposedPipeline(std::string_view text);

// Decoding of single records from an already parsed node, with the reader's rules.
Result<Pipeline> DecodePipeline(const yaml::Node& node);
Result<Check> DecodeCheck(const yaml::Node& node);
Result<DeployTarget> DecodeDeployTarget(const yaml::Node& node);

// Parses trigger expressions: "push", "cron(0 3 * * *)", "upstream(api, build)".
// The error is the first bad expression's.
Result<std::vector<Event>> ParseEvents(const std::vector<std::string>& exprs);

// The duration when the text parses and is above zero; nothing otherwise.
std::optional<std::chrono::nanoseconds> PositiveDuration(std::string_view text);
// The time-out of a stage or deploy target that sets none, or one that is no duration.
inline constexpr std::chrono::minutes kDefaultTimeout{5};
// The duration when the text parses and is above zero; kDefaultTimeout otherwise.
std::chrono::nanoseconds ParseTimeout(std::string_view text);

// True when onlyOn is empty, holds the branch exactly, or holds "*". No other patterns.
bool ShouldRunStage(const std::vector<std::string>& onlyOn, std::string_view branch);

// The last line a converted step prints where the run's branch is not one its source runs
// it on: "brisko: step '<name>' runs only on ... (this run: <branch>) — skipped". The
// converters write it and the run counts such a check as not run.
inline constexpr std::string_view kBranchSkipStart = "brisko: step '";
inline constexpr std::string_view kBranchSkipRun = " (this run: ";
inline constexpr std::string_view kBranchSkipEnd = ") — skipped";

// The writer: keys in the format's order, empty values left out (except `on`, which is
// always written, and the keys that are always written), env keys sorted, checks always
// as mappings. Every text goes through the safe scalar writer, so the output loads back
// to an equal model.
yaml::Node ToNode(const Pipeline& p);
yaml::Node ToNode(const Stage& s);
yaml::Node ToNode(const Check& c);
yaml::Node ToNode(const DeployTarget& d);
std::string Marshal(const Pipeline& p);

}  // namespace brisko::config
