// The importer router: the import order and confirmation, the variables to set, the
// header lines, the fallback pipelines, the heuristic merge and the deploy hints.
#include "importers/import_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "support/kit.h"
#include "support/pipeline_builders.h"
#include "support/script_io.h"

namespace brisko::importers {

namespace {

using testkit::Script;
using testkit::stripAnsi;
using testkit::TempDir;

std::vector<std::string> stageNames(const std::vector<config::Stage>& stages) {
  std::vector<std::string> out;
  for (const auto& s : stages) out.push_back(s.Name);
  return out;
}

// Copies a fixture repository into a fresh folder.
TempDir fixture(const std::string& name) {
  TempDir d;
  std::filesystem::copy(testkit::fixturesDir() + "/init/" + name, d.path(), std::filesystem::copy_options::recursive);
  return d;
}

// --- importers ---

TEST(ImportConfirmation, AnswersAndOrder) {
  // The fixture holds two CI configs, and the GitLab one is offered first. The answers therefore
  // decide whether the first is taken, the second is taken, or neither is.
  TempDir repo = fixture("gitlab-make");  // .gitlab-ci.yml and .github/workflows/ci.yml
  // Each case gives the answers to feed in order, the key that should be imported, and how many
  // answers should be read before the search stops.
  struct Case {
    std::vector<std::string> answers;
    std::string key;  // "" when nothing was imported
    size_t reads;
  };
  // Traced: "Y", "Yes", an empty answer (the default of [Y/n]) and "  y and more" each accept the
  // first candidate after one read. "n", "no", "ok" and "sure" each decline it, and the second
  // answer decides GitHub, so only a reply read as yes accepts. "n" then "N" declines both, so
  // there are two reads and no key.
  const Case cases[] = {
      {{"Y"}, "gitlab", 1},     {{"Yes"}, "gitlab", 1},     {{""}, "gitlab", 1},       {{"  y and more"}, "gitlab", 1},
      {{"n", ""}, "github", 2}, {{"no", "y"}, "github", 2}, {{"ok", ""}, "github", 2}, {{"sure", ""}, "github", 2},
      {{"n", "N"}, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.answers));
    // Script replays the answers and records what was read and written. The prompt goes to s.out,
    // while the "Found ..." and "Migrated ..." lines go to stdout, which is captured separately.
    Script s{c.answers};
    ::testing::internal::CaptureStdout();
    // The false first field lets the questions be asked; the quiet run at the end passes true to
    // skip them.
    auto got = detectAndMigrateExistingCI(repo.path(), ImportPrompt{false, s.io()});
    std::string printed = stripAnsi(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(got.key, c.key);
    EXPECT_EQ(got.pipeline.has_value(), !c.key.empty());
    EXPECT_EQ(s.reads, c.reads);
    // Each answer read follows exactly one prompt, so the prompt count must equal the read count
    // in every case.
    EXPECT_EQ(testkit::countOf(s.out, "    Migrate to Brisko? [Y/n]: "), c.reads);
    // The first candidate is announced even when it is declined, since the announcement comes
    // before the question.
    EXPECT_NE(printed.find("  i Found existing GitLab CI config: " + repo.path() + "/.gitlab-ci.yml\n"),
              std::string::npos);
    // Accepting the first candidate ends the search. Its three imported stages keep their file
    // order, and the GitHub candidate is never mentioned.
    if (c.key == "gitlab") {
      EXPECT_EQ(stageNames(got.pipeline->Stages), (std::vector<std::string>{"compile", "check", "release"}));
      // Its only deploy command is in a job written guarded, which gives no deploy target.
      EXPECT_TRUE(got.hints.empty());
      // The counts in the summary line (3 stages, 3 jobs) are those of the imported pipeline
      // checked above.
      EXPECT_NE(printed.find("  ✓ Migrated 3 stages, 3 jobs from GitLab CI\n"), std::string::npos);
      EXPECT_EQ(printed.find("GitHub Actions"), std::string::npos);
    } else {
      // Reached when the first candidate is declined, whether or not the second is then accepted,
      // so the second candidate must be announced in both cases.
      EXPECT_NE(printed.find("  i Found existing GitHub Actions config: " + repo.path() + "/.github/workflows/ci.yml"),
                std::string::npos);
      EXPECT_TRUE(got.hints.empty());
    }
  }
  // Without a terminal the first candidate is taken without a question.
  Script quiet{{"n"}};
  ::testing::internal::CaptureStdout();
  // The true flag takes the first candidate at once. The scripted "n" is never read and no prompt
  // is written, as the next two checks confirm.
  auto got = detectAndMigrateExistingCI(repo.path(), ImportPrompt{true, quiet.io()});
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(got.key, "gitlab");
  EXPECT_EQ(quiet.reads, 0u);
  EXPECT_EQ(quiet.out, "");
}

// Each case copies a fixture, may edit the copy, then picks a source. The checks show which
// importer is tried first and which one gets the fallback when an earlier one yields nothing.
TEST(Importers, FirstImporterWins) {
  struct Case {
    std::string fixture;
    // Runs on the fresh copy before picking; nullptr means the fixture is used as it is.
    std::function<void(const TempDir&)> prepare;
    std::function<void(const migrationSource&)> check;
    // A substring looked for in the ANSI-stripped stdout. The empty string of the "empty" case
    // always matches.
    std::string printed;  // a line the importers print
  };
  // Order shown here: a buildspec wins over a Jenkinsfile, and a buildspec with no phases falls
  // back. A root Jenkinsfile beats a nested one, and the nested one is found once the root one is
  // removed. A pom.xml beside build.xml suppresses the import, and a WAR gives triggers without
  // stages.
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
    ::testing::internal::CaptureStdout();
    // The true flag means no question is asked, so the empty Script is never read.
    migrationSource m = pickMigrationSource(repo.path(), ImportPrompt{true, Script{}.io()});
    std::string printed = stripAnsi(::testing::internal::GetCapturedStdout());
    // Booleans add as 0 or 1, so this counts how many source flags are set.
    int flags =
        m.FromBuildspec + m.FromChef + m.FromJenkinsfile + m.FromAnt + m.FromWAR + m.FromShell + m.FromExistingCI;
    // Exactly one flag when a pipeline came back, and none otherwise. For example, "ant-with-pom"
    // returns no pipeline and leaves FromAnt false even though build.xml exists.
    EXPECT_EQ(flags, m.Pipeline ? 1 : 0);
    c.check(m);
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
  }
}

// API_TOKEN appears twice and must be listed once. A secret entry gets the "secret set" command,
// while a non-secret one is pointed at the stage's env.
TEST(Importers, VariablesToSetAreListedOnce) {
  ::testing::internal::CaptureStdout();
  printMigrationEnvVars({{"API_TOKEN", "script-ref", "build", true, ""},
                         {"REGION", "script-ref", "deploy", false, ""},
                         {"API_TOKEN", "github-secret", "", true, ""}});
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(stripAnsi(out),
            "\n  ● Environment variables need to be configured:\n"
            "    SECRET API_TOKEN → brisko secret set API_TOKEN <value>\n"
            "    ENV REGION → add to stage env: in brisko.yml\n"
            "\n");
  // The raw output keeps its colour codes: red for SECRET, bold for the name, green for the
  // command. The equality above strips them to compare text only.
  EXPECT_NE(out.find("\x1b[31mSECRET\x1b[0m \x1b[1mAPI_TOKEN\x1b[0m → \x1b[32mbrisko secret set API_TOKEN <value>"),
            std::string::npos);
}

// --- fallbacks ---

TEST(ShellOnlyFallback, ScriptNamesAreLintedNotRun) {
  // Items are trimmed and empty ones dropped, so an empty input gives an empty list rather than
  // one empty item.
  EXPECT_EQ(splitShellCSV(""), std::vector<std::string>{});
  EXPECT_EQ(splitShellCSV("a.sh,, b.sh ,"), (std::vector<std::string>{"a.sh", "b.sh"}));

  // Names carrying shell metacharacters. Each check's name shows the file name raw, but its run
  // line must pass the name as one literal word.
  const std::vector<std::string> scripts = {"a.sh", "x;touch PWNED;.sh", "it's.sh", "$(id).sh", "two words.sh"};
  auto p = config::Parse(shellOnlyYAML(scripts));
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->On, (std::vector<std::string>{"push", "pull_request"}));
  ASSERT_EQ(stageNames(p->Stages), (std::vector<std::string>{"lint", "test"}));
  // A plain name stays unquoted; any other is wrapped in single quotes. An embedded quote becomes
  // '\'' (close, escaped quote, reopen), so it's.sh becomes 'it'\''s.sh'.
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
  // The test stage holds a single stub that only echoes a reminder to replace it.
  ASSERT_EQ(p->Stages[1].Checks.size(), 1u);
  EXPECT_EQ(p->Stages[1].Checks[0].Name, "test-stub");
  EXPECT_EQ(p->Stages[1].Checks[0].Run, "echo 'No automated test — add your own command here and commit brisko.yml'");

  // With no scripts, both stages are still generated and the lint stage has no checks.
  auto none = config::Parse(shellOnlyYAML({}));
  ASSERT_TRUE(none);
  ASSERT_EQ(stageNames(none->Stages), (std::vector<std::string>{"lint", "test"}));
  EXPECT_TRUE(none->Stages[0].Checks.empty());
}

// The WAR fallback sets only the push and pull_request triggers, with no stages or top-level
// checks.
TEST(WARFallback, TriggersOnly) {
  auto p = config::Parse(warFallbackYAML());
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->On, (std::vector<std::string>{"push", "pull_request"}));
  EXPECT_TRUE(p->Stages.empty());
  EXPECT_TRUE(p->Checks.empty());
}

// --- header ---

TEST(MigrationHeader, PerSource) {
  // "on" is quoted so that a YAML 1.1 reader keeps it a string key rather than reading it as a
  // boolean.
  const std::string yaml = "\"on\":\n  - push\n";
  // Builds a source with an empty pipeline, then lets each case set the flags and fields that
  // choose the header.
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
  // Buildspec and Jenkinsfile headers add a line on secrets, and the cookbook line appears only
  // when cookbooks are listed. The shell header prints "Detected scripts: " even with no scripts.
  // Existing-CI imports and an empty source get no header at all.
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
  // Whatever the header, the pipeline text must follow it unchanged.
  for (const auto& c : cases) {
    EXPECT_EQ(prependMigrationHeader(yaml, "1.2.3", c.src), c.header + yaml);
  }

  // The WAR header also carries a commented example stage list, so it is checked by its prefix,
  // one example line and its suffix rather than whole.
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

using testkit::stage;

TEST(HeuristicMerge, AppendSecondaryStages) {
  // Renders each stage as name<dependencies, so names, order and edges are compared in one vector.
  auto deps = [](const std::vector<config::Stage>& stages) {
    std::vector<std::string> out;
    for (const auto& s : stages) out.push_back(s.Name + "<" + ::testing::PrintToString(s.DependsOn));
    return out;
  };
  // Imported build and test; generated install, build and lint.
  auto got = appendSecondaryStages({stage("build"), stage("test", {"build"})},
                                   {stage("install"), stage("build", {"install"}), stage("lint", {"build"})});
  // Traced: the generated "build" is dropped because the import already has it. "install" becomes
  // "heur-install" and, having no dependencies, is hung after the last imported stage "test".
  // "lint" becomes "heur-lint" and keeps depending on the imported "build".
  EXPECT_EQ(deps(got), (std::vector<std::string>{"build<{}", "test<{ \"build\" }", "heur-install<{ \"test\" }",
                                                 "heur-lint<{ \"build\" }"}));
  // No imported stage: each keeps its own dependencies under the new names.
  got = appendSecondaryStages({}, {stage("install"), stage("test", {"install"})});
  // With nothing imported there is no last stage to hang under, so heur-install keeps no
  // dependencies and test's dependency follows the rename.
  EXPECT_EQ(deps(got), (std::vector<std::string>{"heur-install<{}", "heur-test<{ \"heur-install\" }"}));
  // A generated name whose "heur-" form is taken is dropped too.
  got = appendSecondaryStages({stage("heur-lint")}, {stage("lint"), stage("test", {"lint"})});
  // "lint" would become "heur-lint", which the import holds, so it is left out. "test" still
  // becomes heur-test, with its dependency name "lint" kept as written.
  EXPECT_EQ(deps(got), (std::vector<std::string>{"heur-lint<{}", "heur-test<{ \"lint\" }"}));
  // An empty generated list leaves the imported stages as they are.
  EXPECT_EQ(deps(appendSecondaryStages({stage("a")}, {})), (std::vector<std::string>{"a<{}"}));
}

// Decides, per import kind, whether stages generated from detected projects are appended after the
// imported ones.
TEST(HeuristicMerge, WhichImportsGetGeneratedStages) {
  TempDir root;
  // A Makefile with build and test targets and one detected make project at the root give the
  // generator stages to offer.
  root.write("Makefile", "build:\n\ttrue\ntest:\n\ttrue\n");
  const std::vector<detect::Project> projects = {{"cpp", "make", "", "."}};
  struct Case {
    std::function<void(migrationSource&)> set;
    bool importedStages;
    bool merged;
  };
  // Buildspec, Chef, Jenkinsfile and GitLab imports always merge. A GitHub import merges only when
  // it brought no stages of its own. Ant, WAR and shell imports never merge.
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
    // One imported stage "ci" when the case says stages were imported, so before is 1 in that case
    // and 0 otherwise.
    if (c.importedStages) m.Pipeline->Stages = {stage("ci")};
    c.set(m);
    const size_t before = m.Pipeline->Stages.size();
    mergeSecondaryHeuristic(m, root.path(), projects, {});
    auto names = stageNames(m.Pipeline->Stages);
    // A merge is judged by the stage count growing. When it does, the Makefile's build target must
    // show up under the "heur-" prefix.
    EXPECT_EQ(names.size() > before, c.merged) << ::testing::PrintToString(names);
    if (c.merged) {
      EXPECT_NE(std::find(names.begin(), names.end(), "heur-build"), names.end());
    }
    // Without a detected project nothing is merged.
    migrationSource bare = m;
    // The copy is cut back to its stages before the merge, so the call below starts from the same
    // point with no detected projects.
    bare.Pipeline->Stages.resize(before);
    mergeSecondaryHeuristic(bare, root.path(), {}, {});
    EXPECT_EQ(bare.Pipeline->Stages.size(), before);
  }
}

TEST(DeployHints, MergedByPlatform) {
  // Traced: the existing target from vercel.json keeps its command, and the migrated vercel hint
  // is dropped. The first fly hint is added with its command and its source label as the third
  // field, while the later fly hint is dropped. Each hint's stage name is not carried into the
  // target.
  std::vector<detect::DeployTarget> targets = {{"vercel", "npx vercel --prod", "vercel.json"}};
  mergeMigrationDeployHints(targets, {{"vercel", "npx vercel deploy", "deploy", "GitLab CI: deploy"},
                                      {"fly", "fly deploy", "ship", "GitLab CI: ship"},
                                      {"fly", "flyctl deploy", "ship2", "GitLab CI: ship2"}});
  EXPECT_EQ(targets, (std::vector<detect::DeployTarget>{{"vercel", "npx vercel --prod", "vercel.json"},
                                                        {"fly", "fly deploy", "GitLab CI: ship"}}));
}

}  // namespace
}  // namespace brisko::importers

namespace brisko::importers {
namespace {

// The migrate command picks the converter by the whole path as typed.
TEST(CIKeyForPath, WholePathDecides) {
  // The rows show the rules. Matching ignores case (JENKINSFILE, BuildSpec.yml) and looks at
  // folders as well as the file name (ci/gitlab/x.yml). A buildspec needs a .yml or .yaml ending,
  // and a path matching nothing gets the "github" key.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {".gitlab-ci.yml", "gitlab"},
      {"ci/gitlab/x.yml", "gitlab"},
      {".circleci/config.yml", "circleci"},
      {"JENKINSFILE", "jenkins"},
      {"build/Jenkinsfile", "jenkins"},
      {"jenkins/pipeline.groovy", "jenkins"},
      {"bitbucket-pipelines.yml", "bitbucket"},
      {"azure-pipelines.yml", "azure"},
      {"buildspec.yaml", "buildspec"},
      {"aws/BuildSpec.yml", "buildspec"},
      {"buildspec.json", "github"},
      {".github/workflows/ci.yml", "github"},
      {"gitlab/azure/Jenkinsfile", "gitlab"},  // first match wins
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(migrate::ciKeyForPath(path), key) << path;
}

// Every CI system has exactly one row, and every key a route picks names one.
TEST(CISources, OneRowPerSource) {
  // The seven keys that must each own exactly one row of the source table.
  const std::set<std::string_view> sources = {"github", "gitlab", "circleci", "jenkins", "bitbucket", "azure",
                                              "buildspec"};
  std::map<std::string_view, int> rows;
  int fallbacks = 0;
  for (const migrate::CISource& row : migrate::ciSources()) {
    ++rows[row.key];
    if (row.fallback) ++fallbacks;
    EXPECT_NE(row.convert, nullptr) << row.key;
    EXPECT_NE(row.migrateSummary, nullptr) << row.key;
    // Lookup by key must return the address of that very row, not an equal copy.
    EXPECT_EQ(migrate::ciSource(row.key), &row);
  }
  // Exactly one row is marked as the fallback, which is why every path below resolves to a row.
  EXPECT_EQ(fallbacks, 1);
  EXPECT_EQ(rows.size(), sources.size());
  for (std::string_view key : sources) EXPECT_EQ(rows[key], 1) << key;
  // An unknown key has no row, and converting with it reports the result as not known.
  EXPECT_EQ(migrate::ciSource("jenkins-job"), nullptr);
  EXPECT_FALSE(migrate::convertCIFile("x", "jenkins-job").known);

  // init: its files, in the order it offers them; each is migrate's file of that key too.
  std::vector<std::string> offered;
  // Each key init offers must have a row with an init summary. Its path must map back to the same
  // key, so init and migrate agree on every offered file.
  for (const migrate::ciFileCandidate& c : migrate::ciFileCandidates()) {
    offered.push_back(fmt::format("{} {} {}", c.path, c.name, c.key));
    ASSERT_NE(migrate::ciSource(c.key), nullptr) << c.key;
    EXPECT_NE(migrate::ciSource(c.key)->initSummary, nullptr) << c.key;
    EXPECT_EQ(migrate::ciKeyForPath(c.path), c.key) << c.path;
  }
  EXPECT_EQ(offered, (std::vector<std::string>{
                         ".gitlab-ci.yml GitLab CI gitlab",
                         ".github/workflows/ci.yml GitHub Actions github",
                         ".github/workflows/main.yml GitHub Actions github",
                         ".github/workflows/build.yml GitHub Actions github",
                         ".circleci/config.yml CircleCI circleci",
                         "Jenkinsfile Jenkins jenkins",
                         "bitbucket-pipelines.yml Bitbucket Pipelines bitbucket",
                         "azure-pipelines.yml Azure DevOps azure",
                     }));
  // migrate: whatever path it is given.
  for (std::string_view path : {"x", "", "a/b/c.yaml", "BUILDSPEC.YML", "Jenkinsfile.groovy", "azure.yml"}) {
    // Any path, even an empty one, resolves to a key that has a row.
    EXPECT_NE(migrate::ciSource(migrate::ciKeyForPath(path)), nullptr) << path;
  }
}

// What each route prints of a conversion, per source, as before the sources were one table.
TEST(CISources, SummaryLines) {
  // Distinct counts from 1 to 5 let each summary line show exactly which counts it reads.
  migrate::CIConversion c;
  c.stages = 1;
  c.jobs = 2;
  c.steps = 3;
  c.removed = 4;
  c.pipelines = 5;
  // Migrate and init lines can differ for the same row. Azure's migrate line shows stages, jobs
  // and steps, but its init line only stages and steps. The buildspec row has no init summary, so
  // "" is expected for it.
  const std::tuple<std::string_view, std::string, std::string> cases[] = {
      {"github", "Converted: 3 steps kept, 4 removed", "Migrated 3 steps from N"},
      {"gitlab", "Converted: 1 stages, 2 jobs", "Migrated 1 stages, 2 jobs from N"},
      {"circleci", "Converted: 2 jobs, 3 steps", "Migrated 2 jobs, 3 steps from N"},
      {"jenkins", "Converted: 1 stages, 3 steps", "Migrated 1 stages, 3 steps from N"},
      {"bitbucket", "Converted: 5 pipelines, 3 steps", "Migrated 5 pipelines, 3 steps from N"},
      {"azure", "Converted: 1 stages, 2 jobs, 3 steps", "Migrated 1 stages, 3 steps from N"},
      {"buildspec", "Converted: 1 phases, 3 steps", ""},
  };
  for (const auto& [key, migrate, init] : cases) {
    const migrate::CISource* row = migrate::ciSource(key);
    ASSERT_NE(row, nullptr) << key;
    EXPECT_EQ(row->migrateSummary(c), migrate);
    EXPECT_EQ(row->initSummary ? row->initSummary(c, "N") : "", init);
  }
}

// Each row's converter reads its own kind of file, and a script of several lines comes out
// under the shell rule the row names.
TEST(CISources, EachRowConvertsItsKindUnderItsShell) {
  // Every sample holds one script block of two lines, "first" and "second", in that system's own
  // syntax.
  const std::map<std::string_view, std::string> twoLineScript = {
      {"github", "on: push\njobs:\n  b:\n    runs-on: ubuntu-latest\n    steps:\n      - run: |\n"
                 "          first\n          second\n"},
      {"gitlab", "b:\n  script:\n    - |\n      first\n      second\n"},
      {"circleci", "version: 2.1\njobs:\n  b:\n    docker:\n      - image: cimg/base:stable\n    steps:\n"
                   "      - run: |\n          first\n          second\nworkflows:\n  w:\n    jobs: [b]\n"},
      {"jenkins", "pipeline {\n  agent any\n  stages {\n    stage('b') { steps { sh \"first\\nsecond\" } }\n  }\n}\n"},
      {"bitbucket", "pipelines:\n  default:\n    - step:\n        script:\n          - |\n            first\n"
                    "            second\n"},
      {"azure", "steps:\n  - script: |\n      first\n      second\n"},
      {"buildspec", "version: 0.2\nphases:\n  build:\n    commands:\n      - |\n        first\n        second\n"},
  };
  for (const migrate::CISource& row : migrate::ciSources()) {
    SCOPED_TRACE(row.key);
    auto sample = twoLineScript.find(row.key);
    ASSERT_NE(sample, twoLineScript.end());
    // The converted text must be known and must parse as a pipeline file before its commands are
    // inspected.
    migrate::CIConversion c = migrate::convertCIFile(sample->second, row.key);
    ASSERT_TRUE(c.known);
    auto p = config::ParseFileText(c.yaml);
    ASSERT_TRUE(p.has_value()) << c.yaml;
    // The row names a shell rule. A Bash rule must start the run line with "bash <flags> " and use
    // -c; any other rule must start it with "set <flags>" and a newline.
    const migrate::ShellRule rule = migrate::shellRule(row.shell);
    // A converter may add flags of its own after the rule's (Azure stops a script of several
    // lines at its first failing line).
    const std::string start =
        rule.shell == migrate::ScriptShell::Bash ? "bash " + rule.flags + " " : "set " + rule.flags + "\n";
    // Holds the command that carries the two-line script; if several checks contain "second", the
    // last one found is kept.
    std::string run;
    for (const config::Stage& s : p->Stages) {
      for (const config::Check& check : s.Checks) {
        if (check.Run.find("second") != std::string::npos) run = check.Run;
      }
    }
    EXPECT_TRUE(run.starts_with(start)) << run;
    if (rule.shell == migrate::ScriptShell::Bash) {
      EXPECT_NE(run.find(" -c "), std::string::npos) << run;
    }
  }
}

// The checks show a path whose last name is metadata.rb counts even when it does not exist. A
// folder holding cookbooks counts, and so does the cookbooks folder with or without a trailing
// slash.
TEST(CIKeyForPath, ChefTargets) {
  testkit::TempDir d;
  d.write("repo/cookbooks/web/metadata.rb", "name 'web'\n");
  d.write("plain/readme", "x");
  EXPECT_TRUE(isChefTarget("does/not/exist/metadata.rb"));
  EXPECT_TRUE(isChefTarget(d.file("repo")));
  EXPECT_TRUE(isChefTarget(d.file("repo/cookbooks")));
  EXPECT_TRUE(isChefTarget(d.file("repo/cookbooks/")));
  // A folder without cookbooks, a plain file, an empty path and a missing folder are all refused.
  EXPECT_FALSE(isChefTarget(d.file("plain")));
  EXPECT_FALSE(isChefTarget(d.file("plain/readme")));
  EXPECT_FALSE(isChefTarget(""));
  EXPECT_FALSE(isChefTarget(d.file("missing-cookbooks")));
}

}  // namespace
}  // namespace brisko::importers
