// The claim-once rule of conditions carried down to a check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "migrate/guards.h"
#include "migrate/pipeline_text.h"

namespace brisko::migrate {
namespace {

// The job claims whenever it has any condition, but only a plain condition is written into its
// warning, and a second note adds nothing: in the both case the warning holds if: a alone.
TEST(Guard, TheOutermostUnitClaimsAndWarnsOnceForItsPlainConditions) {
  struct Case {
    std::string name;
    std::string plain;  // the job's own condition
    std::string named;  // one the job words itself
    bool jobClaims;
    std::vector<std::string> jobWarnings;
    bool stepClaims;  // a step with a condition of its own
    std::vector<std::string> stepWarnings;
  } cases[] = {
      {"nothing: the step claims its own", "", "", false, {}, true, {guardWarning("Step 's'", "if: b")}},
      {"a plain condition", "if: a", "", true, {guardWarning("Job 'j'", "if: a")}, false, {}},
      {"a named condition only: claimed, no warning", "", "runs-on: windows", true, {}, false, {}},
      {"both: the warning lists the plain one", "if: a", "runs-on: windows", true,
       {guardWarning("Job 'j'", "if: a")}, false, {}},
  };
  for (const Case& c : cases) {
    Guard job = Guard().with(c.plain).withNamed(c.named);
    EXPECT_EQ(job.claim("Job 'j'"), c.jobClaims) << c.name;
    EXPECT_EQ(job.claimed(), c.jobClaims) << c.name;
    std::vector<std::string> jobWarnings;
    job.note(jobWarnings);
    job.note(jobWarnings);
    EXPECT_EQ(jobWarnings, c.jobWarnings) << c.name;

    // The step adds its own condition. It claims only where the job did not, yet claimed() reports
    // true either way, and condition() joins the plain, named and step conditions in that order.
    Guard step = job.with("if: b");
    EXPECT_EQ(step.claim("Step 's'"), c.stepClaims) << c.name;
    EXPECT_TRUE(step.claimed()) << c.name;
    EXPECT_EQ(step.condition(), joinGuards(joinGuards(c.plain, c.named), "if: b")) << c.name;
    std::vector<std::string> stepWarnings;
    if (c.stepClaims) step.note(stepWarnings);
    EXPECT_EQ(stepWarnings, c.stepWarnings) << c.name;
  }
}

// second is a plain copy and first a derived guard, and both hold the workflow's claim; first
// cannot claim again, and noting from both writes the workflow's warning once.
TEST(Guard, CopiesOfOneClaimWarnOnceBetweenThem) {
  Guard workflow = Guard().with("on: release");
  ASSERT_TRUE(workflow.claim("Workflow"));
  Guard first = workflow.with("if: a");
  Guard second = workflow;
  EXPECT_FALSE(first.claim("Job 'a'"));
  std::vector<std::string> warnings;
  first.note(warnings);
  second.note(warnings);
  EXPECT_EQ(warnings, (std::vector<std::string>{guardWarning("Workflow", "on: release")}));
}

}  // namespace
}  // namespace brisko::migrate
