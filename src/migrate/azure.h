// Azure Pipelines converter: a list of stages, a list of jobs or a bare list of steps
// (the first shape that yields something) becomes stages; every script becomes one check,
// well-known tasks map onto local commands, and $(NAME) macros become $NAME. Stages, jobs
// and steps whose `condition` may not hold in a passing push or pull-request run are
// written commented out; a step's `env` and `workingDirectory` go into its check's command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "migrate/pipeline_text.h"
#include "migrate/repository_files.h"
#include "migrate/toolkit.h"

namespace brisko::migrate {

struct AzureConvertResult {
  std::string BriskoYAML;
  int StagesConverted = 0;  // stages written by the stages shape
  int JobsConverted = 0;    // stages written by the jobs shape
  int StepsKept = 0;        // checks written plus tasks skipped: the running check number
  std::vector<std::string> Warnings;  // an empty entry separates groups
  std::vector<EnvVarRef> EnvVarsNeeded;
};

AzureConvertResult ConvertAzurePipelines(std::string_view content, const RepositoryFiles* files = nullptr);
Planned<AzureConvertResult> ConvertAzurePipelinesPlanned(std::string_view content,
                                                         const RepositoryFiles* files = nullptr);

// Rewrites each macro reference $(Name) whose name is made of letters, digits, "_", "."
// and "-" into $Name; other parenthesised texts, such as $(git rev-parse HEAD), stay.
std::string azureVarReplace(std::string_view text);

}  // namespace brisko::migrate
