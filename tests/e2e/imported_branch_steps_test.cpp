// Steps whose source runs them on certain branches only (GitHub `if: github.ref == …`,
// Azure `condition: eq(variables['Build.SourceBranch'], …)`), converted and run by
// `brisko run` on main and on a feature branch, with sh as dash: a step runs on its branch,
// and on another the run says it skipped it and passes; conditions brisko cannot tell keep
// their steps guarded.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/strings.h"
#include "support/imported_pipeline.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

struct BranchStepCase {
  std::string label;
  std::string file;
  std::string content;
  std::vector<BranchRun> runs;
};

const std::vector<BranchStepCase>& branchStepCases() {
  static const std::vector<BranchStepCase> cases = {
      {"github",
       ".github/workflows/ci.yml",
       "on: [push, pull_request]\n"
       "jobs:\n  build:\n    runs-on: ubuntu-latest\n    steps:\n"
       "      - run: touch always.txt\n"
       "      - run: touch main.txt\n        if: github.ref == 'refs/heads/main'\n"
       "      - run: touch push-main.txt\n        if: github.ref == 'refs/heads/main' && github.event_name == 'push'\n"
       "      - run: touch name-main.txt\n        if: ${{ success() && github.ref_name == 'main' }}\n"
       "      - uses: ./.github/actions/stamp\n        if: github.ref == 'refs/heads/main'\n"
       "      - run: touch tag.txt\n        if: startsWith(github.ref, 'refs/tags/')\n"
       "      - run: touch unknown.txt\n        if: github.ref == 'refs/heads/main' && env.DEPLOY == 'yes'\n"
       "      - run: touch pr-main.txt\n"
       "        if: github.ref == 'refs/heads/main' && github.event_name == 'pull_request_target'\n",
       {{"main", {"always.txt", "main.txt", "push-main.txt", "name-main.txt", "action.txt"},
         {"tag.txt", "unknown.txt", "pr-main.txt"}, {}},
        {"feature",
         {"always.txt"},
         {"main.txt", "push-main.txt", "name-main.txt", "action.txt", "tag.txt", "unknown.txt", "pr-main.txt"},
         {"build-2", "build-3", "build-4", "build-5"}}}},
      {"azure",
       "azure-pipelines.yml",
       "trigger: [main]\n"
       "steps:\n"
       "  - script: touch always.txt\n"
       "  - script: touch main.txt\n"
       "    condition: and(succeeded(), eq(variables['Build.SourceBranch'], 'refs/heads/main'))\n"
       "  - script: touch name-main.txt\n    condition: eq(variables['Build.SourceBranchName'], 'main')\n"
       "  - bash: touch either.txt\n"
       "    condition: or(eq(variables['Build.SourceBranchName'], 'feature'), "
       "eq(variables['Build.SourceBranchName'], 'main'))\n"
       "  - script: touch pr.txt\n    condition: eq(variables['Build.Reason'], 'PullRequest')\n",
       {{"main", {"always.txt", "main.txt", "name-main.txt", "either.txt"}, {"pr.txt"}, {}},
        {"feature", {"always.txt", "either.txt"}, {"main.txt", "name-main.txt", "pr.txt"}, {"build-2", "build-3"}}}},
      {"composite action",
       "action.yml",
       "name: Stamp\nruns:\n  using: composite\n  steps:\n"
       "    - {run: touch always.txt, shell: bash}\n"
       "    - {run: touch main.txt, shell: bash, if: \"github.ref == 'refs/heads/main'\"}\n",
       {{"main", {"always.txt", "main.txt"}, {}, {}}, {"feature", {"always.txt"}, {"main.txt"}, {"stamp-2"}}}},
  };
  return cases;
}

void PrintTo(const BranchStepCase& c, std::ostream* os) { *os << c.label; }

class ImportedBranchSteps : public DashPipelineTest, public ::testing::WithParamInterface<BranchStepCase> {};

TEST_P(ImportedBranchSteps, RunOnTheirBranchAndSaySoElsewhere) {
  const BranchStepCase& c = GetParam();
  TempRepo repo;
  repo.write(".github/actions/stamp/action.yml",
             "runs:\n  using: composite\n  steps:\n    - {run: touch action.txt, shell: bash}\n");
  convert(repo, c.file, c.content);
  repo.commit("converted");
  for (const BranchRun& b : c.runs) {
    SCOPED_TRACE(b.branch);
    onBranch(repo, b.branch);
    RunResult run = [&] {
      const InTree inTree(repo);
      return brisko(repo, {"run", "--verbose"});
    }();
    const std::string yml = repo.read("brisko.yml");
    EXPECT_EQ(run.exitCode, 0) << yml << run.out << run.err;
    EXPECT_TRUE(contains(stripAnsi(run.out), "Pipeline passed")) << run.out;
    expectMarkers(repo, run, b.ran, b.never);
    for (const std::string& step : b.skipped) {
      const std::string said = "brisko: step '" + step + "' runs only on branch";
      const std::string tail = "(this run: " + b.branch + ") — skipped\n";
      const std::size_t at = run.err.find(said);
      ASSERT_NE(at, std::string::npos) << said << "\n" << yml << run.err;
      EXPECT_EQ(run.err.compare(run.err.find('(', at), tail.size(), tail), 0) << run.err.substr(at, 200);
    }
    if (b.skipped.empty()) {
      EXPECT_FALSE(contains(run.err, "— skipped")) << run.err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ImportedBranchSteps, ::testing::ValuesIn(branchStepCases()),
                         [](const auto& info) { return paramName(info.param.label); });

}  // namespace
}  // namespace brisko::testkit
