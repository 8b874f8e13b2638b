// Deploy-target detection: the platforms a repository is prepared for, found from marker
// files at its root, from the text of a few platform files and from Terraform resources,
// scored, ranked and completed (the Cloudflare Pages command gets its project name and
// branch). Only reads files and runs git; nothing writes and nothing fails.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisko::detect {

struct DeployTarget {
  std::string Platform;    // platform key ("vercel", "aws-ecs", ...)
  std::string Command;     // the shell command that deploys; empty for some evidence-only platforms
  std::string ConfigFile;  // the marker that revealed it, or a label for evidence-only platforms

  bool operator==(const DeployTarget&) const = default;
};

struct RankedDeployTarget {
  DeployTarget Target;
  int Score = 0;

  bool operator==(const RankedDeployTarget&) const = default;
};

// The proposal for a new pipeline, best first: the ranked targets scoring 3 or more (all of
// them when none does), with Cloudflare Pages commands completed.
std::vector<DeployTarget> ScanDeployTargets(const std::string& root);
// Every candidate with its score, highest first; equal scores keep marker order, and
// evidence-only platforms follow the marker hits of their score.
std::vector<RankedDeployTarget> RankDeployTargets(const std::string& root);
// True when nothing was found or the best candidate scores below 3.
bool AmbiguousDeploy(const std::vector<RankedDeployTarget>& ranked);

// --- tables ---

struct DeployMarkerRow {
  std::string_view marker;  // relative to the root; a trailing "/" names a folder
  std::string_view platform;
  std::string_view command;
};
std::span<const DeployMarkerRow> deployMarkers();

// Points a root file's text adds to a platform: the file must be readable and not empty,
// hold every allOf text and, when anyOf lists texts, at least one of them.
struct FileEvidenceRow {
  std::string_view file;
  std::string_view allOf[2];
  std::string_view anyOf[2];
  std::string_view platform;
  int points;
};
std::span<const FileEvidenceRow> fileEvidence();

struct TfResourceWeightRow {
  std::string_view resource;  // text searched for in a .tf file
  std::string_view platform;
  int weight;
};
std::span<const TfResourceWeightRow> tfResourceWeights();

struct EvidenceDefault {
  std::string_view command;
  std::string_view configFile;
};
// Command and label of a platform that has evidence but no marker hit.
EvidenceDefault evidencePlatformDefaults(std::string_view platform);

// The weight a marker hit adds to its platform (1 to 5).
int filenameWeight(std::string_view platform);

// --- steps, exposed for tests ---

// The first present marker of each platform, in table order.
std::vector<DeployTarget> rawMarkerHits(const std::string& root);
// Evidence points per platform from file contents and Terraform resources.
std::map<std::string, int> collectEvidence(const std::string& root);
std::vector<RankedDeployTarget> rankDeployTargets(const std::string& root, const std::vector<DeployTarget>& hits);

struct CFPagesConfig {
  std::string projectName;
  std::string directory;  // may be empty
};
// The first workflow of .github/workflows that uses the Pages action with a literal project name.
std::optional<CFPagesConfig> findCFPagesConfig(const std::string& root);
// Rewrites the command of every cloudflare-pages target from the Pages workflow, if any.
void enrichCFPages(const std::string& root, std::vector<DeployTarget>& targets);
// The value of the first "<field>:" line, unquoted; values holding "${{" are passed over.
std::string extractYAMLField(std::string_view text, std::string_view field);
// The folder a command prefix changes into ("cd web && ..." gives "web"); "" when none.
std::string extractCdDir(std::string_view prefix);
// origin's HEAD branch, else the current branch, else "main".
std::string detectDefaultBranch(const std::string& root);


}  // namespace brisko::detect
