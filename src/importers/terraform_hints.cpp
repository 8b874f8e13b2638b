/*
 * Turns the Terraform-declared CI pipelines found by the migration scan into init hints.
 * tfPipelineDirs picks the folders of "-tf" sources, and the converter runs once per folder. Each
 * extracted pipeline is mapped to a platform word by mapTFPipelineToDeploy, and tfDeployRank
 * decides which word is kept. The hints then feed buildTFDeploy for a single deploy entry and
 * printTFPipelineBanner for the console lines. The converter and the writer can be passed in, and
 * overloads supply migrate::ConvertTerraformPipeline and cli::Print.
 */
#include "importers/terraform_hints.h"

#include <algorithm>
#include <cctype>
#include <set>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "generate/deploy_pick.h"

namespace brisko::importers {

namespace {

// The folder part of a path, as Go's filepath.Dir gives it ("." for a bare name).
std::string dirPart(std::string_view path) {
  // "infra/ci/main.tf" gives "infra/ci", "/main.tf" gives "/" and "main.tf" gives ".".
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return fs::cleanPath(slash == 0 ? std::string_view("/") : path.substr(0, slash));
}

}  // namespace

std::vector<std::string> tfPipelineDirs(const std::string& root, const std::vector<detect::CIProvider>& sources) {
  std::set<std::string> dirs;
  for (const auto& s : sources) {
    // The set removes folders shared by several sources and keeps them sorted, so each folder is
    // converted once.
    if (s.Marker.ends_with("-tf")) dirs.insert(fs::joinPath(root, dirPart(s.ConfigFile)));
  }
  return {dirs.begin(), dirs.end()};
}

std::string mapTFPipelineToDeploy(const migrate::ExtractedPipeline& pipeline) {
  if (pipeline.Platform == "aws-codebuild") return "aws-codebuild";
  // Stages are checked in order and the first matching one decides; upper-casing the provider
  // makes its case irrelevant. Example: Source (S3), Build (CodeBuild), Deploy (ECS) skips the S3
  // source and gives "aws-ecs".
  for (const auto& stage : pipeline.Stages) {
    std::string provider = upper(stage.Provider);
    // A pipeline's source stage reads from S3; only a later S3 stage deploys to it.
    if (provider == "S3" && lower(stage.Name) != "source") return "aws-s3";
    if (provider == "ECS") return "aws-ecs";
    if (provider == "CODEDEPLOY") return "aws-codedeploy";
  }
  return "";
}

std::vector<config::DeployTarget> buildTFDeploy(const std::string& platform, const std::string& project) {
  // The entry is named after the project, or after the platform word when no pipeline had a name.
  return {generate::pushDeploy(project.empty() ? platform : project,
                               fmt::format("# deploy via {} (migrated from Terraform)", platform))};
}

std::optional<tfPipelineHints> consumeTerraformPipelines(const std::string& root, const TerraformConverter& convert) {
  // Only the Terraform scan yields "-tf" sources, so the rest of the migration scan is skipped.
  std::vector<std::string> dirs = tfPipelineDirs(root, detect::ScanTerraformPipelines(root));
  if (dirs.empty()) return std::nullopt;
  // When folders exist but yield no pipelines, hints are still returned, with an empty project and
  // platform.
  tfPipelineHints hints;
  for (const auto& dir : dirs) {
    migrate::TerraformPipelineResult result = convert(dir);
    for (const auto& p : result.Pipelines) {
      if (hints.Project.empty()) hints.Project = p.Name;
      hints.Stages += static_cast<int>(p.Stages.size());
      std::string platform = mapTFPipelineToDeploy(p);
      // Only a strictly higher rank replaces the choice, so between "aws-ecs" and
      // "aws-codedeploy", which rank the same, the first one met stays.
      if (tfDeployRank(platform) > tfDeployRank(hints.Platform)) hints.Platform = platform;
    }
    hints.EnvVars.insert(hints.EnvVars.end(), result.EnvVarsNeeded.begin(), result.EnvVarsNeeded.end());
  }
  // No deploy entry is built without a platform, which keeps Deploys at none or one.
  if (!hints.Platform.empty()) hints.Deploys = buildTFDeploy(hints.Platform, hints.Project);
  return hints;
}

std::optional<tfPipelineHints> consumeTerraformPipelines(const std::string& root) {
  return consumeTerraformPipelines(root, migrate::ConvertTerraformPipeline);
}

void printTFPipelineBanner(const std::optional<tfPipelineHints>& hints,
                           const std::function<void(std::string_view)>& write) {
  // Nothing is written without hints or a project name.
  if (!hints || hints->Project.empty()) return;
  write(cli::InfoLine("Detected Terraform pipeline: " + cli::Bold(hints->Project)));
  if (!hints->Platform.empty()) {
    write(fmt::format("    {} Deploy target: {} ({} stages)\n", cli::Green(">>"), cli::Bold(hints->Platform),
                      hints->Stages));
  }
  std::vector<std::string> secrets;
  // Secret names are kept once each, in first-seen order, while the count printed below includes
  // repeated env vars.
  for (const auto& v : hints->EnvVars) {
    if (v.IsSecret && std::find(secrets.begin(), secrets.end(), v.Name) == secrets.end()) secrets.push_back(v.Name);
  }
  if (secrets.empty()) return;
  write(fmt::format("    {} {} env vars; secrets needed: {}\n", cli::Green(">>"), hints->EnvVars.size(),
                    join(secrets, ", ")));
}

void printTFPipelineBanner(const std::optional<tfPipelineHints>& hints) {
  printTFPipelineBanner(hints, [](std::string_view s) { cli::Print(s); });
}

}  // namespace brisko::importers
