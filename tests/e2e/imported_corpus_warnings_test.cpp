// Real CI files of public projects through `brisko migrate`: a warning about a job or step
// (lines taken out, steps written guarded, commands that could not be checked, ...) is
// given once, however many jobs or steps it holds for; only the texts each converter has
// always given may repeat.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/strings.h"
#include "support/imported_pipeline.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

struct CorpusKind {
  std::string folder;  // below the corpus
  std::string file;    // where the source keeps it in a repository
};

const CorpusKind kKinds[] = {
    {"github", ".github/workflows/ci.yml"}, {"gitlab", ".gitlab-ci.yml"},
    {"circleci", ".circleci/config.yml"},   {"bitbucket", "bitbucket-pipelines.yml"},
    {"azure", "azure-pipelines.yml"},       {"jenkins", "Jenkinsfile"},
    {"codebuild", "buildspec.yml"},
};

// The warnings a command printed ("  ● <text>" lines).
std::vector<std::string> warningLines(const std::string& out) {
  std::vector<std::string> found;
  const std::string shown = stripAnsi(out);
  for (std::string_view line : splitLines(shown)) {
    if (line.starts_with("  ● ")) found.emplace_back(line.substr(std::string_view("  ● ").size()));
  }
  return found;
}

// The texts each converter has always given, which may repeat (a dropped action, task or
// pipe per step, a cache or artifact step per job, the lines of a variables report).
bool convertersOwnText(const std::string& warning) {
  static const char* const kStarts[] = {"Skipped action: ", "Skipped: ", "Skipped Azure task: ", "Job uses Azure pool: ",
                                        "Variable group '", "Referenced action '", "  ", "SECRET: ", "SSM: "};
  static const char* const kHolds[] = {
      " — Brisko uses local filesystem cache", " — use brisko artifacts push", " — files persist between stages locally",
      "' uses Docker image: ", "': caches — ", "': artifacts — ", "': service '", "' has after_script — appended",
      "' has no script — likely uses `include:`", "': pipe '"};
  if (warning.empty()) return true;
  for (const char* s : kStarts) {
    if (warning.starts_with(s)) return true;
  }
  for (const char* h : kHolds) {
    if (contains(warning, h)) return true;
  }
  return false;
}

class ImportedCorpusWarnings : public ImportedPipelineTest {};

TEST_F(ImportedCorpusWarnings, EachFindingIsGivenOnce) {
  BRISKO_REQUIRE_CORPUS();
  std::size_t files = 0;
  for (const CorpusKind& kind : kKinds) {
    for (const auto& entry : std::filesystem::directory_iterator(corpusDir() + "/" + kind.folder)) {
      if (!entry.is_regular_file()) continue;
      SCOPED_TRACE(entry.path().string());
      ++files;
      TempRepo repo;
      std::filesystem::create_directories(std::filesystem::path(repo.file(kind.file)).parent_path());
      std::filesystem::copy_file(entry.path(), repo.file(kind.file));
      // A file with nothing to run converts to nothing, and says so, with its warnings.
      RunResult r = brisko(repo, {"migrate", kind.file});
      std::map<std::string, int> seen;
      for (const std::string& w : warningLines(r.out)) {
        if (++seen[w] != 2) continue;
        EXPECT_TRUE(convertersOwnText(w)) << "given twice: " << w;
      }
    }
  }
  EXPECT_GT(files, 20u);
}

}  // namespace
}  // namespace brisko::testkit
