// The migration-source scan: other systems' CI and build files in a repository.
#include "detect/ciproviders.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "base/fs.h"
#include "base/paths.h"
#include "base/strings.h"
#include "base/walk.h"
#include "detect/internal.h"

namespace brisko::detect {

namespace {

// Build-file searches look one level deeper for WEB-INF/web.xml, which sits at
// src/main/webapp/WEB-INF in the standard layout.
constexpr int kWarSearchDepth = kMaxScanDepth + 1;

const RE2& blockCommentRe() {
  static const RE2 re(R"((?s)/\*.*?\*/)");
  return re;
}
// Matches <<TAG or <<-TAG at the end of a line, with trailing blanks allowed, and captures the
// tag: "user_data = <<-EOT" captures "EOT".
const RE2& heredocOpenerRe() {
  static const RE2 re(R"(<<-?([A-Za-z_][A-Za-z0-9_]*)\s*$)");
  return re;
}
// Captures only the type of a header such as resource "aws_codepipeline" "main" {; \s also matches
// line breaks, so a header split over lines still matches.
const RE2& resourceHeaderRe() {
  static const RE2 re(R"re(resource\s+"([A-Za-z0-9_]+)"\s+"[^"]*"\s*\{)re");
  return re;
}

// Since listDir never descends, name is a single path element of the listed folder.
struct Entry {
  std::string name;
  bool isDir;
};

// The entries directly in dir, in name order (symbolic links count as files); empty when
// the folder cannot be listed.
std::vector<Entry> listDir(const std::string& dir) {
  std::vector<Entry> out;
  (void)fs::walk(dir, {}, [&](const std::string& rel, bool isDir, int) {
    out.push_back({rel, isDir});
    return isDir ? fs::WalkAction::SkipDir : fs::WalkAction::Continue;
  });
  return out;
}

// Every scan walk shares this depth limit and the SkipDirNames list; extraSkips is taken by value
// so its names can be moved onto the end of that list.
fs::WalkOptions buildWalkOptions(std::vector<std::string> extraSkips = {}) {
  fs::WalkOptions o;
  o.maxDepth = kMaxScanDepth;
  o.skipDirNames = SkipDirNames();
  for (auto& s : extraSkips) o.skipDirNames.push_back(std::move(s));
  return o;
}

// Found files as sources relative to the root, each once, in walk order.
std::vector<CIProvider> relativeSources(const std::string& root, const std::vector<std::string>& paths,
                                        std::string_view marker) {
  std::vector<CIProvider> out;
  std::set<std::string> seen;
  for (const auto& p : paths) {
    auto rel = relPath(root, p);
    // Paths that relPath cannot express under root are dropped, and the set keeps only the first
    // sighting of a relative path, so output follows walk order.
    if (!rel || !seen.insert(*rel).second) continue;
    out.push_back({std::string(marker), *rel});
  }
  return out;
}

// The list entry that one of the root's files matches ignoring case, spelled as listed.
std::optional<std::string_view> matchIgnoringCase(std::string_view name, std::span<const std::string_view> list) {
  // Both sides are lowered before comparing and the table's spelling is returned: a root file
  // "berksfile" gives "Berksfile". The first matching entry in list order wins.
  std::string n = lower(name);
  for (std::string_view want : list) {
    if (n == lower(want)) return want;
  }
  return std::nullopt;
}

bool hasCookbook(const std::string& root) {
  // A cookbook is a non-skipped subfolder of cookbooks/ holding metadata.rb; plain files directly
  // in cookbooks/ do not count.
  std::string dir = fs::joinPath(root, "cookbooks");
  if (!fs::isDir(dir)) return false;
  for (const auto& e : listDir(dir)) {
    if (!e.isDir || IsSkipDir(e.name)) continue;
    if (fileExists(fs::joinPath(fs::joinPath(dir, e.name), "metadata.rb"))) return true;
  }
  return false;
}

bool rootHasBuildDescriptor(const std::string& root) {
  // Only the root is checked, so a pom.xml in a subfolder does not stop the legacy-WAR scan.
  for (std::string_view f : {"pom.xml", "build.gradle", "build.gradle.kts", "build.xml"}) {
    if (fileExists(fs::joinPath(root, f))) return true;
  }
  return false;
}

bool isWebInfDescriptor(std::string_view path) {
  // The file must sit directly in a folder named exactly WEB-INF, case included:
  // "app/src/main/webapp/WEB-INF/web.xml" passes, while a slash-less "web.xml" or
  // "WEB-INF/sub/web.xml" does not.
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return false;
  return fs::lastElement(path.substr(0, slash)) == "WEB-INF";
}

}  // namespace

bool isBuildspecName(std::string_view name) {
  // The test runs on the lowered name, so "BuildSpec_Prod.YAML" passes; any text may sit between
  // the buildspec_ prefix and the extension.
  std::string n = lower(name);
  if (n == "buildspec.yml" || n == "buildspec.yaml") return true;
  return n.starts_with("buildspec_") && (n.ends_with(".yml") || n.ends_with(".yaml"));
}

std::string_view markerForResource(std::string_view resourceType) {
  // The first row with this type wins; the returned view points into the static table, so it stays
  // valid after the call.
  for (const auto& row : tfPipelineResources()) {
    if (row.resourceType == resourceType) return row.marker;
  }
  return {};
}

std::string preprocessHcl(std::string_view text) {
  std::string s(text);
  // Block comments go before the line pass, so a multi-line comment cannot hide a heredoc opener
  // or be mistaken for code; the text on either side of it ends up on one line.
  RE2::GlobalReplace(&s, blockCommentRe(), "");

  std::string out;
  out.reserve(s.size());
  std::string heredocTag;  // empty: not inside a heredoc
  bool first = true;
  for (std::string_view line : splitLines(s)) {
    // The separator is written before the line is judged, so a dropped line still leaves its
    // newline and the line count after comment removal is unchanged.
    if (!first) out += '\n';
    first = false;

    // Inside a heredoc every line is blanked until one whose trimmed text equals the tag, and that
    // closing line is blanked too; an unclosed heredoc blanks the rest of the file.
    if (!heredocTag.empty()) {
      if (trimSpace(line) == heredocTag) heredocTag.clear();
      continue;
    }
    size_t lead = line.find_first_not_of(" \t");
    std::string_view body = lead == std::string_view::npos ? std::string_view{} : line.substr(lead);
    // Only whole-line comments are dropped; a # comment after code on the same line stays.
    if (body.starts_with("#") || body.starts_with("//")) continue;
    re2::StringPiece input(line.data(), line.size());
    re2::StringPiece match[2];  // the opener, its tag
    if (heredocOpenerRe().Match(input, 0, input.size(), RE2::UNANCHORED, match, 2)) {
      // Text before the opener is kept and the opener dropped: "  user_data = <<EOT" becomes "
      // user_data = ", and the following lines are blanked up to EOT.
      out.append(line.data(), static_cast<size_t>(match[0].data() - line.data()));
      heredocTag.assign(match[1].data(), match[1].size());
      continue;
    }
    out += line;
  }
  return out;
}

std::vector<CIProvider> ScanJenkins(const std::string& root) {
  // findFiles gives full paths; relativeSources turns them into root-relative names and removes
  // repeats.
  return relativeSources(root, findFiles(root, "Jenkinsfile", kMaxScanDepth), "ci:jenkins");
}

std::vector<CIProvider> ScanAnt(const std::string& root) {
  return relativeSources(root, findFiles(root, "build.xml", kMaxScanDepth), "ci:ant");
}

std::vector<CIProvider> ScanBuildspec(const std::string& root) {
  std::vector<CIProvider> out;
  (void)fs::walk(root, buildWalkOptions(), [&](const std::string& rel, bool isDir, int) {
    if (!isDir && isBuildspecName(fs::lastElement(rel))) out.push_back({"ci:aws-codebuild", rel});
    return fs::WalkAction::Continue;
  });
  return out;
}

std::vector<CIProvider> ScanTerraformPipelines(const std::string& root) {
  std::map<std::string_view, std::string> fileOf;  // marker -> first declaring file
  (void)fs::walk(root, buildWalkOptions({".terraform"}), [&](const std::string& rel, bool isDir, int) {
    // Files under .terraform are never reached, and unreadable .tf files are passed over.
    if (isDir || !rel.ends_with(".tf")) return fs::WalkAction::Continue;
    auto text = readFileString(fs::joinPath(root, rel));
    if (!text) return fs::WalkAction::Continue;
    std::string cleaned = preprocessHcl(*text);
    re2::StringPiece input(cleaned);
    std::string type;
    // FindAndConsume advances input past each header, so every header in the file is seen; only
    // the first file in walk order to declare a marker is recorded.
    while (RE2::FindAndConsume(&input, resourceHeaderRe(), &type)) {
      std::string_view marker = markerForResource(type);
      if (!marker.empty() && !fileOf.contains(marker)) fileOf.emplace(marker, rel);
    }
    return fs::WalkAction::Continue;
  });
  std::vector<CIProvider> out;
  // Output follows table order, not walk order: if a codepipeline file is walked before a
  // codebuild file, the codebuild source is still listed first.
  for (const auto& row : tfPipelineResources()) {
    if (auto it = fileOf.find(row.marker); it != fileOf.end()) out.push_back({std::string(row.marker), it->second});
  }
  return out;
}

std::optional<CIProvider> ScanChef(const std::string& root) {
  // Precedence is a cookbooks/ folder, then a policy file, then cookbook files; the first kind
  // found decides the reported file.
  if (hasCookbook(root)) return CIProvider{"ci:chef", "cookbooks"};

  std::vector<Entry> entries = listDir(root);
  for (const auto& e : entries) {
    if (e.isDir) continue;
    // Root files are visited in name order, so the first listed policy file is reported.
    if (auto name = matchIgnoringCase(e.name, chefPolicyFiles())) return CIProvider{"ci:chef", std::string(*name)};
  }

  std::set<std::string_view> present;
  for (const auto& e : entries) {
    if (e.isDir) continue;
    // present holds the table's spellings, so "Kitchen.yml" and "kitchen.yml" collapse into one
    // entry and count once.
    if (auto name = matchIgnoringCase(e.name, chefCookbookFiles())) present.insert(*name);
  }
  // One kitchen file alone is too weak a sign.
  if (!present.contains("metadata.rb") && present.size() < 2) return std::nullopt;
  // The reported file is the first present name in table order: with metadata.rb present it is
  // "metadata.rb"; with only .kitchen.yml and kitchen.yml it is ".kitchen.yml".
  for (std::string_view name : chefCookbookFiles()) {
    if (present.contains(name)) return CIProvider{"ci:chef", std::string(name)};
  }
  return std::nullopt;
}

std::optional<CIProvider> ScanLegacyWAR(const std::string& root) {
  if (rootHasBuildDescriptor(root)) return std::nullopt;
  // The first web.xml inside WEB-INF that relPath can express is the result.
  for (const auto& path : findFiles(root, "web.xml", kWarSearchDepth)) {
    if (!isWebInfDescriptor(path)) continue;
    if (auto rel = relPath(root, path)) return CIProvider{"project:java-war-legacy", *rel};
  }
  return std::nullopt;
}

// Runs the full scan on each call.
bool HasLegacyWAR(const std::string& root) { return ScanLegacyWAR(root).has_value(); }

std::optional<CIProvider> ScanShellOnly(const std::string& root) {
  // Markers are checked by exact name at the root only.
  for (std::string_view m : projectMarkers()) {
    if (fileExists(fs::joinPath(root, m))) return std::nullopt;
  }
  if (HasLegacyWAR(root)) return std::nullopt;
  std::string joined;
  for (const auto& e : listDir(root)) {
    if (e.isDir) continue;
    size_t dot = e.name.rfind('.');
    // The extension test is case-sensitive, so "RUN.SH" is not counted; names are joined in name
    // order with bare commas, e.g. "build.sh,deploy.sh".
    if (dot == std::string::npos || e.name.substr(dot) != ".sh") continue;
    if (!joined.empty()) joined += ',';
    joined += e.name;
  }
  if (joined.empty()) return std::nullopt;
  // ConfigFile holds that comma-separated list rather than one path.
  return CIProvider{"project:shell-scripts", joined};
}

std::vector<CIProvider> ScanCIProviders(const std::string& root) {
  std::vector<CIProvider> all;
  auto append = [&](std::vector<CIProvider> found) {
    for (auto& p : found) all.push_back(std::move(p));
  };
  auto appendOne = [&](std::optional<CIProvider> found) {
    if (found) all.push_back(std::move(*found));
  };
  append(ScanJenkins(root));
  append(ScanBuildspec(root));
  append(ScanTerraformPipelines(root));
  appendOne(ScanChef(root));
  append(ScanAnt(root));
  appendOne(ScanLegacyWAR(root));
  appendOne(ScanShellOnly(root));

  std::vector<CIProvider> out;
  std::set<std::string> seen;
  for (auto& p : all) {
    // Only the marker is lowered, so ConfigFile compares case-sensitively; the first of a repeated
    // pair is kept, preserving scanner order.
    if (seen.insert(lower(p.Marker) + "|" + p.ConfigFile).second) out.push_back(std::move(p));
  }
  return out;
}

}  // namespace brisko::detect
