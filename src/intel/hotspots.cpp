// The change hotspots of the code-intelligence index: files touched most often in the
// last hundred commits.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/git.h"
#include "base/strings.h"
#include "intel/codeintel.h"

namespace brisko::intel {

namespace {

using Counts = std::map<std::string, long long, std::less<>>;

// Files changed at least twice, most changed first (ties stay in name order), at most
// `limit` when 0 < limit.
std::vector<GitHotspot> rank(const Counts& counts, int limit) {
  std::vector<GitHotspot> out;
  for (const auto& [name, n] : counts) {
    if (n >= 2) out.push_back({name, n, 0});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Changes > b.Changes; });
  if (limit > 0 && static_cast<size_t>(limit) < out.size()) out.resize(static_cast<size_t>(limit));
  return out;
}

// The distinct authors of each ranked file over the whole history, in one pass instead
// of one log per file. "-c" lists a merge's files that differ from every parent: exactly
// the merges a log limited to that one file shows. Without rename detection a move lists
// the path it left and the path it made, as the logs of the two paths show it; with it,
// a combined diff compares every merge with each parent in full, which makes the pass
// several times slower on a history of long-lived branches. Names are read as the files
// are named in both passes.
void countAuthors(const std::string& folder, std::vector<GitHotspot>& ranked) {
  auto out =
      git::gitOutput(git::gitPathArgs({"log", "-c", "--no-renames", "--name-only", "--format=%x00%an"}), folder);
  if (!out) {
    for (auto& h : ranked) h.Authors = 1;  // as a failed log of the file alone counts
    return;
  }
  std::map<std::string_view, std::set<std::string_view, std::less<>>, std::less<>> authors;
  for (const auto& h : ranked) authors[h.File];
  std::string_view author;
  for (auto line : splitLines(*out)) {
    if (!line.empty() && line.front() == '\0') {
      author = trimUnicodeSpace(line.substr(1));
      continue;
    }
    if (author.empty()) continue;
    auto it = authors.find(git::gitPath(trimUnicodeSpace(line)));
    if (it != authors.end()) it->second.emplace(author);
  }
  for (auto& h : ranked) h.Authors = static_cast<long long>(authors[h.File].size());
}

}  // namespace

// The changes come from the newest 100 commits with git's own rename detection, so a
// moved file counts under the path it moved to, and merges list no files. Only the
// ranked files need their authors, which a second pass over the whole history counts.
std::vector<GitHotspot> GitHotspots(const std::string& folder, int limit) {
  auto recent = git::gitOutput(git::gitPathArgs({"log", "--format=", "--name-only", "-100"}), folder);
  if (!recent) return {};
  Counts counts;
  for (auto line : splitLines(*recent)) {
    auto name = trimUnicodeSpace(line);
    if (!name.empty()) ++counts[git::gitPath(name)];
  }
  std::vector<GitHotspot> ranked = rank(counts, limit);
  if (!ranked.empty()) countAuthors(folder, ranked);
  return ranked;
}

}  // namespace brisko::intel
