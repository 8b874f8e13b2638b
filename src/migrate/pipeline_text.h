// The pipeline text the converters write, planned first as records and then rendered in
// the fixed line forms of the family (header, "  - name:", "    checks:", ...).
//
// Every value goes through the safe scalar writer when it is rendered, so any stage name,
// check name, command, branch, env key or value reads back exactly, while ordinary
// one-line values stay as they are. The plan is also what tests compare the loaded text
// with.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/comments.h"
#include "migrate/findings.h"

namespace brisko::migrate {

// How a command is written after "run:".
enum class RunStyle {
  // The safe scalar form; several lines as a "|" block when that reads back exactly.
  Plain,
  // Double-quoted when it holds one of # : & * ! | > ' " % @ ` or begins with "-", "?" or a
  // blank; several lines as a "|" block when that reads back exactly.
  GitLab,
  // yamlScalar: double-quoted when it holds : # line feed | > ' ", on one line.
  Quoted,
};

struct PlannedCheck {
  std::string name;
  std::optional<std::string> run;  // none: the check runs its name
  // When set, the entry is not a check but this comment (lines beginning with "#").
  std::optional<std::string> comment;
  RunStyle style = RunStyle::Plain;
  // When set, the source runs this step only when the condition (as written there) holds:
  // the check is written commented out under a kGuardMarker line, ready to be enabled by
  // removing the "# " of each line, and never runs as it stands.
  std::string guard;
  // The source lets this step fail: written "allow_failure: true", so a failure is shown
  // but leaves the stage passing.
  bool allowFailure = false;

  bool isComment() const { return comment.has_value() || !guard.empty(); }
};

// The line above a check written guarded (config/comments.h).
using config::kGuardMarker;

// Conditions that all must hold are written one after another, outermost first.
inline constexpr std::string_view kGuardSeparator = "; ";
// Both conditions, outer first; either may be empty.
std::string joinGuards(std::string_view outer, std::string_view inner);

// The warning for a step or job written commented out because its source runs it only
// when the condition holds; place names it ("Step 'release-2'", "Job 'publish'").
std::string guardWarning(std::string_view place, std::string_view condition);

struct PlannedStage {
  std::string name;
  std::string dir;
  std::vector<PlannedCheck> checks;
  std::vector<std::string> dependsOn;
  std::vector<std::pair<std::string, std::string>> env;  // unique keys, written in this order
  std::vector<std::string> onlyOn;
  bool continueOnError = false;
  bool parallel = false;
};

// Sets a variable, replacing an earlier value of the same name in place; no value removes
// the name. The value is a word or text (std::string), or what a converter keeps about one
// before it is written.
template <class Value>
void setEnv(std::vector<std::pair<std::string, Value>>& env, std::string name,
            std::optional<std::type_identity_t<Value>> value) {
  if (!value) {
    std::erase_if(env, [&](const auto& e) { return e.first == name; });
    return;
  }
  for (auto& [k, v] : env) {
    if (k == name) {
      v = std::move(*value);
      return;
    }
  }
  env.emplace_back(std::move(name), std::move(*value));
}

struct PipelinePlan {
  std::string preamble;  // comment lines before the header, each ending in a line feed
  std::vector<PlannedStage> stages;
  // Off for texts that are only a stage list ("stages:" with no trigger lines before it).
  bool triggers = true;
  // The text says that the pipeline runs in a private clone of the working tree
  // ("workspace: clone"), as the CI system it was converted from runs each job in a fresh
  // checkout. Off only for pipelines of brisko's own making.
  bool inClone = true;
};

// What a converter meant to write next to its result record, for callers that check the
// text against it.
template <class Result>
struct Planned {
  Result result;
  PipelinePlan plan;
};

// The header (triggers unless the plan has none, the workspace line when the plan runs in
// a clone, "stages:"), then every stage: name, dir, checks, depends_on, env, only_on,
// continue_on_error, parallel; optional keys only when they have content.
std::string renderPipeline(const PipelinePlan& plan);

// The text after "run:" (with its leading blank, and for blocks the following lines at
// the given indentation).
std::string renderRun(std::string_view command, RunStyle style, int indent);

// The "|" or "|-" block (from the indicator line on) that reads back as exactly the value,
// or nothing when no literal block can hold it.
std::optional<std::string> literalBlock(std::string_view value, int indent);

// Reading and putting back the comment lines among the checks (config/comments.h).
using config::CommentBlock;
using config::commentBlocks;
using config::withCommentBlocks;

// Brings stages after the stages they depend on (keeping the given order where it already
// holds), then drops each dependency that names no stage written before it, with a warning.
void orderByDependencies(std::vector<PlannedStage>& stages, const FindingSink& warnings);

}  // namespace brisko::migrate
