// init's parts in process: the project picker with scripted answers, the import order
// and confirmation, the header lines, the fallback pipelines, the heuristic merge, the
// summary and the AI step's rules.
#include "cmd/init.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ai/ai_env.h"
#include "cmd/import_source.h"
#include "support/script_io.h"
#include "support/kit.h"

namespace brisko {
namespace {

using testkit::stripAnsi;
using testkit::TempDir;

using testkit::Script;

std::vector<std::string> dirs(const std::vector<detect::Project>& projects) {
  std::vector<std::string> out;
  for (const auto& p : projects) out.push_back(p.Dir);
  return out;
}

std::vector<std::string> stageNames(const std::vector<config::Stage>& stages) {
  std::vector<std::string> out;
  for (const auto& s : stages) out.push_back(s.Name);
  return out;
}

size_t count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string_view::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Copies a fixture repository into a fresh folder.
TempDir fixture(const std::string& name) {
  TempDir d;
  std::filesystem::copy(testkit::fixturesDir() + "/init/" + name, d.path(), std::filesystem::copy_options::recursive);
  return d;
}

// --- project picker ---

TEST(ProjectPicker, GeneratedOutputFolders) {
  const std::pair<const char*, bool> cases[] = {
      {".", false},         {"apps/web", false},       {"apps/web/dist", true},
      {"DIST", true},       {"Tools/Bin", true},       {"bin", true},
      {"bin/tool", false},  {"src/binary", false},     {"x/node_modules/y", true},
      {"gen", true},        {"pkg/CodeGen/api", true}, {"generated", true},
      {"vendor/lib", true}, {"target", true},          {"builder", false},
      {"my-build", false},
  };
  for (const auto& [dir, want] : cases) EXPECT_EQ(looksGenerated(dir), want) << dir;
}

const std::vector<detect::Project> kProjects = {
    {"node", "npm", "next", "apps/web"},
    {"node", "npm", "", "apps/web/dist"},
    {"go", "", "", "Tools/Bin"},
    {"python", "pip", "", "bin/tool"},
};

TEST(ProjectPicker, ScriptedAnswers) {
  struct Case {
    std::vector<std::string> answers;
    std::vector<std::string> want;
    size_t prompts;
    bool fallbackWarning = false;
  };
  const std::vector<std::string> all = dirs(kProjects);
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
    testing::internal::CaptureStdout();
    auto got = pickProjectsInteractive(kProjects, false, s.io());
    std::string printed = stripAnsi(testing::internal::GetCapturedStdout());
    EXPECT_EQ(dirs(got), c.want);
    EXPECT_EQ(count(s.out, "Toggle [number], Enter to confirm, A=all, N=none: "), c.prompts);
    EXPECT_EQ(printed.find("No projects selected; falling back to all detected projects.") != std::string::npos,
              c.fallbackWarning)
        << printed;
  }
}

TEST(ProjectPicker, ChoicesShowPreselection) {
  Script s{{""}};
  pickProjectsInteractive(kProjects, false, s.io());
  EXPECT_EQ(stripAnsi(s.out),
            "\n  i Multiple projects detected. Select which to include:\n"
            "\n"
            "    [x] 1) node next (apps/web)\n"
            "    [ ] 2) node  (apps/web/dist)\n"
            "    [ ] 3) go  (Tools/Bin)\n"
            "    [x] 4) python  (bin/tool)\n"
            "\n  Toggle [number], Enter to confirm, A=all, N=none: ");
  EXPECT_NE(s.out.find("\x1b[32m[x]\x1b[0m 1) \x1b[1mnode\x1b[0m next (apps/web)"), std::string::npos);
  EXPECT_NE(s.out.find("\x1b[2m[ ]\x1b[0m 2)"), std::string::npos);
}

TEST(ProjectPicker, AsksNothingWhenItMayNotOrNeedNot) {
  Script s;
  EXPECT_EQ(pickProjectsInteractive(kProjects, true, s.io()), kProjects);
  const std::vector<detect::Project> one = {kProjects[1]};  // generated-looking, still kept
  EXPECT_EQ(pickProjectsInteractive(one, false, s.io()), one);
  EXPECT_EQ(s.reads, 0u);
  EXPECT_EQ(s.out, "");
}

// --- importers ---

TEST(ImportConfirmation, AnswersAndOrder) {
  TempDir repo = fixture("gitlab-make");  // .gitlab-ci.yml and .github/workflows/ci.yml
  struct Case {
    std::vector<std::string> answers;
    std::string key;  // "" when nothing was imported
    size_t reads;
  };
  const Case cases[] = {
      {{"Y"}, "gitlab", 1},     {{"Yes"}, "gitlab", 1},     {{""}, "gitlab", 1},       {{"  y and more"}, "gitlab", 1},
      {{"n", ""}, "github", 2}, {{"no", "y"}, "github", 2}, {{"ok", ""}, "github", 2}, {{"sure", ""}, "github", 2},
      {{"n", "N"}, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.answers));
    Script s{c.answers};
    testing::internal::CaptureStdout();
    auto got = detectAndMigrateExistingCI(repo.path(), ImportPrompt{false, s.io()});
    std::string printed = stripAnsi(testing::internal::GetCapturedStdout());
    EXPECT_EQ(got.key, c.key);
    EXPECT_EQ(got.pipeline.has_value(), !c.key.empty());
    EXPECT_EQ(s.reads, c.reads);
    EXPECT_EQ(count(s.out, "    Migrate to Brisko? [Y/n]: "), c.reads);
    EXPECT_NE(printed.find("  i Found existing GitLab CI config: " + repo.path() + "/.gitlab-ci.yml\n"),
              std::string::npos);
    if (c.key == "gitlab") {
      EXPECT_EQ(stageNames(got.pipeline->Stages), (std::vector<std::string>{"compile", "check", "release"}));
      ASSERT_EQ(got.hints.size(), 1u);
      EXPECT_EQ(got.hints[0].Platform, "vercel");
      EXPECT_NE(printed.find("  ✓ Migrated 3 stages, 3 jobs from GitLab CI\n"), std::string::npos);
      EXPECT_EQ(printed.find("GitHub Actions"), std::string::npos);
    } else {
      EXPECT_NE(printed.find("  i Found existing GitHub Actions config: " + repo.path() + "/.github/workflows/ci.yml"),
                std::string::npos);
      EXPECT_TRUE(got.hints.empty());
    }
  }
  // Without a terminal the first candidate is taken without a question.
  Script quiet{{"n"}};
  testing::internal::CaptureStdout();
  auto got = detectAndMigrateExistingCI(repo.path(), ImportPrompt{true, quiet.io()});
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(got.key, "gitlab");
  EXPECT_EQ(quiet.reads, 0u);
  EXPECT_EQ(quiet.out, "");
}

TEST(Importers, FirstImporterWins) {
  struct Case {
    std::string fixture;
    std::function<void(const TempDir&)> prepare;
    std::function<void(const migrationSource&)> check;
    std::string printed;  // a line the importers print
  };
  const Case cases[] = {
      {"buildspec-jenkins", nullptr,
       [](const migrationSource& m) {
         EXPECT_TRUE(m.FromBuildspec);
         EXPECT_FALSE(m.FromJenkinsfile);
         EXPECT_EQ(stageNames(m.Pipeline->Stages), (std::vector<std::string>{"install", "build"}));
       },
       "  ✓ Imported 2 stages, 2 commands from buildspec.yml\n"},
      // A buildspec with nothing to import falls through to the Jenkinsfile.
      {"buildspec-jenkins", [](const TempDir& d) { d.write("buildspec.yml", "version: 0.2\n"); },
       [](const migrationSource& m) {
         EXPECT_TRUE(m.FromJenkinsfile);
         EXPECT_EQ(m.JenkinsfilePath, "Jenkinsfile");
       },
       "  ● buildspec.yml had no importable phases — falling back to framework detection\n"},
      {"jenkins-make", nullptr,
       [](const migrationSource& m) {
         EXPECT_TRUE(m.FromJenkinsfile);
         EXPECT_EQ(m.JenkinsfilePath, "Jenkinsfile");  // the root one, not services/api
         EXPECT_EQ(stageNames(m.Pipeline->Stages), (std::vector<std::string>{"compile", "verify"}));
       },
       "  ✓ Imported 2 stages, 2 sh commands from Jenkinsfile\n"},
      {"jenkins-make", [](const TempDir& d) { std::filesystem::remove(d.file("Jenkinsfile")); },
       [](const migrationSource& m) { EXPECT_EQ(m.JenkinsfilePath, "services/api/Jenkinsfile"); },
       "  i Found Jenkins pipeline at services/api/Jenkinsfile\n"},
      {"ant", nullptr,  // a folder named pom.xml does not block the import
       [](const migrationSource& m) {
         EXPECT_TRUE(m.FromAnt);
         EXPECT_EQ(m.AntConfig, "build.xml");
         EXPECT_EQ(m.AntTargets, (std::vector<std::string>{"compile", "test", "jar"}));
       },
       "  ✓ Imported 3 stages, 3 commands from build.xml\n"},
      {"ant-with-pom", nullptr, [](const migrationSource& m) { EXPECT_FALSE(m.Pipeline.has_value()); },
       "  ● pom.xml detected at root alongside build.xml — using Maven as primary build tool. To also run Ant "
       "targets, add them manually to brisko.yml.\n"},
      {"chef", nullptr,
       [](const migrationSource& m) {
         EXPECT_TRUE(m.FromChef);
         EXPECT_EQ(m.ChefCookbooks, (std::vector<std::string>{"db", "web"}));
       },
       "  ✓ Detected 2 cookbook(s): db, web\n"},
      {"war", nullptr,
       [](const migrationSource& m) {
         EXPECT_TRUE(m.FromWAR);
         EXPECT_EQ(m.WARDescriptor, "web/WEB-INF/web.xml");
         EXPECT_EQ(m.Pipeline->On, (std::vector<std::string>{"push", "pull_request"}));
         EXPECT_TRUE(m.Pipeline->Stages.empty());
       },
       "  i No recognized build tool — add a build.xml or pom.xml, or edit brisko.yml manually.\n"},
      {"shell-only", nullptr,
       [](const migrationSource& m) {
         EXPECT_TRUE(m.FromShell);
         EXPECT_EQ(m.ShellScripts, (std::vector<std::string>{"backup.sh", "deploy.sh"}));
       },
       "  ● Shell-only project detected — 2 script(s): backup.sh, deploy.sh\n"},
      {"empty", nullptr, [](const migrationSource& m) { EXPECT_FALSE(m.Pipeline.has_value()); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture + ": " + c.printed);
    TempDir repo = fixture(c.fixture);
    if (c.prepare) c.prepare(repo);
    testing::internal::CaptureStdout();
    migrationSource m = pickMigrationSource(repo.path(), ImportPrompt{true, Script{}.io()});
    std::string printed = stripAnsi(testing::internal::GetCapturedStdout());
    int flags =
        m.FromBuildspec + m.FromChef + m.FromJenkinsfile + m.FromAnt + m.FromWAR + m.FromShell + m.FromExistingCI;
    EXPECT_EQ(flags, m.Pipeline ? 1 : 0);
    c.check(m);
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
  }
}

TEST(Importers, VariablesToSetAreListedOnce) {
  testing::internal::CaptureStdout();
  printMigrationEnvVars({{"API_TOKEN", "script-ref", "build", true, ""},
                         {"REGION", "script-ref", "deploy", false, ""},
                         {"API_TOKEN", "github-secret", "", true, ""}});
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(stripAnsi(out),
            "\n  ● Environment variables need to be configured:\n"
            "    SECRET API_TOKEN → brisko secret set API_TOKEN <value>\n"
            "    ENV REGION → add to stage env: in brisko.yml\n"
            "\n");
  EXPECT_NE(out.find("\x1b[31mSECRET\x1b[0m \x1b[1mAPI_TOKEN\x1b[0m → \x1b[32mbrisko secret set API_TOKEN <value>"),
            std::string::npos);
}

// --- fallbacks ---

TEST(ShellOnlyFallback, ScriptNamesAreLintedNotRun) {
  EXPECT_EQ(splitShellCSV(""), std::vector<std::string>{});
  EXPECT_EQ(splitShellCSV("a.sh,, b.sh ,"), (std::vector<std::string>{"a.sh", "b.sh"}));

  const std::vector<std::string> scripts = {"a.sh", "x;touch PWNED;.sh", "it's.sh", "$(id).sh", "two words.sh"};
  auto p = config::Parse(shellOnlyYAML(scripts));
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->On, (std::vector<std::string>{"push", "pull_request"}));
  ASSERT_EQ(stageNames(p->Stages), (std::vector<std::string>{"lint", "test"}));
  const std::vector<std::pair<std::string, std::string>> want = {
      {"shellcheck a.sh", "shellcheck a.sh"},
      {"shellcheck x;touch PWNED;.sh", "shellcheck 'x;touch PWNED;.sh'"},
      {"shellcheck it's.sh", "shellcheck 'it'\\''s.sh'"},
      {"shellcheck $(id).sh", "shellcheck '$(id).sh'"},
      {"shellcheck two words.sh", "shellcheck 'two words.sh'"},
  };
  ASSERT_EQ(p->Stages[0].Checks.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(p->Stages[0].Checks[i].Name, want[i].first);
    EXPECT_EQ(p->Stages[0].Checks[i].Run, want[i].second);
  }
  ASSERT_EQ(p->Stages[1].Checks.size(), 1u);
  EXPECT_EQ(p->Stages[1].Checks[0].Name, "test-stub");
  EXPECT_EQ(p->Stages[1].Checks[0].Run, "echo 'No automated test — add your own command here and commit brisko.yml'");

  auto none = config::Parse(shellOnlyYAML({}));
  ASSERT_TRUE(none);
  ASSERT_EQ(stageNames(none->Stages), (std::vector<std::string>{"lint", "test"}));
  EXPECT_TRUE(none->Stages[0].Checks.empty());
}

TEST(WARFallback, TriggersOnly) {
  auto p = config::Parse(warFallbackYAML());
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->On, (std::vector<std::string>{"push", "pull_request"}));
  EXPECT_TRUE(p->Stages.empty());
  EXPECT_TRUE(p->Checks.empty());
}

// --- header ---

TEST(MigrationHeader, PerSource) {
  const std::string yaml = "\"on\":\n  - push\n";
  auto with = [](auto set) {
    migrationSource m;
    m.Pipeline = config::Pipeline{};
    set(m);
    return m;
  };
  struct Case {
    migrationSource src;
    std::string header;
  };
  const Case cases[] = {
      {with([](migrationSource& m) { m.FromBuildspec = true; }),
       "# Generated by brisko init from buildspec.yml (v1.2.3)\n"
       "# Review: brisko secret set <NAME> <value> for AWS Secrets Manager refs\n"},
      {with([](migrationSource& m) {
         m.FromChef = true;
         m.ChefCookbooks = {"db", "web"};
       }),
       "# Generated by brisko init from Chef cookbook layout (v1.2.3)\n# Detected cookbooks: db, web\n"},
      {with([](migrationSource& m) { m.FromChef = true; }),
       "# Generated by brisko init from Chef cookbook layout (v1.2.3)\n"},
      {with([](migrationSource& m) {
         m.FromJenkinsfile = true;
         m.JenkinsfilePath = "ci/Jenkinsfile";
       }),
       "# Generated by brisko init from ci/Jenkinsfile (v1.2.3)\n"
       "# Review: brisko secret set <NAME> <value> for Jenkins credentials / withCredentials bindings\n"},
      {with([](migrationSource& m) {
         m.FromAnt = true;
         m.AntConfig = "build.xml";
         m.AntTargets = {"compile", "jar"};
       }),
       "# Generated by brisko init from build.xml (v1.2.3)\n# Detected Ant targets: compile, jar\n"},
      {with([](migrationSource& m) { m.FromShell = true; }),
       "# Generated by brisko init (v1.2.3) for shell-only project\n"
       "# Detected scripts: \n"
       "# Lint-only pipeline — replace the test-stub with real test/deploy steps.\n"},
      {with([](migrationSource& m) {
         m.FromExistingCI = true;
         m.CIKey = "gitlab";
       }),
       ""},
      {migrationSource{}, ""},
      // Names from the repository never break out of their comment line.
      {with([](migrationSource& m) {
         m.FromAnt = true;
         m.AntConfig = "build.xml";
         m.AntTargets = {"a\nstages: []\n", "b\rc"};
       }),
       "# Generated by brisko init from build.xml (v1.2.3)\n# Detected Ant targets: a\\nstages: []\\n, b\\rc\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prependMigrationHeader(yaml, "1.2.3", c.src), c.header + yaml);
  }

  migrationSource war = with([](migrationSource& m) {
    m.FromWAR = true;
    m.WARDescriptor = "web/WEB-INF/web.xml";
  });
  std::string text = prependMigrationHeader(yaml, "1.2.3", war);
  EXPECT_TRUE(
      text.starts_with("# Generated by brisko init (v1.2.3) for legacy Servlet WAR project\n"
                       "# Detected descriptor: web/WEB-INF/web.xml\n"))
      << text;
  EXPECT_NE(text.find("#   - name: compile\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with(yaml));
  // Every header line is a comment, so the file still holds only the pipeline.
  auto p = config::Parse(text);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->On, (std::vector<std::string>{"push"}));
  EXPECT_TRUE(p->Stages.empty());
}

// --- heuristic merge ---

config::Stage stage(std::string name, std::vector<std::string> deps = {}) {
  config::Stage s;
  s.Name = std::move(name);
  s.DependsOn = std::move(deps);
  s.Checks = {{.Name = s.Name + "-check", .Run = "true"}};
  return s;
}

TEST(HeuristicMerge, AppendSecondaryStages) {
  auto deps = [](const std::vector<config::Stage>& stages) {
    std::vector<std::string> out;
    for (const auto& s : stages) out.push_back(s.Name + "<" + testing::PrintToString(s.DependsOn));
    return out;
  };
  // Imported build and test; generated install, build and lint.
  auto got = appendSecondaryStages({stage("build"), stage("test", {"build"})},
                                   {stage("install"), stage("build", {"install"}), stage("lint", {"build"})});
  EXPECT_EQ(deps(got), (std::vector<std::string>{"build<{}", "test<{ \"build\" }", "heur-install<{ \"test\" }",
                                                 "heur-lint<{ \"build\" }"}));
  // No imported stage: each keeps its own dependencies under the new names.
  got = appendSecondaryStages({}, {stage("install"), stage("test", {"install"})});
  EXPECT_EQ(deps(got), (std::vector<std::string>{"heur-install<{}", "heur-test<{ \"heur-install\" }"}));
  // A generated name whose "heur-" form is taken is dropped too.
  got = appendSecondaryStages({stage("heur-lint")}, {stage("lint"), stage("test", {"lint"})});
  EXPECT_EQ(deps(got), (std::vector<std::string>{"heur-lint<{}", "heur-test<{ \"lint\" }"}));
  EXPECT_EQ(deps(appendSecondaryStages({stage("a")}, {})), (std::vector<std::string>{"a<{}"}));
}

TEST(HeuristicMerge, WhichImportsGetGeneratedStages) {
  TempDir root;
  root.write("Makefile", "build:\n\ttrue\ntest:\n\ttrue\n");
  const std::vector<detect::Project> projects = {{"cpp", "make", "", "."}};
  struct Case {
    std::function<void(migrationSource&)> set;
    bool importedStages;
    bool merged;
  };
  const Case cases[] = {
      {[](migrationSource& m) { m.FromBuildspec = true; }, true, true},
      {[](migrationSource& m) { m.FromChef = true; }, true, true},
      {[](migrationSource& m) { m.FromJenkinsfile = true; }, true, true},
      {[](migrationSource& m) { m.FromExistingCI = true, m.CIKey = "gitlab"; }, true, true},
      {[](migrationSource& m) { m.FromExistingCI = true, m.CIKey = "github"; }, true, false},
      {[](migrationSource& m) { m.FromExistingCI = true, m.CIKey = "github"; }, false, true},
      {[](migrationSource& m) { m.FromAnt = true; }, true, false},
      {[](migrationSource& m) { m.FromWAR = true; }, false, false},
      {[](migrationSource& m) { m.FromShell = true; }, true, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    migrationSource m;
    m.Pipeline = config::Pipeline{};
    if (c.importedStages) m.Pipeline->Stages = {stage("ci")};
    c.set(m);
    const size_t before = m.Pipeline->Stages.size();
    mergeSecondaryHeuristic(m, root.path(), projects, {});
    auto names = stageNames(m.Pipeline->Stages);
    EXPECT_EQ(names.size() > before, c.merged) << testing::PrintToString(names);
    if (c.merged) {
      EXPECT_NE(std::find(names.begin(), names.end(), "heur-build"), names.end());
    }
    // Without a detected project nothing is merged.
    migrationSource bare = m;
    bare.Pipeline->Stages.resize(before);
    mergeSecondaryHeuristic(bare, root.path(), {}, {});
    EXPECT_EQ(bare.Pipeline->Stages.size(), before);
  }
}

TEST(DeployHints, MergedByPlatform) {
  std::vector<detect::DeployTarget> targets = {{"vercel", "npx vercel --prod", "vercel.json"}};
  mergeMigrationDeployHints(targets, {{"vercel", "npx vercel deploy", "deploy", "GitLab CI: deploy"},
                                      {"fly", "fly deploy", "ship", "GitLab CI: ship"},
                                      {"fly", "flyctl deploy", "ship2", "GitLab CI: ship2"}});
  EXPECT_EQ(targets, (std::vector<detect::DeployTarget>{{"vercel", "npx vercel --prod", "vercel.json"},
                                                        {"fly", "fly deploy", "GitLab CI: ship"}}));
}

// --- summary ---

TEST(InitSummary, StagesThenDeploysNumberedOn) {
  config::Pipeline p;
  p.Stages = {stage("install"), stage("build", {"install"}), stage("test", {"install", "build"})};
  p.Stages[1].Parallel = true;
  p.Stages[2].OnlyOn = {"main", "release"};
  config::DeployTarget vercel;
  vercel.Name = "vercel";
  vercel.Trigger = "merge to main";
  config::DeployTarget fly;
  fly.Name = "fly";
  fly.Trigger = "push";
  fly.OnlyOn = {"prod"};
  fly.Approve = true;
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
  EXPECT_NE(out.find("\x1b[34m[4]\x1b[0m \x1b[1mdeploy → vercel\x1b[0m\x1b[2m [main only]\x1b[0m\n"),
            std::string::npos);

  // Without stages nothing at all is printed, deploy targets included.
  p.Stages.clear();
  testing::internal::CaptureStdout();
  printPipelineSummary(p);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// --- AI step ---

TEST(AIStep, CandidateRules) {
  auto pipe = [](std::vector<std::pair<std::string, std::string>> stages) {
    config::Pipeline p;
    for (auto& [name, dir] : stages) {
      config::Stage s = stage(name);
      s.Dir = dir;
      p.Stages.push_back(std::move(s));
    }
    return p;
  };
  const config::Pipeline flat = pipe({{"build", ""}, {"test", "."}});
  const config::Pipeline mono = pipe({{"web", "apps/web"}, {"api", "apps/api"}});
  config::Pipeline noRun = flat;
  noRun.Stages[1].Checks.push_back({.Name = "go test ./..."});
  struct Case {
    config::Pipeline candidate, current;
    bool want;
  };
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
    EXPECT_EQ(aiPipeBetter(cases[i].candidate, cases[i].current), cases[i].want) << i;
  }
  EXPECT_FALSE(isMonorepoPipe(flat));
  EXPECT_TRUE(isMonorepoPipe(mono));
}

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
  EXPECT_EQ(tryAIOptimize(Context::background(), spinner, {}, current), current);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // not even the spinner

  AIOptimizer saved = aiOptimizeHook();
  config::Pipeline candidate;
  candidate.Stages = {stage("ai-build")};
  config::DeployTarget other;
  other.Name = "ai-deploy";
  candidate.Deploys = {other};
  aiOptimizeHook() = [&](const ContextPtr&, cli::Spinner&, const std::vector<detect::Project>&,
                         const config::Pipeline&) { return candidate; };
  config::Pipeline got = aiOptimizePreservingDeploys(Context::background(), spinner, {}, current);
  EXPECT_EQ(stageNames(got.Stages), (std::vector<std::string>{"ai-build"}));
  EXPECT_EQ(got.Deploys, current.Deploys);
  current.Deploys.clear();
  got = aiOptimizePreservingDeploys(Context::background(), spinner, {}, current);
  EXPECT_EQ(got.Deploys, candidate.Deploys);
  aiOptimizeHook() = saved;
}

}  // namespace
}  // namespace brisko
