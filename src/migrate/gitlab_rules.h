// Whether GitLab CI would run a job in the pipelines a developer's work starts: a push to
// the default branch, a push to any other branch, or a merge request. Read from the job's
// `rules:`, `only:`/`except:` and `when:`, and from the file's `workflow: rules:`.
//
// A local run stands for those pipelines only, so a job that GitLab runs only on tags,
// schedules, by hand, when certain files changed or when a variable is set must not run
// as an ordinary check; a job that runs on the default branch alone keeps the branch
// filter (`only_on`) the converter has always written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/yaml.h"

namespace brisko::migrate {

// The pipelines a local run stands for.
enum class GitLabPipeline { PushMain, PushMaster, PushBranch, MergeRequest };

// Variables the file defines (global ones, then the job's), which expressions may test.
using GitLabVars = std::vector<std::pair<std::string, std::string>>;

// Evaluates a CI/CD variable expression ("$CI_COMMIT_TAG", "$A == 'x' && $B =~ /y/i") as
// GitLab would in that pipeline: its predefined variables, then the file's; any other
// variable is unset. None when the expression cannot be read.
std::optional<bool> evalGitLabExpression(std::string_view expression, GitLabPipeline pipeline,
                                         const GitLabVars& vars);

struct GitLabRunRule {
  // The conditions, as written, that keep the job out of every push and merge-request
  // pipeline ("when: manual", "rules: if: $CI_COMMIT_TAG", "only: [tags]"); empty when it runs.
  std::vector<std::string> guards;
  // The branches the job is limited to (written as the stage's only_on); empty for all.
  std::vector<std::string> onlyOn;

  bool guarded() const { return !guards.empty(); }
};

// The rule of one job (its value after `extends` is merged).
GitLabRunRule gitLabJobRunRule(const yaml::Node& job, const GitLabVars& vars);

// The rule of the whole file's `workflow:` (a null node for none).
GitLabRunRule gitLabWorkflowRunRule(const yaml::Node* workflow, const GitLabVars& vars);

}  // namespace brisko::migrate
