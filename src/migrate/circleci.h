// CircleCI converter: each job becomes a stage in the order the workflows list the jobs,
// a workflow's `requires` becomes `depends_on`, each shell step a check; checkout is
// dropped, and cache, artifact and workspace steps are dropped with a note. Steps and jobs
// that run only under a condition (when/unless steps, `when: on_fail`, branch filters that
// leave out a push, scheduled or parameter-driven workflows, approvals) are written
// commented out; a run step's environment and working_directory go into its command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "migrate/pipeline_text.h"
#include "migrate/repository_files.h"
#include "migrate/toolkit.h"

namespace brisko::migrate {

struct CircleCIConvertResult {
  std::string BriskoYAML;
  int JobsConverted = 0;  // stages written, one per job occurrence
  int StepsKept = 0;
  int StepsRemoved = 0;
  std::vector<std::string> Warnings;
  std::vector<EnvVarRef> EnvVarsNeeded;
};

CircleCIConvertResult ConvertCircleCI(std::string_view content, const RepositoryFiles* files = nullptr);
Planned<CircleCIConvertResult> ConvertCircleCIPlanned(std::string_view content, const RepositoryFiles* files = nullptr);

}  // namespace brisko::migrate
