// Ant build-file converter: the names of the file's targets (and the project's default
// target) become up to four standard stages (clean, compile, test, build), each running one
// `ant <target>` command; deploy-like targets become deploy-target data, and every other
// unusual target a warning. The task graph itself is not translated.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "migrate/pipeline_text.h"
#include "migrate/toolkit.h"

namespace brisko::migrate {

// A target whose name looks like a deployment ("deploy", "publish-x", "upload_docs", ...).
struct AntDeployTarget {
  std::string Name;
  std::string Run;                  // "ant <name>", the name shell-quoted when needed
  std::vector<std::string> OnlyOn;  // branches inferred from the name
  std::string Trigger;              // always "push"

  bool operator==(const AntDeployTarget&) const = default;
};

struct AntConvertResult {
  std::string BriskoYAML;  // empty when the file declares no target
  int StagesConverted = 0;
  int StepsConverted = 0;            // one check per stage
  std::vector<std::string> Targets;  // distinct target names, in document order
  std::vector<std::string> Warnings;
  std::vector<EnvVarRef> EnvVarsNeeded;  // always empty
  std::vector<AntDeployTarget> Deploys;  // in document order
};

// content: the build file's text; path: its path (relative to the repository root), whose
// folder becomes every stage's `dir`.
AntConvertResult ConvertAnt(std::string_view content, std::string_view path);
Planned<AntConvertResult> ConvertAntPlanned(std::string_view content, std::string_view path);

// The distinct names of the project's targets, in document order.
std::vector<std::string> ExtractAntTargets(std::string_view content);

}  // namespace brisko::migrate
