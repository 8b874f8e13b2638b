// `brisko migrate`: routing by the path as typed, each route's report, and the pipeline
// file: what is written loads, the old one is kept in brisko.yml.bak, and a conversion
// that yields nothing (or nothing loadable) leaves brisko.yml as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/fs.h"
#include "config/config.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

// The pipeline placed as brisko.yml before a run; tests compare files to it byte for byte to show
// it was left alone or moved into a backup, and its "on" key is quoted as the converted pipelines
// print it.
const std::string kHandWrittenOnPush = "\"on\": [push]\nstages:\n  - name: hand\n    checks:\n      - name: x\n        run: echo hand\n";

// Passes the arguments exactly as given, with dir as the working directory, so callers put the
// sub-command first themselves; CorpusFilesAtTheirUsualPaths also uses it for `run --dry-run`.
RunResult briskoMigrate(const std::vector<std::string>& args, const std::string& dir) {
  return runBrisko({.args = args, .dir = dir});
}

// brisko.yml and every backup beside it, by name.
std::map<std::string, std::string> pipelineFiles(const TempDir& d) {
  // A std::map keeps the files ordered by name, so whole-map equality in
  // NothingRunnableLeavesBriskoYmlAsItWas does not depend on directory order.
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(d.path())) {
    std::string name = e.path().filename().string();
    // The prefix takes in brisko.yml, brisko.yml.bak and any timestamped brisko.yml.bak-<time>;
    // the regular-file check leaves out a directory that carries one of those names.
    if (name.starts_with("brisko.yml") && e.is_regular_file()) out[name] = d.read(name);
  }
  return out;
}

// An uppercase HELP after a file name still gives help with exit 0, and x.yml never has to exist
// for that.
TEST(Migrate, HelpUsageAndUnknownFlags) {
  TempDir d;
  RunResult help = briskoMigrate({"migrate", "x.yml", "HELP"}, d.path());
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(stripAnsi(help.out).starts_with(
      "brisko migrate — Convert an existing CI config (GitHub Actions, GitLab, CircleCI, Jenkins, Bitbucket, Azure, AWS "
      "CodeBuild), a GitHub composite action, or a single GitHub Actions marketplace action into a brisko.yml.\n\n"
      "Usage:  brisko migrate <file> | brisko migrate --composite <action.yml> | brisko migrate --action <ref>\n\n"
      "Examples:\n  brisko migrate .github/workflows/ci.yml\n"))
      << help.out;

  // --force and -o with its value but no file is a usage error: out.yml, as the value of -o, is
  // not taken as the file to convert.
  RunResult usage = briskoMigrate({"migrate", "--force", "-o", "out.yml"}, d.path());
  EXPECT_EQ(usage.exitCode, 1);
  EXPECT_EQ(stripAnsi(usage.out),
            "  ✗ usage: brisko migrate [--composite] <file>\n\n  Supported:\n"
            "    .github/workflows/*.yml     (GitHub Actions)\n    .gitlab-ci.yml              (GitLab CI)\n"
            "    .circleci/config.yml        (CircleCI)\n    Jenkinsfile                 (Jenkins)\n"
            "    bitbucket-pipelines.yml     (Bitbucket)\n    azure-pipelines.yml         (Azure DevOps)\n"
            "    cookbooks/ or metadata.rb   (Chef cookbook)\n    --composite action.yml      (GitHub composite action)\n");

  // A near miss of a known flag is rejected with exit 1 and names the closest flag.
  RunResult bad = briskoMigrate({"migrate", "--writ", "x.yml"}, d.path());
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_TRUE(contains(stripAnsi(bad.out), "unknown flag \"--writ\" for \"migrate\". Did you mean \"--write\"?"));
}

// The converter comes from the whole path as typed; flag values are never the file.
TEST(Migrate, RoutesByTheWholePath) {
  // Four minimal inputs, one per converter, each with a single runnable command, so every summary
  // below counts exactly one step or job.
  const std::string gitlab = "build:\n  script:\n    - make\n";
  const std::string jenkins = "pipeline {\n  stages {\n    stage('Build') { steps { sh 'make' } }\n  }\n}\n";
  const std::string buildspec = "version: 0.2\nphases:\n  build:\n    commands:\n      - make\n";
  const std::string workflow = "on: push\njobs:\n  build:\n    steps:\n      - run: make\n";
  struct Case {
    std::string path, content;
    std::vector<std::string> args;
    std::string summary;
  };
  // Each summary line is worded differently per converter, which shows which route ran:
  // ci/gitlab/x.yml goes to GitLab from a directory in its path, JENKINSFILE is matched in
  // capitals, and buildspec.yaml is matched with the .yaml ending. The last two cases mix flags
  // and their values (x.yml, a=b, y.yml) around the file, and the file is still found.
  const Case cases[] = {
      {"ci/gitlab/x.yml", gitlab, {"ci/gitlab/x.yml"}, "Converted: 1 stages, 1 jobs"},
      {"JENKINSFILE", jenkins, {"JENKINSFILE"}, "Converted: 1 stages, 1 steps"},
      {"buildspec.yaml", buildspec, {"buildspec.yaml"}, "Converted: 1 phases, 1 steps"},
      {".github/workflows/ci.yml", workflow, {".github/workflows/ci.yml"}, "Converted: 1 steps kept, 0 removed"},
      {".gitlab-ci.yml", gitlab, {"-o", "x.yml", ".gitlab-ci.yml"}, "Converted: 1 stages, 1 jobs"},
      {".gitlab-ci.yml", gitlab, {"--input", "a=b", "--force", ".gitlab-ci.yml", "--output=y.yml"},
       "Converted: 1 stages, 1 jobs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TempDir d;
    d.write(c.path, c.content);
    // The sub-command goes first and the case's own arguments keep their order after it.
    std::vector<std::string> args = {"migrate"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = briskoMigrate(args, d.path());
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(contains(stripAnsi(r.out), "  ✓ " + c.summary + "\n")) << r.out;
    // Whatever the route, the converted file must load as a pipeline.
    EXPECT_TRUE(config::Load(d.file("brisko.yml")).has_value());
    // Neither -o x.yml nor --output=y.yml creates a file there; the result still lands in
    // brisko.yml, and in the first case the input lives under ci/gitlab/, so nothing called x.yml
    // sits at the top.
    EXPECT_FALSE(fs::exists(d.file("x.yml")) || fs::exists(d.file("y.yml")));
  }
}

// The whole report of one route, line by line.
TEST(Migrate, ReportOfAWorkflow) {
  TempDir d;
  // One action and two run steps, both naming the same secret, one of them a publish.
  d.write("ci.yml",
          "on: push\njobs:\n  build:\n    steps:\n      - uses: actions/checkout@v4\n"
          "      - run: npm publish --token ${{ secrets.NPM_TOKEN }}\n      - run: make ${{ secrets.NPM_TOKEN }}\n");
  RunResult r = briskoMigrate({"migrate", "ci.yml"}, d.path());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // The checkout action is the one removed step, the secret is listed once though it is used
  // twice, its uses become $NPM_TOKEN, and the publish step is kept but commented out; the written
  // pipeline is echoed in full between the report and the final line, which carries two check
  // marks.
  EXPECT_EQ(stripAnsi(r.out),
            "════════════════════════════════════════\n"
            "             Brisko Migrate\n"
            "════════════════════════════════════════\n"
            "  ✓ Converted: 2 steps kept, 1 removed\n"
            "\n"
            "  i Secrets/variables referenced in pipeline:\n"
            "    SECRET NPM_TOKEN → brisko secret set NPM_TOKEN <value>\n"
            "\n"
            "  ● Skipped action: actions/checkout@v4 (actions/checkout@v4) — handled by Brisko auto-detect\n"
            "  ● Step 'build-1' runs \"npm publish --token $NPM_TOKEN\", which publishes a package — written commented "
            "out (marked \"# brisko: guarded:\"); uncomment to run it\n"
            "\n" +
                d.read("brisko.yml") +
                "\n"
                "  ✓ ✓ Wrote brisko.yml — run 'brisko run' to test it\n");
  // Only the raw output holds the escape code, so this checks r.out and not the stripped text; the
  // echoed pipeline begins with the quoted "on" key.
  EXPECT_TRUE(contains(r.out, "\x1b[2m\"on\":\n"));  // the pipeline text is dimmed
}

// Each use of a variable gets its own entry: DEPLOY_KEY appears once for build, with its Set line,
// and again for test, without one.
TEST(Migrate, GitLabVariablesListEveryOccurrence) {
  TempDir d;
  d.write(".gitlab-ci.yml",
          "variables:\n  API_TOKEN: x\nbuild:\n  script:\n    - make $DEPLOY_KEY\ntest:\n  script:\n    - make $DEPLOY_KEY\n");
  RunResult r = briskoMigrate({"migrate", ".gitlab-ci.yml"}, d.path());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::string out = stripAnsi(r.out);
  EXPECT_TRUE(contains(out,
                       "\n  i Environment variables referenced in pipeline:\n\n"
                       "    SECRET  DEPLOY_KEY\n         Used in: build\n         Set: brisko secret set DEPLOY_KEY <value>\n"
                       "    SECRET  DEPLOY_KEY\n         Used in: test\n"))
      << out;
  // A variable declared in the variables block but used by no job is still listed, with an empty
  // Used in.
  EXPECT_TRUE(contains(out, "    SECRET  API_TOKEN\n         Used in: \n         Set: brisko secret set API_TOKEN <value>\n"));
  EXPECT_TRUE(contains(out,
                       "\n  ● GitLab CI/CD variables must be set locally:\n"
                       "  i   Secrets:  brisko secret set <KEY> <VALUE>\n"
                       "  i   Env vars: export KEY=value  (or add to stage env: in brisko.yml)\n"));
}

// Each run keeps the pipeline it replaces; an older, different backup is kept too.
TEST(Migrate, TwoRunsKeepEveryEarlierPipeline) {
  // brisko.yml starts out hand-written; two conversions follow it, from different sources.
  TempDir d;
  d.write("brisko.yml", kHandWrittenOnPush);
  d.write(".gitlab-ci.yml", "build:\n  script:\n    - make\n");
  d.write("Jenkinsfile", "pipeline {\n  stages {\n    stage('T') { steps { sh 'make test' } }\n  }\n}\n");

  RunResult first = briskoMigrate({"migrate", ".gitlab-ci.yml"}, d.path());
  ASSERT_EQ(first.exitCode, 0) << first.out;
  // The first run moves the hand-written file to the plain .bak name and says so.
  EXPECT_TRUE(contains(stripAnsi(first.out), "  i Backed up existing brisko.yml to brisko.yml.bak\n"));
  EXPECT_EQ(d.read("brisko.yml.bak"), kHandWrittenOnPush);
  const std::string fromGitLab = d.read("brisko.yml");

  // The second run replaces the GitLab output, so brisko.yml.bak now holds that, and the
  // hand-written text has to survive under a third name.
  RunResult second = briskoMigrate({"migrate", "Jenkinsfile"}, d.path());
  ASSERT_EQ(second.exitCode, 0) << second.out;
  EXPECT_EQ(d.read("brisko.yml.bak"), fromGitLab);
  auto files = pipelineFiles(d);
  // Exactly three pipeline files: the current one, brisko.yml.bak and one more backup.
  ASSERT_EQ(files.size(), 3u);
  std::multiset<std::string> texts;
  for (const auto& [name, text] : files) texts.insert(text);
  // The hand-written text is held by exactly one of the three files, and it is neither brisko.yml
  // nor brisko.yml.bak, which hold other texts by the checks above.
  EXPECT_EQ(texts.count(kHandWrittenOnPush), 1u);  // under brisko.yml.bak-<time>
  EXPECT_TRUE(config::Load(d.file("brisko.yml")).has_value());
  // The Jenkins conversion really replaced the file instead of keeping the GitLab output.
  EXPECT_NE(d.read("brisko.yml"), fromGitLab);
}

// The refusal of a conversion with nothing to run, whatever the reason.
const std::string kNothingConverted =
    "  ✗ nothing converted — no runnable step found, brisko.yml left unchanged (see `brisko migrate --help` for other "
    "inputs)\n";

// Nothing converted, or a backup that cannot be made: brisko.yml stays as it was.
TEST(Migrate, FailuresLeaveBriskoYmlAsItWas) {
  struct Case {
    std::string name;
    std::string file;      // written as ci.yml unless empty
    std::string bakDir;    // a folder made at brisko.yml.bak when set
    std::string error;     // part of the ✗ line
  };
  // The four inputs that convert nothing fail for different reasons but give the same refusal; the
  // binary string is built with an explicit length of 12 so its embedded zero bytes are kept. In
  // the last case the expected error is only a prefix, because the reason for the failed backup
  // follows it.
  const Case cases[] = {
      {"does not parse", "jobs: [\n", "", kNothingConverted},
      {"not YAML", "just some words\n", "", kNothingConverted},
      {"binary", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe", 12), "", kNothingConverted},
      {"no jobs", "on: push\n", "", kNothingConverted},
      {"backup is a folder", "on: push\njobs:\n  b:\n    steps:\n      - run: make\n", "brisko.yml.bak",
       "  ✗ could not back up existing brisko.yml (left unchanged): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    d.write("brisko.yml", kHandWrittenOnPush);
    d.write("ci.yml", c.file);
    // A directory at the backup path makes the backup itself fail, after the conversion has
    // succeeded.
    if (!c.bakDir.empty()) {
      ASSERT_TRUE(fs::mkdirAll(d.file(c.bakDir)).has_value());
    }
    RunResult r = briskoMigrate({"migrate", "ci.yml"}, d.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(stripAnsi(r.out), c.error)) << r.out;
    EXPECT_EQ(d.read("brisko.yml"), kHandWrittenOnPush);
    // isFile and not exists, because in the folder case brisko.yml.bak does exist as a directory.
    EXPECT_EQ(fs::isFile(d.file("brisko.yml.bak")), false);
  }
}

// A conversion that loads but holds no check (only templates, only dropped actions, no
// stage with a readable step) is nothing converted: the warnings still print, no line
// calls it converted, and brisko.yml stays as it was, or absent.
TEST(Migrate, NothingRunnableLeavesBriskoYmlAsItWas) {
  struct Case {
    std::string fixture;  // under tests/fixtures/runs-nothing, written at the same name
    std::string says;     // a line printed before the refusal ("" for none)
  };
  const Case cases[] = {
      {"azure-pipelines.yml", ""},
      {"ci.yml", "  ● Skipped action: actions/checkout@v4 (actions/checkout@v4) — handled by Brisko auto-detect\n"},
      {"Jenkinsfile", ""},
  };
  for (const Case& c : cases) {
    // Each fixture runs both over the hand-written pipeline and in a directory with no brisko.yml,
    // since the no-write rule has to hold in both.
    for (bool existing : {true, false}) {
      SCOPED_TRACE(c.fixture + (existing ? " over brisko.yml" : " without brisko.yml"));
      TempDir d;
      if (existing) d.write("brisko.yml", kHandWrittenOnPush);
      d.write(c.fixture, readFile(fixturesDir() + "/runs-nothing/" + c.fixture));
      RunResult r = briskoMigrate({"migrate", c.fixture}, d.path());
      EXPECT_EQ(r.exitCode, 1) << r.out;
      std::string out = stripAnsi(r.out);
      // contains with an empty string is always true, so a case whose says is "" checks nothing
      // here.
      EXPECT_TRUE(contains(out, c.says)) << out;
      // The refusal is the last thing printed, after any warnings.
      EXPECT_TRUE(out.ends_with(kNothingConverted)) << out;
      EXPECT_FALSE(contains(out, "✓")) << out;
      EXPECT_FALSE(contains(out, "Wrote")) << out;
      std::map<std::string, std::string> unchanged;
      if (existing) unchanged["brisko.yml"] = kHandWrittenOnPush;
      // Without an existing file the expected map is empty: neither brisko.yml nor a backup may be
      // created.
      EXPECT_EQ(pipelineFiles(d), unchanged);
    }
  }
}

TEST(Migrate, UnreadableTargets) {
  TempDir d;
  d.write("brisko.yml", kHandWrittenOnPush);
  // A directory given as the target has to fail as a read error.
  ASSERT_TRUE(fs::mkdirAll(d.file("folder")).has_value());
  {
    // Over the reader's size bound.
    std::string huge = "on: push\njobs:\n  b:\n    steps:\n";
    while (huge.size() <= (std::size_t{10} << 20)) huge += "      - run: echo aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n";
    // The loop stops only once the size is strictly above 10 << 20 = 10,485,760 bytes, so the file
    // is just over the 10 MiB bound named in the error.
    d.write("huge.yml", huge);
  }
  // Each error names the operation that failed (open or read), the path as typed, and the reason.
  const std::pair<std::string, std::string> cases[] = {
      {"missing.yml", "  ✗ read file: open missing.yml: no such file or directory\n"},
      {"folder", "  ✗ read file: read folder: is a directory\n"},
      {"huge.yml", "  ✗ read file: read huge.yml: file too large (over 10 MiB)\n"},
  };
  for (const auto& [target, error] : cases) {
    RunResult r = briskoMigrate({"migrate", target}, d.path());
    EXPECT_EQ(r.exitCode, 1) << target;
    EXPECT_TRUE(contains(stripAnsi(r.out), error)) << r.out;
    // brisko.yml stays unchanged after each failed read.
    EXPECT_EQ(d.read("brisko.yml"), kHandWrittenOnPush);
  }
}

TEST(Migrate, ChefLayout) {
  TempDir d;
  // The fixture is copied as a directory, and the migrate target is the directory itself.
  std::filesystem::copy(fixturesDir() + "/migrate/chef/repo", d.file("repo"), std::filesystem::copy_options::recursive);
  RunResult r = briskoMigrate({"migrate", "repo"}, d.path());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::string out = stripAnsi(r.out);
  EXPECT_TRUE(contains(out, "  ✓ Converted Chef cookbook layout: 2 cookbook(s), kitchen=true, berks=true\n"
                            "  i Cookbooks: db, web\n"))
      << out;
  // The written pipeline must load and hold at least one stage.
  auto p = config::Load(d.file("brisko.yml"));
  ASSERT_TRUE(p.has_value());
  EXPECT_FALSE(p->Stages.empty());

  // A metadata.rb path is a Chef target even when it does not exist; nothing in it runs.
  RunResult missing = briskoMigrate({"migrate", "nowhere/metadata.rb"}, d.path());
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(stripAnsi(missing.out).ends_with(kNothingConverted)) << missing.out;
  // The raw output is checked so that no Chef summary appears even in coloured form.
  EXPECT_FALSE(contains(missing.out, "Converted Chef cookbook layout")) << missing.out;
}

// The Terraform route reports the pipelines it finds and writes no pipeline file, even with
// --write.
TEST(Migrate, TerraformReportWritesNothing) {
  TempDir d;
  const std::string dir = fixturesDir() + "/migrate/terraform/pipelines";
  RunResult r = briskoMigrate({"migrate", "--terraform-dir=" + dir, "--write"}, d.path());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::string out = stripAnsi(r.out);
  EXPECT_TRUE(out.starts_with("════════════════════════════════════════\n      Brisko Migrate — Terraform\n")) << out;
  EXPECT_TRUE(contains(out, "  ✓ Extracted 5 pipeline resource(s) from " + dir + "\n"));
  EXPECT_TRUE(contains(out, "\n  aws-codepipeline shop-release  \n    stage Source → CodeStarSourceConnection (Source)\n"));
  EXPECT_TRUE(contains(out, "    SECRET API_TOKEN → brisko secret set API_TOKEN <value>\n"));
  EXPECT_TRUE(out.ends_with(
      "  i Next: run `brisko migrate buildspec.yml` (or the referenced YAML) to convert build steps.\n"));
  EXPECT_FALSE(fs::exists(d.file("brisko.yml")));

  // The value is given as a separate argument here, against the = form above; the temp directory
  // holds no pipeline resources, which is still exit 0, with a ● notice and no Next: line.
  RunResult empty = briskoMigrate({"migrate", "--terraform-dir", d.path()}, d.path());
  EXPECT_EQ(empty.exitCode, 0);
  EXPECT_TRUE(contains(stripAnsi(empty.out), "  ● No pipeline resources found in " + d.path() + "\n"));
  EXPECT_FALSE(contains(empty.out, "Next:"));
}

TEST(Migrate, CompositeRoute) {
  TempDir d;
  d.write("brisko.yml", kHandWrittenOnPush);
  d.write("deploy.yml",
          "name: Deploy App\ninputs:\n  env: {}\nruns:\n  using: composite\n  steps:\n"
          "    - run: ./deploy.sh ${{ inputs.env }}\n");
  RunResult r = briskoMigrate({"migrate", "--composite", "deploy.yml"}, d.path());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::string out = stripAnsi(r.out);
  // The action's name "Deploy App" becomes both the stage name deploy-app and the check name
  // deploy-app-1 in the expected file below, and ${{ inputs.env }} becomes $BRISKO_INPUT_ENV.
  EXPECT_TRUE(contains(out, "  ✓ Converted Deploy App: 1 steps kept, 0 removed\n  i Inputs referenced: env\n")) << out;
  EXPECT_EQ(d.read("brisko.yml"),
            "workspace: clone\n\nstages:\n  - name: deploy-app\n    checks:\n      - name: deploy-app-1\n        run: ./deploy.sh "
            "$BRISKO_INPUT_ENV\n");
  EXPECT_EQ(d.read("brisko.yml.bak"), kHandWrittenOnPush);

  // Nothing to emit: refused as every route refuses it, brisko.yml left alone.
  d.write("node.yml", "name: JS\nruns:\n  using: node20\n  main: index.js\n");
  // --composite after the file name still selects the composite route.
  RunResult none = briskoMigrate({"migrate", "node.yml", "--composite"}, d.path());
  EXPECT_EQ(none.exitCode, 1) << none.out;
  // The runs.using warning is printed just before the shared refusal line.
  EXPECT_TRUE(stripAnsi(none.out).ends_with("  ● runs.using: node20 — not convertible; composite must be shell/JS\n" +
                                            kNothingConverted))
      << none.out;
  EXPECT_FALSE(contains(none.out, "✓")) << none.out;
  // brisko.yml still holds the first run's composite output; starts_with is enough to tell it from
  // the hand-written text.
  EXPECT_TRUE(d.read("brisko.yml").starts_with("workspace: clone\n\nstages:\n  - name: deploy-app\n"));
}

// Every file of the shared corpus at its usual path, over an existing brisko.yml: the new
// file is accepted by `run --dry-run` with the old one in brisko.yml.bak, or nothing
// converts and brisko.yml stays as it was.
TEST(Migrate, CorpusFilesAtTheirUsualPaths) {
  BRISKO_REQUIRE_CORPUS();
  // Each corpus subdirectory maps to the path its files are written at; only the github entry is a
  // directory, so each of its files keeps its own name.
  const std::pair<std::string, std::string> kinds[] = {
      {"github", ".github/workflows/"}, {"gitlab", ".gitlab-ci.yml"},         {"circleci", ".circleci/config.yml"},
      {"jenkins", "Jenkinsfile"},       {"bitbucket", "bitbucket-pipelines.yml"}, {"azure", "azure-pipelines.yml"},
      {"codebuild", "buildspec.yml"},
  };
  int written = 0;
  for (const auto& [kind, usual] : kinds) {
    for (const auto& e : std::filesystem::directory_iterator(corpusDir() + "/" + kind)) {
      std::string name = e.path().filename().string();
      SCOPED_TRACE(name);
      // For the github kind the name keeps only what follows its last "__": a corpus file named
      // a__b__ci.yml is written as .github/workflows/ci.yml; the other kinds always use their
      // fixed path.
      std::string path = usual.ends_with('/') ? usual + name.substr(name.rfind("__") + 2) : usual;
      TempRepo repo;
      repo.write(path, readFile(e.path().string()));
      repo.write("brisko.yml", kHandWrittenOnPush);
      RunResult r = briskoMigrate({"migrate", path}, repo.path());
      // A failed run is accepted only as the nothing-converted refusal, with brisko.yml untouched
      // and no backup made.
      if (r.exitCode != 0) {
        EXPECT_TRUE(contains(stripAnsi(r.out), "  ✗ nothing converted — ")) << r.out;
        EXPECT_EQ(repo.read("brisko.yml"), kHandWrittenOnPush);
        EXPECT_FALSE(fs::exists(repo.file("brisko.yml.bak")));
        continue;
      }
      ++written;
      EXPECT_EQ(repo.read("brisko.yml.bak"), kHandWrittenOnPush);
      // `run --dry-run` in the same repo has to accept the newly written pipeline.
      RunResult dry = briskoMigrate({"run", "--dry-run"}, repo.path());
      EXPECT_EQ(dry.exitCode, 0) << dry.out << dry.err;
    }
  }
  // More than 25 corpus files have to convert, so the test cannot pass by every file being
  // refused.
  EXPECT_GT(written, 25);
}

}  // namespace
}  // namespace brisko::testkit
