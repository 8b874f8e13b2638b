// Bitbucket Pipelines converter: the default pipeline becomes a chain of stages (one per
// step, the steps of a parallel group sharing one predecessor), every branch pipeline one
// stage limited to its branch pattern, every pull-request pipeline one stage.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "migrate/pipeline_text.h"
#include "migrate/repository_files.h"
#include "migrate/toolkit.h"

namespace brisko::migrate {

struct BitbucketConvertResult {
  std::string BriskoYAML;
  int StepsKept = 0;       // checks written
  int StepsRemoved = 0;    // always 0
  int PipelinesFound = 0;  // single default steps plus branch and pull-request pipelines
  std::vector<std::string> Warnings;
  std::vector<EnvVarRef> EnvVarsNeeded;
};

BitbucketConvertResult ConvertBitbucket(std::string_view content, const RepositoryFiles* files = nullptr);
Planned<BitbucketConvertResult> ConvertBitbucketPlanned(std::string_view content,
                                                        const RepositoryFiles* files = nullptr);

}  // namespace brisko::migrate
