// The tables of the migration-source scan.
#include "detect/ciproviders.h"

namespace brisko::detect {

namespace {

// clang-format off
constexpr TfPipelineResource kTfPipelineResources[] = {
    {"aws_codebuild_project", "ci:aws-codebuild-tf"},
    {"aws_codepipeline", "ci:aws-codepipeline-tf"},
    {"google_cloudbuild_trigger", "ci:gcp-cloudbuild-tf"},
    {"azuredevops_build_definition", "ci:azure-devops-tf"},
    {"harness_platform_pipeline", "ci:harness-tf"},
};
// clang-format on

constexpr std::string_view kProjectMarkers[] = {
    "pom.xml",    "build.gradle",   "build.gradle.kts", "build.xml",        "package.json",    "go.mod",
    "Cargo.toml", "pyproject.toml", "setup.py",         "requirements.txt", "Gemfile",         "composer.json",
    "Makefile",   "CMakeLists.txt", "mix.exs",          "build.sbt",        "deno.json",       "bun.lockb",
    "Dockerfile", "deps.edn",       "project.clj",      "bb.edn",           "shadow-cljs.edn", "build.boot",
};

// ScanChef matches these ignoring case but reports the spelling written here.
constexpr std::string_view kChefPolicyFiles[] = {"Berksfile", "Policyfile.rb", "Policyfile.lock.json"};
// metadata.rb alone is enough because ScanChef looks it up in its set by this exact spelling; it
// reports the first present entry in this order.
constexpr std::string_view kChefCookbookFiles[] = {"metadata.rb", ".kitchen.yml", "kitchen.yml"};

}  // namespace

// The spans view static arrays, so the string_views they hand out, which the scanners keep as map
// and set keys, stay valid for the whole program.
std::span<const std::string_view> chefPolicyFiles() { return kChefPolicyFiles; }
std::span<const std::string_view> chefCookbookFiles() { return kChefCookbookFiles; }
// Row order sets the output order of ScanTerraformPipelines.
std::span<const TfPipelineResource> tfPipelineResources() { return kTfPipelineResources; }
std::span<const std::string_view> projectMarkers() { return kProjectMarkers; }

}  // namespace brisko::detect
