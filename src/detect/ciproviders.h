// Migration sources: the build and CI definitions of other systems that a repository
// already holds (Jenkins, CodeBuild, CI pipelines declared in Terraform, Chef, Ant), a
// legacy Java web application without a build tool, and a repository made of shell
// scripts only. Only reads the file system; nothing fails.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisko::detect {

struct CIProvider {
  std::string Marker;      // "ci:jenkins", "ci:aws-codebuild-tf", "project:shell-scripts", ...
  std::string ConfigFile;  // where it was found, relative to the root unless said otherwise

  bool operator==(const CIProvider&) const = default;
};

// Every source, scanners in the order Jenkins, CodeBuild, Terraform pipelines, Chef, Ant,
// legacy WAR, shell scripts; a repeated (marker, file) pair is listed once.
std::vector<CIProvider> ScanCIProviders(const std::string& root);

// Each Jenkinsfile down to three folders below the root, in walk order.
std::vector<CIProvider> ScanJenkins(const std::string& root);
// Each CodeBuild build file (buildspec.yml/.yaml, buildspec_*.yml/.yaml, any case).
std::vector<CIProvider> ScanBuildspec(const std::string& root);
// One source per CI resource type declared in .tf files, naming the first file that
// declares it, in resource-table order. Comments and heredoc bodies do not count.
std::vector<CIProvider> ScanTerraformPipelines(const std::string& root);
// Each Ant build.xml down to three folders below the root, in walk order.
std::vector<CIProvider> ScanAnt(const std::string& root);
std::optional<CIProvider> ScanChef(const std::string& root);
// WEB-INF/web.xml down to four folders below a root without a Maven, Gradle or Ant file.
std::optional<CIProvider> ScanLegacyWAR(const std::string& root);
bool HasLegacyWAR(const std::string& root);
// The root's *.sh files, when the root has no project marker and no legacy WAR.
std::optional<CIProvider> ScanShellOnly(const std::string& root);

// --- tables ---

struct TfPipelineResource {
  std::string_view resourceType;
  std::string_view marker;
};
std::span<const TfPipelineResource> tfPipelineResources();
// Root file names that mean the repository has a real build.
std::span<const std::string_view> projectMarkers();

// Chef: any of these at the root marks a Chef repository (names matched ignoring case).
std::span<const std::string_view> chefPolicyFiles();
// Chef: "metadata.rb", or two of these, at the root.
std::span<const std::string_view> chefCookbookFiles();

// --- steps, exposed for tests ---

bool isBuildspecName(std::string_view baseName);
// The text with block comments removed and comment lines and heredoc bodies blanked; the
// line structure after comment removal is kept.
std::string preprocessHcl(std::string_view text);
// The marker of a CI resource type; "" for any other type.
std::string_view markerForResource(std::string_view resourceType);

}  // namespace brisko::detect
