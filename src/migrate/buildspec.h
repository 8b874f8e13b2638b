// AWS CodeBuild buildspec converter: the phases install, pre_build, build and post_build
// become up to four chained stages, their commands (and `finally` commands) checks, plain
// variables stage environment, and Parameter Store and Secrets Manager entries secrets to
// provide. What a local run cannot do (artifacts, caches, reports, runtimes, run-as,
// exported variables, the build shell, the git credential helper) becomes a warning.
//
// The file is decoded into typed records, so a value of the wrong shape anywhere (such as
// `commands` given as one text) fails the whole conversion.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "migrate/pipeline_text.h"
#include "migrate/repository_files.h"
#include "migrate/toolkit.h"

namespace brisko::migrate {

struct BuildspecConvertResult {
  std::string BriskoYAML;                // empty only when the file does not decode
  int StagesConverted = 0;               // phases written as stages
  int StepsConverted = 0;                // checks written (commands and finally commands)
  std::vector<std::string> Warnings;     // environment, then per stage, then artifact-related
  std::vector<EnvVarRef> EnvVarsNeeded;  // environment secrets, then script references per stage
};

BuildspecConvertResult ConvertBuildspec(std::string_view content, const RepositoryFiles* files = nullptr);
Planned<BuildspecConvertResult> ConvertBuildspecPlanned(std::string_view content,
                                                        const RepositoryFiles* files = nullptr);

}  // namespace brisko::migrate
