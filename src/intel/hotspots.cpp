// The change hotspots of the code-intelligence index: files touched most often in the
// last hundred commits.
#include <algorithm>
#include <map>
#include <set>

#include "base/process.h"
#include "base/strings.h"
#include "intel/codeintel.h"

namespace brisko::intel {

namespace {

constexpr int kWindow = 100;  // commits whose changes are counted

using AuthorSets = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;

// Files changed at least twice, most changed first (ties stay in name order), at most
// `limit` when 0 < limit.
std::vector<GitHotspot> rank(const std::map<std::string, long long, std::less<>>& counts, int limit) {
  std::vector<GitHotspot> out;
  for (const auto& [name, n] : counts) {
    if (n >= 2) out.push_back({name, n, 0});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Changes > b.Changes; });
  if (limit > 0 && static_cast<size_t>(limit) < out.size()) out.resize(static_cast<size_t>(limit));
  return out;
}

// Only the ranked files need their authors followed further back.
void keepOnly(AuthorSets& authors, const std::vector<GitHotspot>& ranked) {
  AuthorSets kept;
  for (const auto& h : ranked) {
    auto node = authors.extract(h.File);
    if (node) {
      kept.insert(std::move(node));
    } else {
      kept[h.File];
    }
  }
  authors = std::move(kept);
}

}  // namespace

// One git pass over the whole history gives both numbers: the newest 100 commits count
// the changes (merges list no files there, as in a plain log), every commit adds its
// author to the files it touched. "-c" lists a merge's files that differ from every
// parent: exactly the merges a log limited to that one file shows, so each count equals
// that of `git log -- <file>`. Without rename detection a move lists both paths, as the
// logs of the two paths show it; with it, a combined diff compares every merge with each
// parent in full, which makes the pass several times slower on a history of long-lived
// branches. Names are matched as git prints them (C-quoted when unusual), the form the
// hotspots are shown in.
std::vector<GitHotspot> GitHotspots(const std::string& folder, int limit) {
  proc::Options o;
  o.argv = {"git", "log", "-c", "--no-renames", "--name-only", "--format=%x00%P%x00%an"};
  o.dir = folder;
  o.mergeOutput = false;
  proc::Result r = proc::run(o);
  if (!r.ok()) return {};

  std::map<std::string, long long, std::less<>> counts;
  AuthorSets authors;
  std::vector<GitHotspot> ranked;
  int commits = 0;
  bool merge = false;
  std::string_view author;
  for (auto line : splitLines(r.out)) {
    if (!line.empty() && line.front() == '\0') {
      if (++commits == kWindow + 1) {
        ranked = rank(counts, limit);
        keepOnly(authors, ranked);
      }
      line.remove_prefix(1);
      size_t sep = line.find('\0');
      std::string_view parents = line.substr(0, sep);
      merge = parents.find(' ') != std::string_view::npos;
      author = sep == std::string_view::npos ? std::string_view() : trimUnicodeSpace(line.substr(sep + 1));
      continue;
    }
    auto name = trimUnicodeSpace(line);
    if (name.empty()) continue;
    if (commits <= kWindow) {
      if (!merge) ++counts[std::string(name)];
      if (!author.empty()) authors[std::string(name)].emplace(author);
    } else if (!author.empty()) {
      if (auto it = authors.find(name); it != authors.end()) it->second.emplace(author);
    }
  }
  if (commits <= kWindow) ranked = rank(counts, limit);
  for (auto& h : ranked) {
    auto it = authors.find(h.File);
    h.Authors = it == authors.end() ? 0 : static_cast<long long>(it->second.size());
  }
  return ranked;
}

}  // namespace brisko::intel
