// Terraform-defined CI pipelines: AWS CodeBuild projects, AWS CodePipelines, Google Cloud
// Build triggers, Azure DevOps build definitions and Harness pipelines declared as resources
// in the .tf files of one folder.
//
// The files are read with a small reader for the subset of HCL such declarations use
// (blocks, quoted strings, one-line attributes, name = { ... } maps, line comments). No
// pipeline text is written: the result describes each pipeline, says which build file to
// convert next and which variables and secrets are needed. Nothing fails; every problem is a
// warning.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "migrate/toolkit.h"

namespace brisko::migrate {

// One stage of an AWS CodePipeline.
struct ExtractedStage {
  std::string Name;
  std::string Provider;                       // first non-empty provider among its actions
  std::vector<std::string> Actions;           // action names in order, empty names included
  std::map<std::string, std::string> Config;  // merged `configuration` maps, values unquoted
};

// One pipeline found in the Terraform files.
struct ExtractedPipeline {
  std::string Platform;  // "aws-codebuild", "aws-codepipeline", "gcp-cloudbuild", "azure-devops", "harness"
  std::string Name;
  std::string Source;                          // source repository, when the kind declares one
  std::string BuildspecRef;                    // build-definition file, or "<inline harness yaml>"
  std::map<std::string, std::string> EnvVars;  // CodeBuild only
  std::vector<ExtractedStage> Stages;          // CodePipeline only, in file order
  std::string RawHCL;  // the resource block from its first word to its closing brace, comments removed
};

struct TerraformPipelineResult {
  std::vector<ExtractedPipeline> Pipelines;  // by sorted file path, then position in the file
  std::vector<std::string> Warnings;
  std::vector<EnvVarRef> EnvVarsNeeded;  // one per CodeBuild environment variable
};

// Reads the .tf files directly in the folder (not its sub-folders) and the folder's *.tfvars
// files for variable names. Never fails.
TerraformPipelineResult ConvertTerraformPipeline(const std::string& dir);

}  // namespace brisko::migrate
