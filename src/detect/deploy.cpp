// Deploy-target detection: marker hits, evidence, ranking and the Pages completion.
#include "detect/deploy.h"

#include <algorithm>
#include <set>

#include "base/fs.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/walk.h"
#include "detect/internal.h"

namespace brisko::detect {

namespace {

// A heroku marker alone (weight 3) reaches this score; a Makefile marker alone (weight 1) does
// not.
constexpr int kStrongScore = 3;

// Strips any of chars from both ends, not one matched pair: "'site\"" gives "site", and a string
// made only of those characters gives "".
std::string_view trimChars(std::string_view s, std::string_view chars) {
  size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(chars);
  return s.substr(b, e - b + 1);
}

// The names of the files (not folders) directly in dir, in name order; nullopt when the
// folder cannot be listed.
std::optional<std::vector<std::string>> listFiles(const std::string& dir) {
  std::vector<std::string> names;
  // Unlike listDir in the migration scan, a failed walk is reported as nullopt; SkipDir keeps the
  // listing to files at one level.
  auto st = fs::walk(dir, {}, [&](const std::string& rel, bool isDir, int) {
    if (isDir) return fs::WalkAction::SkipDir;
    names.push_back(rel);
    return fs::WalkAction::Continue;
  });
  if (!st) return std::nullopt;
  return names;
}

bool meets(std::string_view text, const FileEvidenceRow& row) {
  // Empty slots of the two-element arrays are ignored. Every allOf text must appear as a
  // case-sensitive substring; with no anyOf listed the row passes, otherwise one anyOf hit
  // suffices: app.yaml with "runtime:" and "service:" passes, with "runtime:" alone fails.
  for (auto t : row.allOf) {
    if (!t.empty() && text.find(t) == std::string_view::npos) return false;
  }
  bool anyListed = false;
  for (auto t : row.anyOf) {
    if (t.empty()) continue;
    anyListed = true;
    if (text.find(t) != std::string_view::npos) return true;
  }
  return !anyListed;
}

void addFileEvidence(const std::string& root, std::map<std::string, int>& evidence) {
  // Each row reads its file afresh and rows add up: a buildspec.yml mentioning "aws ecr" earns
  // aws-codebuild 5 + 4 = 9.
  for (const auto& row : fileEvidence()) {
    auto text = readFileString(fs::joinPath(root, row.file));
    if (!text || text->empty() || !meets(*text, row)) continue;
    evidence[std::string(row.platform)] += row.points;
  }
}

void addTfResourceWeights(std::string_view text, std::map<std::string, int>& evidence) {
  for (const auto& row : tfResourceWeights()) {
    // A resource text counts at most once per file however often it appears, but once in each
    // file: two files declaring aws_ecs_service give aws-ecs 12.
    if (text.find(row.resource) != std::string_view::npos) evidence[std::string(row.platform)] += row.weight;
  }
}

void scanTfDir(const std::string& dir, std::map<std::string, int>& evidence) {
  // Only files directly in dir are read; a missing folder adds nothing.
  auto names = listFiles(dir);
  if (!names) return;
  for (const auto& name : *names) {
    if (!name.ends_with(".tf")) continue;
    if (auto text = readFileString(fs::joinPath(dir, name))) addTfResourceWeights(*text, evidence);
  }
}

void addTerraformEvidence(const std::string& root, std::map<std::string, int>& evidence) {
  // "." is the root itself; these four folders are the only places Terraform evidence comes from.
  for (std::string_view dir : {".", "infra", "terraform", "deploy"}) scanTfDir(fs::joinPath(root, dir), evidence);
}

// Evidence-only platforms come in the order of the Terraform weight table, then by name,
// so the ranking never depends on map iteration order.
std::vector<std::string> evidenceOrder(const std::map<std::string, int>& evidence) {
  std::vector<std::string> out;
  std::set<std::string> taken;
  // Platforms named in the Terraform weight table come first in table order; the rest follow in
  // the map's sorted name order, so cloudflare-pages evidence comes after every table platform.
  for (const auto& row : tfResourceWeights()) {
    std::string p(row.platform);
    if (evidence.contains(p) && taken.insert(p).second) out.push_back(p);
  }
  for (const auto& [p, points] : evidence) {
    if (taken.insert(p).second) out.push_back(p);
  }
  return out;
}

std::vector<RankedDeployTarget> keepRanked(const std::vector<RankedDeployTarget>& ranked) {
  std::vector<RankedDeployTarget> strong;
  for (const auto& r : ranked) {
    // Weak targets are dropped only when at least one strong target exists; otherwise the full
    // ranking is returned.
    if (r.Score >= kStrongScore) strong.push_back(r);
  }
  return strong.empty() ? ranked : strong;
}

}  // namespace

std::vector<DeployTarget> rawMarkerHits(const std::string& root) {
  std::vector<DeployTarget> hits;
  std::set<std::string_view> seen;
  for (const auto& row : deployMarkers()) {
    // The platform is skipped before the file system is touched, so only its first present marker
    // in table order is reported: with wrangler.toml and wrangler.json both present the hit names
    // wrangler.toml.
    if (seen.contains(row.platform)) continue;
    bool present = false;
    // A trailing "/" means a folder: "k8s/" checks for the folder k8s; any other marker must be an
    // existing file.
    if (row.marker.ends_with("/")) {
      present = fs::isDir(fs::joinPath(root, row.marker.substr(0, row.marker.size() - 1)));
    } else {
      present = fileExists(fs::joinPath(root, row.marker));
    }
    if (!present) continue;
    seen.insert(row.platform);
    hits.push_back({std::string(row.platform), std::string(row.command), std::string(row.marker)});
  }
  return hits;
}

std::map<std::string, int> collectEvidence(const std::string& root) {
  std::map<std::string, int> evidence;
  // Both sources add into one map, so file and Terraform points for a platform sum.
  addFileEvidence(root, evidence);
  addTerraformEvidence(root, evidence);
  return evidence;
}

std::vector<RankedDeployTarget> rankDeployTargets(const std::string& root, const std::vector<DeployTarget>& hits) {
  std::map<std::string, int> scores = collectEvidence(root);
  // evidenceOnly ends up holding only platforms with points but no marker hit, so no platform is
  // listed twice.
  std::map<std::string, int> evidenceOnly = scores;
  for (const auto& hit : hits) {
    // A marker hit adds its weight on top of any evidence: vercel.json containing "build" gives
    // vercel 4 evidence + 4 weight = 8.
    scores[hit.Platform] += filenameWeight(hit.Platform);
    evidenceOnly.erase(hit.Platform);
  }

  std::vector<RankedDeployTarget> ranked;
  for (const auto& hit : hits) ranked.push_back({hit, scores[hit.Platform]});
  for (const auto& platform : evidenceOrder(evidenceOnly)) {
    EvidenceDefault d = evidencePlatformDefaults(platform);
    // The default command is empty for platforms without a defaults row.
    ranked.push_back({{platform, std::string(d.command), std::string(d.configFile)}, scores[platform]});
  }
  // Being stable, the sort keeps marker hits, in table order, ahead of evidence-only platforms of
  // the same score.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.Score > b.Score; });
  return ranked;
}

std::vector<RankedDeployTarget> RankDeployTargets(const std::string& root) {
  return rankDeployTargets(root, rawMarkerHits(root));
}

bool AmbiguousDeploy(const std::vector<RankedDeployTarget>& ranked) {
  // Relies on the ranking being sorted highest first, so the front holds the best score.
  return ranked.empty() || ranked.front().Score < kStrongScore;
}

std::vector<DeployTarget> ScanDeployTargets(const std::string& root) {
  std::vector<DeployTarget> targets;
  // Completion runs after filtering, so only the kept targets are rewritten.
  for (const auto& r : keepRanked(RankDeployTargets(root))) targets.push_back(r.Target);
  enrichCFPages(root, targets);
  return targets;
}

// --- Cloudflare Pages completion ---

std::string extractYAMLField(std::string_view text, std::string_view field) {
  for (std::string_view line : splitLines(text)) {
    std::string_view t = trimSpace(line);
    // The trimmed line must start with the field immediately followed by ':', so "projectNameX:"
    // and "projectName :" are passed over; indentation and nesting are not considered.
    if (t.size() <= field.size() || t.substr(0, field.size()) != field || t[field.size()] != ':') continue;
    // Surrounding quotes are stripped: projectName: "my-site" gives my-site. An empty value is
    // returned as "", which ends the search.
    std::string_view value = trimChars(trimSpace(t.substr(field.size() + 1)), "\"'");
    // An expression cannot be resolved here, so the search moves on to the next matching line.
    if (value.find("${{") != std::string_view::npos) continue;
    return std::string(value);
  }
  return "";
}

std::string extractCdDir(std::string_view prefix) {
  std::string_view t = trimSpace(prefix);
  // Only a leading "cd " counts, and the folder is the text up to the next space: "cd apps/web &&
  // npm run build && " gives "apps/web".
  if (!t.starts_with("cd ")) return "";
  std::string_view rest = t.substr(3);
  return std::string(rest.substr(0, rest.find(' ')));
}

std::optional<CFPagesConfig> findCFPagesConfig(const std::string& root) {
  std::string dir = fs::joinPath(root, ".github/workflows");
  auto names = listFiles(dir);
  if (!names) return std::nullopt;
  // Files are tried in name order; a workflow that mentions pages-action but has no literal
  // projectName gives way to the next one.
  for (const auto& name : *names) {
    if (!name.ends_with(".yml") && !name.ends_with(".yaml")) continue;
    auto text = readFileString(fs::joinPath(dir, name));
    if (!text || text->find("pages-action") == std::string::npos) continue;
    std::string project = extractYAMLField(*text, "projectName");
    if (project.empty()) continue;
    return CFPagesConfig{project, extractYAMLField(*text, "directory")};
  }
  return std::nullopt;
}

std::string detectDefaultBranch(const std::string& root) {
  auto head = proc::output({"git", "symbolic-ref", "refs/remotes/origin/HEAD"}, root);
  if (head.ok()) {
    std::string_view ref = head.out;
    // Keeps the part after the last '/': "refs/remotes/origin/main" gives "main".
    std::string_view last = ref.substr(ref.rfind('/') == std::string_view::npos ? 0 : ref.rfind('/') + 1);
    if (!last.empty()) return std::string(last);
  }
  auto current = proc::output({"git", "rev-parse", "--abbrev-ref", "HEAD"}, root);
  // Reached when the first git call fails or gives nothing usable; "main" covers a failed or empty
  // answer here too.
  if (current.ok() && !current.out.empty()) return current.out;
  return "main";
}

void enrichCFPages(const std::string& root, std::vector<DeployTarget>& targets) {
  bool any =
      std::any_of(targets.begin(), targets.end(), [](const auto& t) { return t.Platform == "cloudflare-pages"; });
  // Returning early avoids reading workflows and running git when there is nothing to complete.
  if (!any) return;
  auto cfg = findCFPagesConfig(root);
  if (!cfg) return;
  // Computed once and shared by every Pages target.
  const std::string branch = detectDefaultBranch(root);
  for (auto& t : targets) {
    if (t.Platform != "cloudflare-pages") continue;
    size_t at = t.Command.find("npx wrangler");
    // The prefix is everything before "npx wrangler", e.g. "cd web && npm run build && "; a
    // command without it, such as an evidence-only target's empty command, is replaced whole.
    std::string prefix = at == std::string::npos ? "" : t.Command.substr(0, at);
    std::string outDir = cfg->directory.empty() ? "dist" : cfg->directory;
    // The command already runs inside the cd folder, so a workflow directory "web/dist" with the
    // prefix "cd web && ..." becomes "dist".
    if (std::string buildDir = extractCdDir(prefix); !buildDir.empty() && outDir.starts_with(buildDir + "/")) {
      outDir.erase(0, buildDir.size() + 1);
    }
    // The workflow's values and the branch name come from the repository: quoted, so
    // they stay single words of the command.
    t.Command = prefix + "npx wrangler pages deploy " + shellQuote(outDir) +
                " --project-name=" + shellQuote(cfg->projectName) + " --branch=" + shellQuote(branch);
  }
}

}  // namespace brisko::detect
