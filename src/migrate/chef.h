// Chef repository converter: a Chef repository has no CI file to translate, so the
// customary Chef pipeline is written from what the repository holds: validate (validation
// scripts), lint (always), unit-test (cookbooks with ChefSpec specs), deps (Berksfile or
// Policyfile.rb) and integration (a Test Kitchen file), chained in that order.
#pragma once

#include <string>
#include <vector>

#include "migrate/pipeline_text.h"
#include "migrate/toolkit.h"

namespace brisko::migrate {

struct ChefConvertResult {
  std::string BriskoYAML;              // empty when the root is invalid
  std::vector<std::string> Cookbooks;  // sorted
  bool HasKitchen = false;
  bool HasBerksfile = false;
  bool HasPolicyfile = false;
  std::vector<std::string> Warnings;
  std::vector<EnvVarRef> EnvVarsNeeded;  // always empty
};

// path: a folder or a file inside a Chef repository: the repository root, its `cookbooks`
// folder, or a file in a cookbook's folder such as its metadata.rb.
ChefConvertResult ConvertChef(const std::string& path);
Planned<ChefConvertResult> ConvertChefPlanned(const std::string& path);

}  // namespace brisko::migrate
