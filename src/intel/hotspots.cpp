// The change hotspots of the code-intelligence index: files touched most often in the
// last hundred commits.
#include <algorithm>
#include <set>

#include "base/process.h"
#include "base/strings.h"
#include "intel/codeintel.h"

namespace brisko::intel {

namespace {

proc::Result gitIn(const std::string& folder, std::vector<std::string> args) {
  proc::Options o;
  o.argv = {"git"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.dir = folder;
  o.mergeOutput = false;
  return proc::run(o);
}

// git log prints a name holding unusual bytes (non-ASCII, control characters, quotes,
// backslashes) C-quoted: "caf\303\251.go". The name itself, for a pathspec; any other
// text unchanged.
std::string unquoteGitPath(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::string(s);
  static constexpr std::string_view kEscapes = "abtnvfr\"\\";
  static constexpr std::string_view kBytes = "\a\b\t\n\v\f\r\"\\";
  std::string_view body = s.substr(1, s.size() - 2);
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\') {
      out += body[i];
      continue;
    }
    if (++i == body.size()) return std::string(s);
    if (body[i] >= '0' && body[i] <= '7') {
      // Three octal digits, one byte.
      if (i + 2 >= body.size()) return std::string(s);
      int v = 0;
      for (size_t k = i; k < i + 3; ++k) {
        if (body[k] < '0' || body[k] > '7') return std::string(s);
        v = v * 8 + (body[k] - '0');
      }
      out += static_cast<char>(v);
      i += 2;
      continue;
    }
    size_t e = kEscapes.find(body[i]);
    if (e == std::string_view::npos) return std::string(s);
    out += kBytes[e];
  }
  return out;
}

// Distinct authors over the file's whole history; 1 when git fails. git log prints
// paths relative to the repository root, so the path is given as such: from a
// subfolder a plain path would match nothing. "literal" keeps "*" or "[" in a file
// name from being read as a pattern; a C-quoted name is unquoted first, or it would
// match nothing and count no author at all.
long long countAuthorsForFile(const std::string& folder, const std::string& name) {
  proc::Result r = gitIn(folder, {"log", "--format=%an", "--", ":(top,literal)" + unquoteGitPath(name)});
  if (!r.ok()) return 1;
  std::set<std::string_view> authors;
  for (auto line : splitLines(r.out)) {
    auto t = trimUnicodeSpace(line);
    if (!t.empty()) authors.insert(t);
  }
  return static_cast<long long>(authors.size());
}

}  // namespace

std::vector<GitHotspot> GitHotspots(const std::string& folder, int limit) {
  proc::Result r = gitIn(folder, {"log", "--format=", "--name-only", "-100"});
  if (!r.ok()) return {};
  std::map<std::string, long long, std::less<>> counts;
  for (auto line : splitLines(r.out)) {
    auto t = trimUnicodeSpace(line);
    if (t.empty()) continue;
    auto it = counts.find(t);
    if (it == counts.end()) {
      counts.emplace(std::string(t), 1);
    } else {
      ++it->second;
    }
  }
  std::vector<GitHotspot> out;
  for (const auto& [name, n] : counts) {
    if (n >= 2) out.push_back({name, n, 0});
  }
  // Ties stay in name order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Changes > b.Changes; });
  if (limit > 0 && static_cast<size_t>(limit) < out.size()) out.resize(static_cast<size_t>(limit));
  // The author count does not affect the ranking, so only the kept entries need it.
  for (auto& h : out) h.Authors = countAuthorsForFile(folder, h.File);
  return out;
}

}  // namespace brisko::intel
