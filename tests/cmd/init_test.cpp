// init's parts in process: the project picker with scripted answers, the summary and the
// AI step's rules.
#include "cmd/init.h"

#include <gtest/gtest.h>

#include "ai/ai_env.h"
#include "base/context.h"
#include "support/kit.h"
#include "support/pipeline_builders.h"
#include "support/script_io.h"

namespace brisko {
namespace {

using testkit::stripAnsi;

using testkit::Script;

// Collects each project's Dir in input order, so a case can state the picker's result as a plain
// list of directories.
std::vector<std::string> dirs(const std::vector<detect::Project>& projects) {
  std::vector<std::string> out;
  for (const auto& p : projects) out.push_back(p.Dir);
  return out;
}

// Collects stage names in order, so a test can compare which stages a pipeline kept without
// comparing the whole Stage values.
std::vector<std::string> stageNames(const std::vector<config::Stage>& stages) {
  std::vector<std::string> out;
  for (const auto& s : stages) out.push_back(s.Name);
  return out;
}

// --- project picker ---

TEST(ProjectPicker, GeneratedOutputFolders) {
  // A path counts as generated when one whole component matches a known output name, ignoring case
  // ("DIST", "Tools/Bin", "pkg/CodeGen/api"). Substrings never count ("src/binary", "builder",
  // "my-build"). "bin" marks the path only as its last component ("bin/tool" is kept), while
  // node_modules and vendor mark it anywhere.
  const std::pair<const char*, bool> cases[] = {
      {".", false},         {"apps/web", false},       {"apps/web/dist", true},
      {"DIST", true},       {"Tools/Bin", true},       {"bin", true},
      {"bin/tool", false},  {"src/binary", false},     {"x/node_modules/y", true},
      {"gen", true},        {"pkg/CodeGen/api", true}, {"generated", true},
      {"vendor/lib", true}, {"target", true},          {"builder", false},
      {"my-build", false},
  };
  // The directory is the failure label, so a wrong verdict names its path.
  for (const auto& [dir, want] : cases) EXPECT_EQ(looksGenerated(dir), want) << dir;
}

// The second and third entries look generated by the table above, so the picker preselects only
// the first and fourth. The second entry has an empty third field, which the choice list shows as
// a double space before the directory.
const std::vector<detect::Project> kProjects = {
    {"node", "npm", "next", "apps/web"},
    {"node", "npm", "", "apps/web/dist"},
    {"go", "", "", "Tools/Bin"},
    {"python", "pip", "", "bin/tool"},
};

TEST(ProjectPicker, ScriptedAnswers) {
  // answers are returned one per read and the read after the last one reports end of input;
  // prompts counts how often the toggle prompt was written; fallbackWarning says whether the
  // empty-selection notice must appear.
  struct Case {
    std::vector<std::string> answers;
    std::vector<std::string> want;
    size_t prompts;
    bool fallbackWarning = false;
  };
  const std::vector<std::string> all = dirs(kProjects);
  // Traces, with 1 and 4 preselected: Enter alone confirms them; "ALL" and "a" select every
  // project and "2" then toggles the second off; "n" clears the selection and confirming nothing
  // falls back to all with the notice; "None" clears too, so "3" leaves only the third. "5", "0",
  // "x", "1,2" and "-1" change nothing but each costs a prompt; " 1 " is trimmed and toggles the
  // first off; "+3" toggles the third on.
  const Case cases[] = {
      {{""}, {"apps/web", "bin/tool"}, 1},
      {{"ALL", ""}, all, 2},
      {{"a", "2", ""}, {"apps/web", "Tools/Bin", "bin/tool"}, 3},
      {{"n", ""}, all, 2, true},
      {{"None", "3"}, {"Tools/Bin"}, 3},  // end of input confirms
      {{"5", "0", "x", "1,2", "-1", ""}, {"apps/web", "bin/tool"}, 6},
      {{"2", " 1 ", ""}, {"apps/web/dist", "bin/tool"}, 3},
      {{"+3", ""}, {"apps/web", "Tools/Bin", "bin/tool"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.answers));
    Script s{c.answers};
    // The fallback notice is looked for on real stdout, not in the script's output, so stdout is
    // captured around the call as well.
    testing::internal::CaptureStdout();
    auto got = pickProjectsInteractive(kProjects, false, s.io());
    std::string printed = stripAnsi(testing::internal::GetCapturedStdout());
    EXPECT_EQ(dirs(got), c.want);
    // Counting prompts in the script's output shows how many answers the picker read before it
    // confirmed.
    EXPECT_EQ(testkit::countOf(s.out, "Toggle [number], Enter to confirm, A=all, N=none: "), c.prompts);
    EXPECT_EQ(printed.find("No projects selected; falling back to all detected projects.") != std::string::npos,
              c.fallbackWarning)
        << printed;
  }
}

TEST(ProjectPicker, ChoicesShowPreselection) {
  // A lone Enter is enough to get the whole choice list printed once before the prompt.
  Script s{{""}};
  pickProjectsInteractive(kProjects, false, s.io());
  // With colour codes stripped: a leading blank line and info line, one row per project with [x]
  // for preselected and [ ] otherwise, then the prompt without a trailing newline.
  EXPECT_EQ(stripAnsi(s.out),
            "\n  i Multiple projects detected. Select which to include:\n"
            "\n"
            "    [x] 1) node next (apps/web)\n"
            "    [ ] 2) node  (apps/web/dist)\n"
            "    [ ] 3) go  (Tools/Bin)\n"
            "    [x] 4) python  (bin/tool)\n"
            "\n  Toggle [number], Enter to confirm, A=all, N=none: ");
  // The raw output wraps the mark and the first field in colour codes, with a separate code for an
  // unselected mark; these checks pin that styling alongside the stripped layout.
  EXPECT_NE(s.out.find("\x1b[32m[x]\x1b[0m 1) \x1b[1mnode\x1b[0m next (apps/web)"), std::string::npos);
  EXPECT_NE(s.out.find("\x1b[2m[ ]\x1b[0m 2)"), std::string::npos);
}

TEST(ProjectPicker, AsksNothingWhenItMayNotOrNeedNot) {
  Script s;
  // When the second argument is true the picker returns every project as given and never reads or
  // prints.
  EXPECT_EQ(pickProjectsInteractive(kProjects, true, s.io()), kProjects);
  const std::vector<detect::Project> one = {kProjects[1]};  // generated-looking, still kept
  // A single project is returned without a question, even one that looks generated.
  EXPECT_EQ(pickProjectsInteractive(one, false, s.io()), one);
  // reads and out are shared by both calls above, so zero here means neither call asked anything.
  EXPECT_EQ(s.reads, 0u);
  EXPECT_EQ(s.out, "");
}

// --- summary ---

using testkit::stage;


// Numbering runs through the stages first and then continues with deploy targets: three stages
// take [1] to [3], so the two targets become [4] and [5].
TEST(InitSummary, StagesThenDeploysNumberedOn) {
  config::Pipeline p;
  // stage(name, deps) builds a stage whose dependencies print as "(after a, b)".
  p.Stages = {stage("install"), stage("build", {"install"}), stage("test", {"install", "build"})};
  p.Stages[1].Parallel = true;
  // OnlyOn branches are joined with a comma and no space, as in "[main,release only]".
  p.Stages[2].OnlyOn = {"main", "release"};
  config::DeployTarget vercel;
  vercel.Name = "vercel";
  // A "merge to main" trigger with no OnlyOn is still shown as "[main only]", so the branch comes
  // from the trigger text.
  vercel.Trigger = "merge to main";
  config::DeployTarget fly;
  fly.Name = "fly";
  fly.Trigger = "push";
  fly.OnlyOn = {"prod"};
  fly.Approve = true;
  // fly carries OnlyOn, approval and a verify URL, which print in that order after its name.
  fly.Verify = config::VerifyConfig{.URL = "https://app.example/health"};
  p.Deploys = {vercel, fly};
  testing::internal::CaptureStdout();
  printPipelineSummary(p);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(stripAnsi(out),
            "\n  i Pipeline stages:\n"
            "    [1] install\n"
            "    [2] build (after install) [parallel]\n"
            "    [3] test (after install, build) [main,release only]\n"
            "    [4] deploy → vercel [main only]\n"
            "    [5] deploy → fly [prod only] (requires approval) ✓ https://app.example/health\n");
  // In the raw output the number, the deploy label and the branch note each carry their own colour
  // code.
  EXPECT_NE(out.find("\x1b[34m[4]\x1b[0m \x1b[1mdeploy → vercel\x1b[0m\x1b[2m [main only]\x1b[0m\n"),
            std::string::npos);

  // Without stages nothing at all is printed, deploy targets included.
  p.Stages.clear();
  // Clearing only Stages while Deploys stay set shows that the summary prints nothing when there
  // are no stages.
  testing::internal::CaptureStdout();
  printPipelineSummary(p);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// --- AI step ---

TEST(AIStep, CandidateRules) {
  // Builds a pipeline from (name, dir) pairs, so a case can state where each stage runs.
  auto pipe = [](std::vector<std::pair<std::string, std::string>> stages) {
    config::Pipeline p;
    for (auto& [name, dir] : stages) {
      config::Stage s = stage(name);
      s.Dir = dir;
      p.Stages.push_back(std::move(s));
    }
    return p;
  };
  // flat's stages run at the root, written both as "" and "."; mono's run in two distinct
  // subdirectories.
  const config::Pipeline flat = pipe({{"build", ""}, {"test", "."}});
  const config::Pipeline mono = pipe({{"web", "apps/web"}, {"api", "apps/api"}});
  config::Pipeline noRun = flat;
  // The added check has a name and no run; a candidate carrying it is refused in the cases below.
  noRun.Stages[1].Checks.push_back({.Name = "go test ./..."});
  struct Case {
    config::Pipeline candidate, current;
    bool want;
  };
  // Traces: an identical flat candidate is taken; an empty candidate is not; a flat candidate
  // never replaces a monorepo pipeline; a monorepo candidate is taken over either kind; a
  // candidate whose two stages share one directory is refused against mono.
  const Case cases[] = {
      {flat, flat, true},
      {config::Pipeline{}, flat, false},
      {noRun, flat, false},
      {flat, mono, false},
      {mono, mono, true},
      {mono, flat, true},
      {pipe({{"web", "apps/web"}, {"web2", "apps/web"}}), mono, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The index labels a failing case, since pipelines have no short printable form.
    EXPECT_EQ(aiPipeBetter(cases[i].candidate, cases[i].current), cases[i].want) << i;
  }
  EXPECT_FALSE(isMonorepoPipe(flat));
  EXPECT_TRUE(isMonorepoPipe(mono));
}

// testkit::AiEnv sets up an environment with no AI provider, so the optimizer has nothing to call.
TEST(AIStep, KeepsDeploysAndSkipsWithoutProvider) {
  testkit::AiEnv env;  // no provider configured
  config::Pipeline current;
  current.Stages = {stage("build")};
  config::DeployTarget d;
  d.Name = "fly";
  d.Run = "fly deploy";
  current.Deploys = {d};

  cli::Spinner spinner;
  testing::internal::CaptureStderr();
  // Without a provider the current pipeline comes back unchanged and the spinner is never drawn,
  // which the empty stderr confirms.
  EXPECT_EQ(tryAIOptimize(Context::background(), spinner, {}, current), current);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // not even the spinner

  config::Pipeline candidate;
  candidate.Stages = {stage("ai-build")};
  config::DeployTarget other;
  other.Name = "ai-deploy";
  candidate.Deploys = {other};
  // The fake ignores its inputs and always returns the fixed candidate, so the test sees only how
  // the wrapper merges its result.
  AIOptimizer fake = [&](const ContextPtr&, cli::Spinner&, const std::vector<detect::Project>&,
                         const config::Pipeline&) { return candidate; };
  // The candidate's stages are used, but current's deploy targets replace the candidate's own.
  config::Pipeline got = aiOptimizePreservingDeploys(Context::background(), spinner, {}, current, fake);
  EXPECT_EQ(stageNames(got.Stages), (std::vector<std::string>{"ai-build"}));
  EXPECT_EQ(got.Deploys, current.Deploys);
  // With no deploy targets in current, the candidate's targets are kept as they came.
  current.Deploys.clear();
  got = aiOptimizePreservingDeploys(Context::background(), spinner, {}, current, fake);
  EXPECT_EQ(got.Deploys, candidate.Deploys);
}

}  // namespace
}  // namespace brisko
