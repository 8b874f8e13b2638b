// GitHub Actions workflow converter: each job becomes a stage, each run step a check, a
// small table maps well-known marketplace actions to shell commands, and checkout, set-up,
// cache and artifact actions are dropped. A local action (`uses: ./path`) is converted in
// place through the composite converter.
//
// A local run stands in for a push or a pull request: a step or job whose `if:` may not
// hold then, and every job of a workflow that no push or pull request starts, is written
// guarded (commented out, with its condition). A step's variables and folder go with its
// check; what cannot be carried (reusable workflows, containers, services, expressions) is
// named in a warning.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "migrate/pipeline_text.h"
#include "migrate/repository_files.h"
#include "migrate/toolkit.h"

namespace brisko::migrate {

struct WorkflowStep {
  std::string Name, Uses, Run;
};

struct WorkflowJob {
  std::string Name;
  std::vector<WorkflowStep> Steps;
};

// Input of ConvertActions. When Content is not empty it is decoded and the other fields
// are ignored.
struct Workflow {
  std::string Name;
  std::vector<std::string> On;
  std::vector<WorkflowJob> Jobs;
  std::string Content;
  // The repository the workflow belongs to, where `uses: ./path` local actions are read;
  // empty when there is none to read from.
  std::string Root;
  // Its files, where the targets and scripts its steps run are read; without them, those
  // below Root.
  const RepositoryFiles* Files = nullptr;
};

struct ConvertResult {
  std::string BriskoYAML;
  int StepsKept = 0;
  int StepsRemoved = 0;
  int StagesConverted = 0;
  std::vector<std::string> Warnings;
  std::vector<EnvVarRef> EnvVarsNeeded;
};

ConvertResult ConvertActions(Workflow workflow);
// The same, with the stages the text holds (empty for the pre-parsed form).
Planned<ConvertResult> ConvertActionsPlanned(Workflow workflow);

// The command for a marketplace action (matched by prefix), or empty when the action is
// dropped or unknown. Commands beginning with "#" are set-up hints, not commands.
std::string mapAction(std::string_view uses);
// True for the actions dropped without a command (checkout, tool set-up, caches, artifacts).
bool isSkippedAction(std::string_view uses);

// A set-up hint of mapAction is written as a comment (a "#" line would otherwise read as
// nothing and leave a check that runs its own name) and reported with this warning:
// "<label> (<uses>) needs manual set-up — <hint without its comment mark>".
bool isSetupHint(std::string_view command);
std::string setupHintWarning(std::string_view label, std::string_view uses, std::string_view hint);

}  // namespace brisko::migrate
