// Deploy-target selection for init: the menu of common platforms when nothing was
// detected, the picker when several targets were, the rule that decides whether init may
// ask at all, and the deploy target derived from CI pipelines declared in Terraform files.
//
// Prompts go through PromptIO so tests can script the answers; terminalIO() is the real
// terminal (standard output, one line of standard input per answer).
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/flags.h"
#include "config/config.h"
#include "detect/ciproviders.h"
#include "detect/deploy.h"
#include "migrate/terraform.h"
#include "migrate/toolkit.h"

namespace brisko {

struct PromptIO {
  std::function<void(std::string_view)> write;
  // One answer line without its line end; "" when input ended or could not be read.
  std::function<std::string()> readLine;
};
PromptIO terminalIO();

// The arguments of the running command after its command word (init's own arguments).
Args commandArgs();

// True when init must not ask: "--force"/"-f", "--non-interactive"/"--yes"/"-y" among the
// arguments (exact words), BRISKO_NON_INTERACTIVE set to anything but "" and "0", or a
// standard input that is not a terminal.
bool isNonInteractive(const Args& initArgs);

using DeployChooser = std::function<std::vector<config::DeployTarget>(const std::vector<detect::DeployTarget>&)>;

// A pipeline deploy entry for a detected target: pushes to main or master run its command.
config::DeployTarget toDeployTarget(const detect::DeployTarget& target);
config::DeployTarget pushDeploy(std::string name, std::string run);

// None detected: the menu (unless non-interactive). One: taken as it is. Several: the
// picker over a default selection, or the default selection when non-interactive.
std::vector<config::DeployTarget> pickDeployTargets(const std::vector<detect::DeployTarget>& targets,
                                                    bool nonInteractive, const PromptIO& io);
// The same under init's interaction rules, on the terminal.
std::vector<config::DeployTarget> pickDeployTargets(const std::vector<detect::DeployTarget>& targets);

// The menu of common platforms: no target, or one target named "deploy".
std::vector<config::DeployTarget> askDeployTarget(bool nonInteractive, const PromptIO& io);
// Shows the picker, offers one round of toggles, returns the flagged targets in order.
std::vector<config::DeployTarget> interactivePicker(const std::vector<detect::DeployTarget>& targets,
                                                    std::vector<bool> flags, const PromptIO& io);
std::string renderPicker(const std::vector<detect::DeployTarget>& targets, const std::vector<bool>& flags);
// Every target flagged except the platforms that are rarely the real deploy (make, docker,
// script, docker-compose); the first one when that leaves none.
std::vector<bool> defaultPickerFlags(const std::vector<detect::DeployTarget>& targets);

// --- tables ---

struct deployOption {
  std::string_view Key, Label, Command;  // Command empty for the custom and skip rows
};
std::span<const deployOption> deployOptions();
std::span<const std::string_view> notPreselectedPlatforms();

// --- Terraform-declared pipelines ---

struct tfPipelineHints {
  std::vector<config::DeployTarget> Deploys;  // none or one
  std::vector<migrate::EnvVarRef> EnvVars;    // repeats kept
  std::string Project;                        // name of the first pipeline that has one
  std::string Platform;                       // chosen deploy platform word, or ""
  int Stages = 0;                             // stages of all pipelines together

  bool operator==(const tfPipelineHints&) const = default;
};

using TerraformConverter = std::function<migrate::TerraformPipelineResult(const std::string& dir)>;

// Hints from the CI pipelines declared in the repository's Terraform files; nullopt when
// the migration-source scan found none.
std::optional<tfPipelineHints> consumeTerraformPipelines(const std::string& root);
std::optional<tfPipelineHints> consumeTerraformPipelines(const std::string& root, const TerraformConverter& convert);
// The folders of the Terraform sources, each once, sorted.
std::vector<std::string> tfPipelineDirs(const std::string& root, const std::vector<detect::CIProvider>& sources);
// "aws-codebuild", "aws-s3", "aws-ecs", "aws-codedeploy" or "".
std::string mapTFPipelineToDeploy(const migrate::ExtractedPipeline& pipeline);
// Rank of a deploy platform word; higher wins, "" and unknown words rank 0.
int tfDeployRank(std::string_view platform);
std::vector<config::DeployTarget> buildTFDeploy(const std::string& platform, const std::string& project);
void printTFPipelineBanner(const std::optional<tfPipelineHints>& hints,
                           const std::function<void(std::string_view)>& write);
void printTFPipelineBanner(const std::optional<tfPipelineHints>& hints);

}  // namespace brisko
