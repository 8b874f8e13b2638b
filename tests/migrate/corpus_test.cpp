// Real CI files of public projects: every file of the five kinds converts, and the text
// loads back with exactly the commands the converter meant to write.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/kit.h"

#include "base/yaml.h"
#include "fixtures.h"
#include "migrate/actions.h"
#include "migrate/azure.h"
#include "migrate/bitbucket.h"
#include "migrate/buildspec.h"
#include "migrate/circleci.h"
#include "migrate/gitlab.h"
#include "migrate/jenkins.h"
#include "migrate/matrix.h"
#include "migrate/node_text.h"
#include "migrate/shell_rules.h"
#include "migrate/shell_script.h"
#include "roundtrip.h"

namespace brisko::migrate::testing {
namespace {

std::string corpusDir(const std::string& kind) { return ::brisko::testkit::corpusDir() + "/" + kind; }

std::vector<std::string> plannedRuns(const PipelinePlan& plan) {
  std::vector<std::string> out;
  for (const PlannedStage& s : plan.stages) {
    for (const PlannedCheck& c : s.checks) {
      if (c.run) out.push_back(*c.run);
    }
  }
  return out;
}

// The commands of every non-blank run step, as the converter rewrites them, read straight
// from the source.
std::multiset<std::string> workflowRunSteps(const std::string& content) {
  std::multiset<std::string> out;
  auto root = yaml::parse(content);
  if (!root) return out;
  const yaml::Node* jobs = field(&*root, "jobs");
  if (!isMap(jobs)) return out;
  for (const yaml::Pair& job : jobs->pairs) {
    const yaml::Node* steps = field(&job.value, "steps");
    if (!isSeq(steps)) continue;
    // A matrix job runs with its chosen combination's values in its steps.
    const std::optional<MatrixChoice> matrix = gitHubMatrixChoice(job.value);
    for (const yaml::Node& step : steps->items) {
      auto run = asText(field(&step, "run"));
      if (!run || trimSpace(*run).empty()) continue;
      out.insert(rewriteSecretRefs(matrix ? withGitHubMatrixRefs(*run, matrix->values) : *run));
    }
  }
  return out;
}

// What the sh rule of a shell that stops at a failing command puts before a script.
constexpr std::string_view kExitsOnError = "set -e\n";

bool carriesScript(std::string_view planned, const std::string& run, const std::string& script) {
  if (planned == script || planned == "set -e\n" + script) return true;
  if (planned.starts_with("bash ") && planned.ends_with(" -c " + shellQuote(script))) return true;
  return planned == underShell(run, ShellRule{ScriptShell::Python, ""}) ||
         planned == underShell(run, ShellRule{ScriptShell::Pwsh, ""});
}

// Whether a planned command carries the run text: as it stands (a shell brisko has no rule
// for, such as cmd, keeps it whole), after "set -e", or as the script of "bash <flags> -c";
// machine-wide lines commented out first; for Python and
// PowerShell steps, unchanged under their interpreter; after the lines that set the step's
// variables, folder and step files, when it has any.
bool carries(const std::string& planned, const std::string& run) {
  if (planned == run) return true;
  // The script as the writer takes commands out under a shell that stops at a failing
  // command, the rule of every source but Azure's; without the wrapping that rule brings.
  std::string script = convertScript(run, ShellRule{ScriptShell::Sh, "-e"}).run;
  if (script.starts_with(kExitsOnError)) script.erase(0, kExitsOnError.size());
  if (carriesScript(planned, run, script)) return true;
  if (!planned.starts_with("export ") && !planned.starts_with("cd ") && !planned.starts_with("mkdir -p ")) return false;
  for (std::size_t at = planned.find('\n'); at != std::string::npos; at = planned.find('\n', at + 1)) {
    if (carriesScript(std::string_view(planned).substr(at + 1), run, script)) return true;
  }
  return false;
}

bool multiLine(std::string_view command) {
  while (command.ends_with('\n')) command.remove_suffix(1);
  return command.find('\n') != std::string_view::npos;
}

// A step's own variables and folder (an "export" line, a "cd <dir> || exit 1" line) come
// before its command; what follows must still carry the rule.
std::string_view withoutStepContext(std::string_view run) {
  auto dropLine = [&](std::string_view prefix, std::string_view suffix) {
    std::size_t end = run.find('\n');
    if (end != std::string_view::npos && run.starts_with(prefix) && run.substr(0, end).ends_with(suffix)) {
      run.remove_prefix(end + 1);
    }
  };
  // The source's workspace variable, then the step's own variables.
  dropLine("export ", "");
  dropLine("export ", "");
  dropLine("cd ", " || exit 1");
  return run;
}

// Only comments and the no-ops left by commented lines of the no-op tables.
bool onlyCommented(std::string_view command) {
  for (std::string_view line : splitLines(command)) {
    line = trimSpace(line);
    if (line.empty() || line.starts_with('#')) continue;
    if (!line.starts_with(": ")) return false;
    const std::string_view after = line.substr(2);
    if (std::none_of(noOpTables().begin(), noOpTables().end(),
                     [&](const NoOpTable& t) { return after.starts_with(t.marker); })) {
      return false;
    }
  }
  return true;
}

// Every command of several lines keeps its source's failure rule (or is only commented
// lines).
void everyMultiLineRunHasItsRule(const std::string& path, const PipelinePlan& plan) {
  for (const std::string& whole : plannedRuns(plan)) {
    std::string_view run = withoutStepContext(whole);
    if (!multiLine(run)) continue;
    bool rule = run.starts_with("set -e\n") || (run.starts_with("bash ") && run.find(" -c ") != std::string::npos) ||
                onlyCommented(run);
    EXPECT_TRUE(rule) << path << ": " << whole;
  }
}

template <class Planned>
void checkConverted(const std::string& path, const Planned& p, std::string_view failPrefix) {
  SCOPED_TRACE(path);
  EXPECT_TRUE(p.result.BriskoYAML.starts_with(kPipelineHeader)) << p.result.BriskoYAML;
  for (const std::string& w : p.result.Warnings) EXPECT_FALSE(w.starts_with(failPrefix)) << w;
  EXPECT_TRUE(RoundTrips(p));
}

TEST(Corpus, GitHubWorkflows) {
  BRISKO_REQUIRE_CORPUS();
  auto files = filesIn(corpusDir("github"));
  ASSERT_FALSE(files.empty());
  for (const std::string& path : files) {
    std::string content = readText(path);
    auto p = ConvertActionsPlanned(Workflow{.Content = content});
    checkConverted(path, p, "Failed to parse workflow: ");
    // Every run step of the source reaches a check, with its shell's rule.
    std::vector<std::string> runs = plannedRuns(p.plan);
    for (const std::string& run : workflowRunSteps(content)) {
      EXPECT_TRUE(std::any_of(runs.begin(), runs.end(), [&](const std::string& r) { return carries(r, run); }))
          << path << ": run step not converted: " << run;
    }
  }
}

TEST(Corpus, GitLabFiles) {
  BRISKO_REQUIRE_CORPUS();
  auto files = filesIn(corpusDir("gitlab"));
  ASSERT_FALSE(files.empty());
  for (const std::string& path : files) {
    auto p = ConvertGitLabPlanned(readText(path));
    checkConverted(path, p, "Failed to parse .gitlab-ci.yml: ");
    everyMultiLineRunHasItsRule(path, p.plan);
    EXPECT_GT(p.result.JobsConverted, 0) << path;
  }
}

TEST(Corpus, CircleCIConfigs) {
  BRISKO_REQUIRE_CORPUS();
  auto files = filesIn(corpusDir("circleci"));
  ASSERT_FALSE(files.empty());
  for (const std::string& path : files) {
    auto p = ConvertCircleCIPlanned(readText(path));
    checkConverted(path, p, "Failed to parse CircleCI config: ");
    everyMultiLineRunHasItsRule(path, p.plan);
    EXPECT_GT(p.result.JobsConverted, 0) << path;
  }
}

TEST(Corpus, BitbucketPipelines) {
  BRISKO_REQUIRE_CORPUS();
  auto files = filesIn(corpusDir("bitbucket"));
  ASSERT_FALSE(files.empty());
  for (const std::string& path : files) {
    auto p = ConvertBitbucketPlanned(readText(path));
    checkConverted(path, p, "Failed to parse bitbucket-pipelines.yml: ");
    everyMultiLineRunHasItsRule(path, p.plan);
  }
}

TEST(Corpus, AzurePipelines) {
  BRISKO_REQUIRE_CORPUS();
  auto files = filesIn(corpusDir("azure"));
  ASSERT_FALSE(files.empty());
  for (const std::string& path : files) {
    checkConverted(path, ConvertAzurePipelinesPlanned(readText(path)), "Failed to parse azure-pipelines.yml: ");
  }
}

TEST(Corpus, CodeBuildBuildspecs) {
  BRISKO_REQUIRE_CORPUS();
  auto files = filesIn(corpusDir("codebuild"));
  ASSERT_FALSE(files.empty());
  for (const std::string& path : files) {
    auto p = ConvertBuildspecPlanned(readText(path));
    checkConverted(path, p, "Failed to parse buildspec.yml: ");
    everyMultiLineRunHasItsRule(path, p.plan);
  }
}

TEST(Corpus, Jenkinsfiles) {
  BRISKO_REQUIRE_CORPUS();
  auto files = filesIn(corpusDir("jenkins"));
  ASSERT_FALSE(files.empty());
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    auto p = ConvertJenkinsfilePlanned(readText(path));
    EXPECT_TRUE(RoundTrips(p));
    everyMultiLineRunHasItsRule(path, p.plan);
  }
}

// Every file of the corpus reads, including one with a node property (an anchor) on its own
// line before a multi-line plain scalar ("key:\n  &a first line\n  second line"). (Keys
// that repeat are the converters' to judge.)
TEST(Corpus, EveryFileReads) {
  BRISKO_REQUIRE_CORPUS();
  for (const char* kind : {"github", "gitlab", "circleci", "bitbucket", "azure", "codebuild"}) {
    for (const std::string& path : filesIn(corpusDir(kind))) {
      auto root = yaml::parse(readText(path), {.uniqueKeys = false});
      EXPECT_TRUE(root.has_value()) << path << ": " << (root ? "" : root.error().message());
    }
  }
}

}  // namespace
}  // namespace brisko::migrate::testing
