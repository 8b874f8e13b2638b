// The deploy target of a repository whose CI pipelines are declared in Terraform files:
// the pipelines the Terraform converter extracts are mapped to a deploy platform word,
// the strongest one wins, and init takes its deploy entry.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "detect/ciproviders.h"
#include "migrate/terraform.h"
#include "migrate/toolkit.h"

namespace brisko::importers {

struct tfPipelineHints {
  std::vector<config::DeployTarget> Deploys;  // none or one
  std::vector<migrate::EnvVarRef> EnvVars;             // repeats kept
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

}  // namespace brisko::importers
