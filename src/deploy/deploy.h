// Deploys through a cloud platform's own command-line tool: a fixed table of named
// targets, each turning a variable table into one or more tool runs in the project
// folder, and a staging variant for the Cloudflare targets. Nothing here prints or asks.
#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"

namespace brisko::deploy {

// A key of the target table ("aws-ecs", "kubernetes", ...).
using Target = std::string;
// A deploy stage; the staged deploy produces only "staging".
using Stage = std::string;
// Variables by name: a target's settings and, unless empty, the tools' whole environment.
using Vars = std::map<std::string, std::string>;

struct Result {
  deploy::Target Target;  // the runner's key; for a key not in the table, the text asked for
  bool Success = false;  // the tool started and exited with status 0; false when nothing ran
  // The tool's standard output and standard error in the order written, trimmed (at most
  // the last kOutputTail bytes); when nothing ran or the tool could not start, why.
  std::string Output;
  // Where the deployed application is live: the address the tool printed (see
  // extractDeployURL), filled only on success; "" when it printed none.
  std::string URL;
};

struct StageResult {
  deploy::Stage Stage = "staging";
  Result Deploy;
  std::string PreviewURL;  // "" when none was found
  bool Promoted = false;   // no operation promotes a staged deploy yet
};

// How much of a tool's output a result keeps: enough for the failure lines and the
// address, bounded however much a tool prints.
inline constexpr size_t kOutputTail = size_t{1} << 20;

// The runner signature shared by every target: (context, project folder, variables).
using deployFunc = Result (*)(const ContextPtr& ctx, const std::string& dir, const Vars& vars);

struct TargetRow {
  std::string_view key;
  deployFunc runner;
  // The settings whose value begins one of the tool's arguments (a positional word or an
  // option's value): a value starting with "-" would be read as an option, so it is refused.
  std::span<const std::string_view> arguments;
  // The settings that hold the platform's credentials: masked in every result.
  std::span<const std::string_view> credentials;
};
// The target table (deploy_table.cpp), in a fixed order.
std::span<const TargetRow> targets();
// The row of key (exact, case-sensitive), or nullptr.
const TargetRow* findRow(std::string_view key);
// The runner of key, or nullptr.
deployFunc findTarget(std::string_view key);

// What a refusal names for a setting whose value did not come from the user's settings
// ("CF_PROJECT" -> "folder name" when a quickstart filled it in); other settings are named
// as they are.
using Origins = std::map<std::string, std::string>;

// Why the row's settings cannot be handed to its tool: a value of row.arguments that
// starts with "-"; "" when none does.
std::string optionLikeSetting(const TargetRow& row, const Vars& vars, const Origins& origins = {});

// Registers for masking (base/mask.h) the values in vars of the credential settings of
// every target's row, since a run's deploy command may call any platform's tool, and of
// every variable whose name looks secret (mask::isLikelySecret: GITHUB_TOKEN, NPM_TOKEN,
// DOCKER_PASSWORD, ...).
void maskCredentials(const Vars& vars);

// Runs the target's runner; a key not in the table gives "unknown target: <key>", and a
// setting refused by optionLikeSetting that refusal, without running anything. What
// maskCredentials registers for vars is masked in the result, as the tool prints it.
Result Deploy(const ContextPtr& ctx, std::string_view target, const std::string& dir, const Vars& vars,
              const Origins& origins = {});

// The staging variant: Cloudflare Pages deploys the "preview" branch and reports its
// address, Cloudflare Workers deploys its "staging" environment, every other target
// deploys plainly. The error "staging deploy failed: <output>" accompanies a failed run.
std::pair<StageResult, Status> StagedDeploy(const ContextPtr& ctx, const std::string& dir, const Vars& vars,
                                            std::string_view target, const Origins& origins = {});

// Runs one tool: argv as given (no shell), looked up on this process's PATH, in dir
// (empty: the current folder), stopped when ctx ends; what it leaves running ends with
// it. The child's environment is exactly vars, or this process's environment when vars
// is empty. The output is masked as it arrives, then cut to its tail. Target is left empty.
Result run(const ContextPtr& ctx, const std::string& dir, const Vars& vars, const std::string& program,
           const std::vector<std::string>& args);

// The environment of every Terraform step: TF_VAR_* and TF_WORKSPACE of this process,
// overlaid by vars.
Vars tfEnv(const Vars& vars);

// The first line of a Pages deploy's output that starts with "https://" and is longer
// than 8 bytes; "" when none is.
std::string previewURL(std::string_view output);

// This process's environment as a variable table (a name seen twice keeps the later value).
Vars collectEnv();

}  // namespace brisko::deploy
