// Real CI files of public projects through `brisko migrate`: the warnings about what the
// converted steps run (lines taken out, steps written guarded, commands that could not be
// checked) are given once each, however many jobs or steps they hold for.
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

// A warning about what a converted step runs: it names the marker it was written under,
// or says the command could not be checked.
bool aboutWhatAStepRuns(const std::string& warning) {
  return contains(warning, "(marked \"# brisko:") || contains(warning, "could not be checked");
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
        if (!aboutWhatAStepRuns(w)) continue;
        EXPECT_EQ(++seen[w], 1) << w;
      }
    }
  }
  EXPECT_GT(files, 20u);
}

}  // namespace
}  // namespace brisko::testkit
