// The CI systems whose files migrate and init convert, one row each: init, migrate and
// import all read them here, so a new source is one row.
#include <optional>

#include <fmt/format.h>

#include "migrate/actions.h"
#include "migrate/azure.h"
#include "migrate/bitbucket.h"
#include "migrate/buildspec.h"
#include "migrate/ci_source.h"
#include "migrate/circleci.h"
#include "migrate/gitlab.h"
#include "migrate/jenkins.h"
#include "migrate/repository_files.h"

namespace brisko::migrate {

namespace {

// Moves out the three fields every converter result shares, leaving them emptied in r. This is why
// it takes r by non-const reference. Callers read only the counters and their own extra fields
// (such as DeployHints) afterwards.
template <class R>
CIConversion finish(R& r) {
  CIConversion c;
  c.known = true;
  c.yaml = std::move(r.BriskoYAML);
  c.envVars = std::move(r.EnvVarsNeeded);
  c.warnings = std::move(r.Warnings);
  return c;
}

// The repository's files below root, when there is one.
std::optional<FolderFiles> filesBelow(std::string_view root) {
  // An empty root means the file belongs to no repository, so the converters below pass nullptr
  // instead of a folder listing.
  if (root.empty()) return std::nullopt;
  return FolderFiles(std::string(root));
}

// The Actions converter takes the root as text inside its Workflow and reads local actions itself.
// It builds no FolderFiles here.
CIConversion convertGitHub(std::string_view text, std::string_view root) {
  auto r = ConvertActions(Workflow{.Content = std::string(text), .Root = std::string(root)});
  CIConversion c = finish(r);
  c.steps = r.StepsKept;
  c.removed = r.StepsRemoved;
  return c;
}

CIConversion convertGitLab(std::string_view text, std::string_view root) {
  // The optional is kept in a local so that &*files stays valid for the whole converter call.
  const std::optional<FolderFiles> files = filesBelow(root);
  auto r = ConvertGitLab(text, files ? &*files : nullptr);
  CIConversion c = finish(r);
  c.stages = r.StagesConverted;
  c.jobs = r.JobsConverted;
  c.hints = std::move(r.DeployHints);
  return c;
}

CIConversion convertCircleCI(std::string_view text, std::string_view root) {
  const std::optional<FolderFiles> files = filesBelow(root);
  auto r = ConvertCircleCI(text, files ? &*files : nullptr);
  CIConversion c = finish(r);
  c.jobs = r.JobsConverted;
  c.steps = r.StepsKept;
  c.removed = r.StepsRemoved;
  return c;
}

CIConversion convertJenkins(std::string_view text, std::string_view root) {
  const std::optional<FolderFiles> files = filesBelow(root);
  auto r = ConvertJenkinsfile(text, files ? &*files : nullptr);
  CIConversion c = finish(r);
  c.stages = r.StagesConverted;
  c.steps = r.StepsKept;
  return c;
}

CIConversion convertBitbucket(std::string_view text, std::string_view root) {
  const std::optional<FolderFiles> files = filesBelow(root);
  auto r = ConvertBitbucket(text, files ? &*files : nullptr);
  CIConversion c = finish(r);
  c.pipelines = r.PipelinesFound;
  c.steps = r.StepsKept;
  return c;
}

CIConversion convertAzure(std::string_view text, std::string_view root) {
  const std::optional<FolderFiles> files = filesBelow(root);
  auto r = ConvertAzurePipelines(text, files ? &*files : nullptr);
  CIConversion c = finish(r);
  c.stages = r.StagesConverted;
  c.jobs = r.JobsConverted;
  c.steps = r.StepsKept;
  return c;
}

// For a buildspec, stages counts its phases and steps takes StepsConverted rather than StepsKept.
CIConversion convertBuildspec(std::string_view text, std::string_view root) {
  const std::optional<FolderFiles> files = filesBelow(root);
  auto r = ConvertBuildspec(text, files ? &*files : nullptr);
  CIConversion c = finish(r);
  c.stages = r.StagesConverted;
  c.steps = r.StepsConverted;
  return c;
}

// The order within each array is the order init tries the paths. Buildspec has no such array: init
// imports it with its own importer.
constexpr std::string_view kGitHubPaths[] = {".github/workflows/ci.yml", ".github/workflows/main.yml",
                                             ".github/workflows/build.yml"};
constexpr std::string_view kGitLabPaths[] = {".gitlab-ci.yml"};
constexpr std::string_view kCircleCIPaths[] = {".circleci/config.yml"};
constexpr std::string_view kJenkinsPaths[] = {"Jenkinsfile"};
constexpr std::string_view kBitbucketPaths[] = {"bitbucket-pipelines.yml"};
constexpr std::string_view kAzurePaths[] = {"azure-pipelines.yml"};

// Words are matched as substrings anywhere in the lower-cased path, folders included. So
// "ci/azure/build.yml" goes to the Azure row even though its file name says nothing.
constexpr std::string_view kGitLabWords[] = {"gitlab"};
constexpr std::string_view kCircleCIWords[] = {"circleci"};
constexpr std::string_view kJenkinsWords[] = {"jenkins"};
constexpr std::string_view kJenkinsSuffixes[] = {"jenkinsfile"};
constexpr std::string_view kBitbucketWords[] = {"bitbucket"};
constexpr std::string_view kAzureWords[] = {"azure"};
// Buildspec has suffixes only. "my-buildspec.yaml" matches, while "buildspec.json" matches no row
// and falls back to GitHub.
constexpr std::string_view kBuildspecSuffixes[] = {"buildspec.yml", "buildspec.yaml"};

}  // namespace

// In the order init offers their files; a path named to migrate is tested against the
// rows in this order too, the fallback row last.
std::span<const CISource> ciSources() {
  // Designated initializers must follow CISource's member order, and any member skipped keeps its
  // default: no paths, no fallback, null summaries. The capture-less lambdas convert to the plain
  // function pointers the row holds. Row order decides ties, so a path holding both "gitlab" and
  // "azure" is GitLab's. The GitHub row has no words or suffixes, so it is reached only as the
  // fallback.
  static const CISource kRows[] = {
      {
          .key = "gitlab",
          .name = "GitLab CI",
          .initPaths = kGitLabPaths,
          .pathWords = kGitLabWords,
          .convert = convertGitLab,
          .shell = ScriptSource::GitLabBash,
          .migrateSummary = [](const CIConversion& c) { return fmt::format("Converted: {} stages, {} jobs", c.stages, c.jobs); },
          .initSummary = [](const CIConversion& c, std::string_view name) {
            // With 3 stages and 5 jobs this gives "Migrated 3 stages, 5 jobs from GitLab CI".
            return fmt::format("Migrated {} stages, {} jobs from {}", c.stages, c.jobs, name);
          },
          .variables = VariableList::GitLab,
          .emptyWarningAsBlank = true,
      },
      {
          .key = "github",
          .name = "GitHub Actions",
          .initPaths = kGitHubPaths,
          .fallback = true,
          .convert = convertGitHub,
          .shell = ScriptSource::GitHubDefault,
          .migrateSummary = [](const CIConversion& c) {
            // With 4 steps kept and 1 removed this gives "Converted: 4 steps kept, 1 removed".
            return fmt::format("Converted: {} steps kept, {} removed", c.steps, c.removed);
          },
          .initSummary = [](const CIConversion& c, std::string_view name) {
            return fmt::format("Migrated {} steps from {}", c.steps, name);
          },
          .variables = VariableList::Secrets,
          .emptyWarningAsBlank = false,
      },
      {
          .key = "circleci",
          .name = "CircleCI",
          .initPaths = kCircleCIPaths,
          .pathWords = kCircleCIWords,
          .convert = convertCircleCI,
          .shell = ScriptSource::CircleCI,
          .migrateSummary = [](const CIConversion& c) { return fmt::format("Converted: {} jobs, {} steps", c.jobs, c.steps); },
          .initSummary = [](const CIConversion& c, std::string_view name) {
            return fmt::format("Migrated {} jobs, {} steps from {}", c.jobs, c.steps, name);
          },
          .variables = VariableList::Variables,
          .emptyWarningAsBlank = false,
      },
      {
          .key = "jenkins",
          .name = "Jenkins",
          .initPaths = kJenkinsPaths,
          .pathWords = kJenkinsWords,
          .pathSuffixes = kJenkinsSuffixes,
          .convert = convertJenkins,
          .shell = ScriptSource::JenkinsSh,
          .migrateSummary = [](const CIConversion& c) {
            return fmt::format("Converted: {} stages, {} steps", c.stages, c.steps);
          },
          .initSummary = [](const CIConversion& c, std::string_view name) {
            return fmt::format("Migrated {} stages, {} steps from {}", c.stages, c.steps, name);
          },
          .variables = VariableList::Credentials,
          .emptyWarningAsBlank = true,
      },
      {
          .key = "bitbucket",
          .name = "Bitbucket Pipelines",
          .initPaths = kBitbucketPaths,
          .pathWords = kBitbucketWords,
          .convert = convertBitbucket,
          .shell = ScriptSource::BitbucketBash,
          .migrateSummary = [](const CIConversion& c) {
            return fmt::format("Converted: {} pipelines, {} steps", c.pipelines, c.steps);
          },
          .initSummary = [](const CIConversion& c, std::string_view name) {
            return fmt::format("Migrated {} pipelines, {} steps from {}", c.pipelines, c.steps, name);
          },
          .variables = VariableList::Variables,
          .emptyWarningAsBlank = false,
      },
      {
          .key = "azure",
          .name = "Azure DevOps",
          .initPaths = kAzurePaths,
          .pathWords = kAzureWords,
          .convert = convertAzure,
          .shell = ScriptSource::Azure,
          .migrateSummary = [](const CIConversion& c) {
            return fmt::format("Converted: {} stages, {} jobs, {} steps", c.stages, c.jobs, c.steps);
          },
          .initSummary = [](const CIConversion& c, std::string_view name) {
            // The init summary reports stages and steps only, though the migrate summary above
            // also counts jobs.
            return fmt::format("Migrated {} stages, {} steps from {}", c.stages, c.steps, name);
          },
          .variables = VariableList::Variables,
          .emptyWarningAsBlank = true,
      },
      {
          // init imports a buildspec with an importer of its own, ahead of the other CI files.
          .key = "buildspec",
          .name = "AWS CodeBuild",
          .pathSuffixes = kBuildspecSuffixes,
          .convert = convertBuildspec,
          .shell = ScriptSource::CodeBuildSh,
          .migrateSummary = [](const CIConversion& c) {
            // Here stages holds the buildspec phases counted by convertBuildspec. With no
            // initSummary, init prints nothing from this row.
            return fmt::format("Converted: {} phases, {} steps", c.stages, c.steps);
          },
          .variables = VariableList::Variables,
          .emptyWarningAsBlank = true,
      },
  };
  // The array converts to a span of all seven rows, in the order above.
  return kRows;
}

}  // namespace brisko::migrate
