// Converter toolkit: what every converter of a foreign CI or build file shares.
//
// Converters are pure functions: text (or a folder) in, a result record out. They never
// fail and never print; whatever they cannot carry over becomes a warning sentence, and a
// text that does not decode gives one warning and an empty pipeline text.
//
// This header holds the records every result uses (EnvVarRef, DeployHint), the variable
// and secret finders, the secret-likeness test, the name sanitiser, the scalar quoting and
// the deploy-hint inference. The pipeline-text writer lives in pipeline_text.h and the
// YAML value helpers in node_text.h.
#pragma once

#include "base/strings.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brisko::migrate {

// A variable or secret that a converted pipeline needs before it can run.
struct EnvVarRef {
  std::string Name;        // as the converted commands use it
  std::string Source;      // "script-ref", "github-secret", "gitlab-ci-var", ...
  std::string UsedIn;      // stage, job or action; empty when pipeline-wide
  bool IsSecret = false;   // to be stored as a secret
  std::string Suggestion;  // a ready-to-run line telling the user how to provide it

  bool operator==(const EnvVarRef&) const = default;
};

// A deploy command recognised in a stage's commands.
struct DeployHint {
  std::string Platform;  // platform key of the pattern table
  std::string Run;       // the command, trimmed, case kept
  std::string Stage;
  std::string Source;    // "<label>: <stage>"

  bool operator==(const DeployHint&) const = default;
};

// Hints are unique per (platform, stage).
struct hintKey {
  std::string platform;
  std::string stage;

  auto operator<=>(const hintKey&) const = default;
};

// The beginning of every converted pipeline text: triggers push and pull_request, the
// workspace line (the source runs every job in a fresh checkout, so the pipeline runs in a
// private clone of the working tree), then the stages key.
inline constexpr std::string_view kPipelineHeader =
    "\"on\":\n  - push\n  - pull_request\n\nworkspace: clone\n\nstages:\n";
// Its parts: the triggers, left out of texts that are only a stage list; the workspace
// line; the stages key.
inline constexpr std::string_view kTriggersHeader = "\"on\":\n  - push\n  - pull_request\n\n";
inline constexpr std::string_view kWorkspaceCloneHeader = "workspace: clone\n\n";
inline constexpr std::string_view kStagesKey = "stages:\n";

// Every $NAME / ${NAME} reference (upper-case names) in a command, each name once, built-in
// names left out. Source "script-ref".
std::vector<EnvVarRef> extractVarRefs(std::string_view command, std::string_view usedIn);

// Every ${{ secrets.NAME }} expression (upper-case names), each name once, in order of first
// appearance. Source "github-secret", always secret.
std::vector<EnvVarRef> extractSecretRefs(std::string_view text, std::string_view usedIn);

// Rewrites each ${{ secrets.NAME }} expression into the shell reference $NAME.
std::string rewriteSecretRefs(std::string_view text);

// The 14 variables a CI system or shell provides (CI, HOME, PATH, ...); exact comparison.
bool isBuiltinVar(std::string_view name);

// Lower-cased, with every blank and "/" turned into "-".
std::string sanitizeName(std::string_view name);

// The value as it is to stand after a YAML key: double-quoted when it holds a colon, number
// sign, line feed, "|", ">", "'" or '"', otherwise in the safe scalar writer's form (which
// leaves ordinary values unchanged). Always reads back as exactly the value.
std::string yamlScalar(std::string_view value);

// Deploy commands found in each stage's commands by the 33-row pattern table, one hint per
// (platform, stage), sorted by platform and then stage.
std::vector<DeployHint> InferDeployHintsFromScripts(const std::map<std::string, std::vector<std::string>>& stages,
                                                    std::string_view sourceLabel);

// ---- pieces shared by the converters ----

// "brisko secret set <name> <value>"
std::string secretSuggestion(std::string_view name);

using brisko::lower;
using brisko::trimSpace;

}  // namespace brisko::migrate
