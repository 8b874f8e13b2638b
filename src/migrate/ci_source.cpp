// Lookups over the CI-source rows.
#include "migrate/ci_source.h"

#include <stdexcept>

#include "base/strings.h"

namespace brisko::migrate {

// The candidate list is built on the first call and kept for the rest of the run. It holds every
// row's init paths, rows in ciSources order and each row's paths in their own order. Each entry's
// views point into the rows' static arrays, so the returned span stays valid. A row with no init
// paths, such as buildspec, adds nothing.
std::span<const ciFileCandidate> ciFileCandidates() {
  static const std::vector<ciFileCandidate> candidates = [] {
    std::vector<ciFileCandidate> out;
    for (const CISource& source : ciSources()) {
      for (std::string_view path : source.initPaths) out.push_back({path, source.name, source.key});
    }
    return out;
  }();
  return candidates;
}

// Linear search in row order; the pointer refers to the static row array, so callers may keep it.
const CISource* ciSource(std::string_view key) {
  for (const CISource& source : ciSources()) {
    if (source.key == key) return &source;
  }
  return nullptr;
}

ShellRule sourceShell(std::string_view key) {
  const CISource* source = ciSource(key);
  if (source == nullptr) throw std::logic_error("no CI-source row for " + std::string(key));
  return shellRule(source->shell);
}

// An unknown key yields a default CIConversion: known false, empty yaml, all counters zero.
CIConversion convertCIFile(std::string_view text, std::string_view key, std::string_view root) {
  const CISource* source = ciSource(key);
  return source != nullptr ? source->convert(text, root) : CIConversion{};
}

// Rows are tried in table order and the first word or suffix hit wins. For example,
// "ci/gitlab/Jenkinsfile" lower-cases to a path holding "gitlab", so it gives "gitlab" before the
// Jenkins row is reached. The fallback row is only remembered during the scan, so it wins only
// when no row matches. With no fallback row the result is an empty view.
std::string_view ciKeyForPath(std::string_view path) {
  const std::string p = lower(path);
  const CISource* fallback = nullptr;
  for (const CISource& source : ciSources()) {
    if (source.fallback) fallback = &source;
    for (std::string_view word : source.pathWords) {
      if (p.find(word) != std::string::npos) return source.key;
    }
    for (std::string_view suffix : source.pathSuffixes) {
      if (p.ends_with(suffix)) return source.key;
    }
  }
  return fallback != nullptr ? fallback->key : std::string_view();
}

}  // namespace brisko::migrate
