// Worked examples: each input under tests/fixtures/migrate/<kind>/ converts to its golden
// pipeline text (<name>.brisko.yml) and report (<name>.report.txt), and the text loads back
// as planned.
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixtures.h"
#include "migrate/actions.h"
#include "migrate/azure.h"
#include "migrate/bitbucket.h"
#include "migrate/circleci.h"
#include "migrate/gitlab.h"
#include "roundtrip.h"

namespace brisko::migrate::testing {
namespace {

// One conversion's outputs side by side: the written pipeline text, the report compared with the
// .report.txt golden file, and the round-trip outcome, which starts as success.
struct Converted {
  std::string text;
  std::string report;
  ::testing::AssertionResult roundTrip = ::testing::AssertionSuccess();
};

// Warnings come before needed variables, each in the order the converter returned them, so the
// golden report pins that order too.
void listReport(std::string& out, const std::vector<std::string>& warnings, const std::vector<EnvVarRef>& vars) {
  for (const std::string& w : warnings) out += fmt::format("warning: {}\n", w);
  for (const EnvVarRef& v : vars) {
    out += fmt::format("needs: {} source={} used_in={} secret={} suggestion={}\n", v.Name, v.Source, v.UsedIn,
                       v.IsSecret, v.Suggestion);
  }
}

// The counters line is formatted by the caller because each converter's result counts different
// things; it becomes the report's first line.
template <class Planned>
Converted finish(const Planned& p, std::string counters) {
  Converted c{p.result.BriskoYAML, std::move(counters)};
  listReport(c.report, p.result.Warnings, p.result.EnvVarsNeeded);
  c.roundTrip = RoundTrips(p);
  return c;
}

// Any kind other than github, gitlab, circleci and bitbucket reaches the Azure Pipelines
// converter, which is how the azure parameter is served.
Converted convert(const std::string& kind, const std::string& input) {
  if (kind == "github") {
    auto p = ConvertActionsPlanned(Workflow{.Content = input});
    return finish(p, fmt::format("steps_kept={} steps_removed={} stages={}\n", p.result.StepsKept,
                                 p.result.StepsRemoved, p.result.StagesConverted));
  }
  if (kind == "gitlab") {
    auto p = ConvertGitLabPlanned(input);
    Converted c = finish(p, fmt::format("stages={} jobs={} jobs_skipped={}\n", p.result.StagesConverted,
                                        p.result.JobsConverted, p.result.JobsSkipped));
    // Deploy hints exist only in GitLab results, and they follow the warnings and variables in the
    // report.
    for (const DeployHint& h : p.result.DeployHints) {
      c.report += fmt::format("hint: {} | {} | {} | {}\n", h.Platform, h.Run, h.Stage, h.Source);
    }
    return c;
  }
  if (kind == "circleci") {
    auto p = ConvertCircleCIPlanned(input);
    return finish(p, fmt::format("jobs={} steps_kept={} steps_removed={}\n", p.result.JobsConverted,
                                 p.result.StepsKept, p.result.StepsRemoved));
  }
  if (kind == "bitbucket") {
    auto p = ConvertBitbucketPlanned(input);
    return finish(p, fmt::format("pipelines={} steps_kept={} steps_removed={}\n", p.result.PipelinesFound,
                                 p.result.StepsKept, p.result.StepsRemoved));
  }
  auto p = ConvertAzurePipelinesPlanned(input);
  return finish(p, fmt::format("stages={} jobs={} steps_kept={}\n", p.result.StagesConverted, p.result.JobsConverted,
                               p.result.StepsKept));
}

class GoldenTest : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenTest, ConvertsEveryExampleToItsGoldenText) {
  const std::string kind = GetParam();
  auto inputs = filesIn(fixturePath(kind), ".yml");
  // The .yml listing also returns the golden outputs, which end in .brisko.yml; erasing them
  // leaves only the inputs.
  std::erase_if(inputs, [](const std::string& f) { return f.ends_with(".brisko.yml"); });
  // Without this, an empty or misnamed fixture folder would pass with nothing checked.
  ASSERT_FALSE(inputs.empty());
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    Converted c = convert(kind, readText(input));
    // Drops the four characters of .yml, so deploy.yml gives deploy.brisko.yml and
    // deploy.report.txt.
    std::string base = input.substr(0, input.size() - 4);
    expectGolden(base + ".brisko.yml", c.text);
    expectGolden(base + ".report.txt", c.report);
    EXPECT_TRUE(c.roundTrip);
  }
}

// Each value names both the converter picked in convert and the fixture subfolder that is read.
INSTANTIATE_TEST_SUITE_P(Converters, GoldenTest,
                         ::testing::Values("github", "gitlab", "circleci", "bitbucket", "azure"));

}  // namespace
}  // namespace brisko::migrate::testing
