// `brisko init`: detects the repository's projects, imports an existing CI or build file
// or generates stages, lets the user narrow projects and pick deploy targets, may ask an
// AI provider for a better pipeline, writes brisko.yml and registers the project.
//
// Questions go through cli::PromptIO so tests can script the answers; whether init may ask at
// all is generate::isNonInteractive's rule.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"
#include "base/flags.h"
#include "cli/cli.h"
#include "cli/prompt.h"
#include "generate/deploy_pick.h"
#include "importers/import_source.h"
#include "config/config.h"
#include "detect/deploy.h"
#include "detect/detect.h"

namespace brisko {

const std::vector<flagSpec>& initFlagSpecs();
void printInitHelp();

// The whole command in the folder dir, asking through io when the rules allow it.
Status runInit(const ContextPtr& ctx, const Args& args, const std::string& dir, const cli::PromptIO& io);

// True when init must stop: brisko.yml exists and neither "--force" nor "-f" was given
// (the reason is printed). With --force the old file is kept in .brisko.yml.bak first
// (fs::backupFile, so no earlier backup is lost); when that fails, the error, and init
// writes nothing.
Result<bool> guardExistingBriskoYml(const std::string& dir, const Args& args);

// --- project picker ---

// The projects to include: all of them with fewer than two or when init may not ask;
// otherwise the user's choice, starting from everything that is not generated output.
std::vector<detect::Project> pickProjectsInteractive(const std::vector<detect::Project>& projects, bool nonInteractive,
                                                     const cli::PromptIO& io);
// Toggles until an empty answer (or the end of input).
void runProjectPickerLoop(const std::vector<detect::Project>& projects, std::vector<bool>& included,
                          const cli::PromptIO& io);
void printProjectChoices(const std::vector<detect::Project>& projects, const std::vector<bool>& included,
                         const cli::PromptIO& io);
// "a"/"all" includes every project, "n"/"none" none (any case); false for other input.
bool applyBulkChoice(std::string_view input, std::vector<bool>& included);
// The included projects in order; all of them, with a warning, when none is.
std::vector<detect::Project> collectIncludedProjects(const std::vector<detect::Project>& projects,
                                                     const std::vector<bool>& included);
// A project folder that holds build output or vendored code rather than sources.
bool looksGenerated(std::string_view dir);

// --- detection report ---

void printDetectedProjects(const std::string& dir, const std::vector<detect::Project>& projects);
void printDeployTargets(const std::vector<detect::DeployTarget>& targets);
// Warns when nothing was detected and the repository's evidence names no clear target.
void resolveDeployTarget(const std::string& dir, const std::vector<detect::DeployTarget>& targets);

// --- AI step ---

using AIOptimizer = std::function<config::Pipeline(const ContextPtr&, cli::Spinner&,
                                                   const std::vector<detect::Project>&, const config::Pipeline&)>;
// The pipeline of the AI step `optimize` (init passes tryAIOptimize) with the current
// deploy targets kept when there are any.
config::Pipeline aiOptimizePreservingDeploys(const ContextPtr& ctx, cli::Spinner& spinner,
                                             const std::vector<detect::Project>& projects,
                                             const config::Pipeline& current, const AIOptimizer& optimize);
// The provider's pipeline when it is better by aiPipeBetter; the current one otherwise,
// in particular when no provider is configured or its request failed.
config::Pipeline tryAIOptimize(const ContextPtr& ctx, cli::Spinner& spinner,
                               const std::vector<detect::Project>& projects, const config::Pipeline& current);
bool aiPipeBetter(const config::Pipeline& candidate, const config::Pipeline& current);
// More than one distinct stage folder other than "" and ".".
bool isMonorepoPipe(const config::Pipeline& p);

// --- closing output ---

void finishInit(const config::Pipeline& p, const std::vector<detect::Project>& projects, const Args& args);
void printPipelineSummary(const config::Pipeline& p);
void printDeploySummary(const config::Pipeline& p);
void printInitAuthGuide();

}  // namespace brisko
