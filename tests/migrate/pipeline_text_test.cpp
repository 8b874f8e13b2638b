/*
 * Checks the text side of migration. renderRun writes one command as a YAML scalar in a chosen
 * style, and renderPipeline writes a PipelinePlan under the fixed header. commentBlocks lifts
 * guarded checks and comment entries out of a rendered text, and withCommentBlocks puts them back
 * into a pipeline rewritten by config::Marshal. orderByDependencies sorts stages and reports
 * dropped dependencies. Each text is parsed back with yaml::parse or config::Parse to show it
 * loads to the values it was built from. testkit::enableGuardedChecks uncomments guarded checks as
 * a user would, showing they return intact and in source order.
 */
#include "migrate/pipeline_text.h"

#include <gtest/gtest.h>

#include "support/kit.h"

#include "base/yaml.h"
#include "config/config.h"
#include "roundtrip.h"

namespace brisko::migrate {
namespace {

// Values that plain YAML would read differently, each as a command in every style.
const char* const kAwkward[] = {
    "npm test",
    "",
    " leading blank",
    "trailing blank ",
    "a\nb",
    "a\nb\n",
    "a\nb\n\n",
    "\nleading line break",
    "  indented first\nline",
    "line\n   \nwith blank-only line",
    "tabs\tinside\n\tand leading",
    "crlf\r\nline",
    "# comment",
    "echo a: b",
    "a #b",
    "- item",
    "? key",
    "[[ -f x ]]",
    "{a,b}",
    "**/*.go",
    "*alias",
    "&anchor",
    "!tag",
    "%directive",
    "@at",
    "`tick`",
    "|pipe",
    ">fold",
    "'single'",
    "\"double\"",
    "back\\slash",
    "true",
    "No",
    "null",
    "~",
    "0777",
    "1e3",
    "2024-01-02",
    ".inf",
    "---",
    "...",
    "<<",
    "=",
    "é ü 日本",
    "bell\a",
    "nel\xC2\x85",
    "ls\xE2\x80\xA8sep",
    "bom\xEF\xBB\xBF",
    "x:",
    "ends with colon:\nsecond",
};

// For each style, "k:" followed by the rendered value must parse as one string scalar equal byte
// for byte to the input. The kStrTag check catches values like true, null, 0777 or 2024-01-02
// being read as other types. renderRun's output starts with its own space, which is why nothing
// separates k: from it.
TEST(RenderRun, EveryStyleReadsBackExactly) {
  for (RunStyle style : {RunStyle::Plain, RunStyle::GitLab, RunStyle::Quoted}) {
    for (const char* value : kAwkward) {
      std::string doc = "k:" + renderRun(value, style, 2);
      auto node = yaml::parse(doc);
      ASSERT_TRUE(node.has_value()) << doc << ": " << node.error().message();
      const yaml::Node* k = node->get("k");
      ASSERT_NE(k, nullptr) << doc;
      EXPECT_TRUE(k->isScalar() && k->tag == yaml::kStrTag) << doc;
      EXPECT_EQ(k->value, value) << doc;
    }
  }
}

// Plain leaves "a && b" bare, but GitLab quotes it. Text ending in one newline becomes a | block,
// and text with no final newline a |- block, both indented by the given width (4 here). Quoted
// always writes a double-quoted line. "a\n\n" ends in two newlines, which | would clip to one, so
// Plain quotes it instead.
TEST(RenderRun, KeepsOrdinaryCommandsAsWrittenAndUsesBlocksForLines) {
  EXPECT_EQ(renderRun("go test ./...", RunStyle::Plain, 10), " go test ./...\n");
  EXPECT_EQ(renderRun("a && b", RunStyle::Plain, 10), " a && b\n");
  EXPECT_EQ(renderRun("a && b", RunStyle::GitLab, 10), " \"a && b\"\n");
  EXPECT_EQ(renderRun("a\nb\n", RunStyle::Plain, 4), " |\n    a\n    b\n");
  EXPECT_EQ(renderRun("a\n\nb", RunStyle::GitLab, 4), " |-\n    a\n\n    b\n");
  EXPECT_EQ(renderRun("a\nb", RunStyle::Quoted, 4), " \"a\\nb\"\n");
  EXPECT_EQ(renderRun("a\n\n", RunStyle::Plain, 4), " \"a\\n\\n\"\n");
}

// Stage fields come out in a fixed order: name, dir, checks, depends_on, env, only_on,
// continue_on_error, parallel. Env keeps insertion order, so B stays before A. Values YAML would
// misread are quoted: "on" in the header, "2" so it stays a string, and "**" since * starts an
// alias.
TEST(RenderPipeline, WritesTheFamilyLineFormsAndLoadsBack) {
  PipelinePlan plan;
  plan.preamble = "# converted\n";
  PlannedStage s;
  s.name = "build";
  s.dir = "sub dir";
  s.checks.push_back(PlannedCheck{.name = "build-1", .run = "make"});
  // A comment-only entry is written as comment lines at check indentation, with "# " added to
  // lines lacking it. It loads as nothing, so this stage loads 3 checks, not 4.
  s.checks.push_back(PlannedCheck{.comment = "# first note\nsecond note"});
  // A check with a name and no run is written as the name line alone and loads with an empty Run.
  s.checks.push_back(PlannedCheck{.name = "ant test"});
  s.checks.push_back(PlannedCheck{.name = "build-3", .run = "go vet"});
  s.dependsOn = {"setup"};
  // The 1100-character key exceeds YAML's 1024-character limit on implicit keys, so it is written
  // with an explicit "? ". The text is compared only up to that marker, and the key is checked
  // after loading instead.
  s.env = {{"B", "2"}, {"A", "say \"x\""}, {std::string(1100, 'K'), "long key"}};
  s.onlyOn = {"main", "**"};
  s.continueOnError = true;
  s.parallel = true;
  PlannedStage setup;
  setup.name = "setup";
  // setup has no checks, yet still renders as its name and an empty checks: key, and still loads
  // as a stage.
  plan.stages = {setup, s};

  std::string text = renderPipeline(plan);
  std::string expectedStart =
      "# converted\n\"on\":\n  - push\n  - pull_request\n\nworkspace: clone\n\nstages:\n"
      "  - name: setup\n    checks:\n"
      "  - name: build\n    dir: sub dir\n    checks:\n"
      "      - name: build-1\n        run: make\n"
      "      # first note\n      # second note\n"
      "      - name: ant test\n"
      "      - name: build-3\n        run: go vet\n"
      "    depends_on:\n      - setup\n"
      "    env:\n      B: \"2\"\n      A: \"say \\\"x\\\"\"\n      ? ";
  EXPECT_EQ(text.substr(0, expectedStart.size()), expectedStart);
  EXPECT_TRUE(text.ends_with(
      "    only_on:\n      - main\n      - \"**\"\n    continue_on_error: true\n    parallel: true\n"));

  auto loaded = config::Parse(text);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message() << "\n" << text;
  ASSERT_EQ(loaded->Stages.size(), 2u);
  const config::Stage& b = loaded->Stages[1];
  EXPECT_EQ(b.Dir, "sub dir");
  ASSERT_EQ(b.Checks.size(), 3u);
  EXPECT_EQ(b.Checks[1].Name, "ant test");
  EXPECT_EQ(b.Checks[1].Run, "");
  EXPECT_EQ(b.Env.at(std::string(1100, 'K')), "long key");
  EXPECT_TRUE(b.Parallel);
}

// A guarded check never loads as it stands, and taking "# " off its lines gives it back.
TEST(RenderPipeline, GuardedChecksAreCommentedOutAndComeBackWhenUncommented) {
  PipelinePlan plan;
  PlannedStage s;
  s.name = "release";
  s.checks.push_back(PlannedCheck{.name = "release-1", .run = "make dist"});
  // The run holds a blank line and a line that looks like a key. After uncommenting, both must
  // come back exactly, so the commented block must keep the block scalar's indentation.
  s.checks.push_back(PlannedCheck{.name = "release-2", .run = "gh release create \"$TAG\"\n\nls: x\n",
                                  .guard = "if: startsWith(github.ref, 'refs/tags/')\n# not a line"});
  s.checks.push_back(PlannedCheck{.name = "release-3", .run = "echo done", .style = RunStyle::GitLab,
                                  .guard = "when: manual"});
  plan.stages = {s};
  std::string text = renderPipeline(plan);
  // The guard goes on one marker line, with its newline written as the two characters \n. This
  // keeps its second line, "# not a line", from becoming a line of its own. The check under the
  // marker has each line prefixed with "# ".
  EXPECT_NE(text.find("      # brisko: guarded: if: startsWith(github.ref, 'refs/tags/')\\n# not a line\n"
                      "      # - name: release-2\n"),
            std::string::npos)
      << text;

  auto loaded = config::Parse(text);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message() << "\n" << text;
  // As written, only release-1 loads; both guarded checks are invisible to config::Parse.
  ASSERT_EQ(loaded->Stages.at(0).Checks.size(), 1u);
  EXPECT_EQ(loaded->Stages[0].Checks[0].Name, "release-1");
  EXPECT_EQ(testing::planDifference(text, plan), "");

  const std::string enabled = testkit::enableGuardedChecks(text);
  auto back = config::Parse(enabled);
  ASSERT_TRUE(back.has_value()) << back.error().message() << "\n" << enabled;
  const auto& checks = back->Stages.at(0).Checks;
  // Once enabled, all three checks load in plan order, including release-3, which was written in
  // GitLab style.
  ASSERT_EQ(checks.size(), 3u) << enabled;
  EXPECT_EQ(checks[1].Name, "release-2");
  EXPECT_EQ(checks[1].Run, "gh release create \"$TAG\"\n\nls: x\n");
  EXPECT_EQ(checks[2].Run, "echo done");
  // Unlike outsideSystemWarning, this message quotes the guard itself rather than a command.
  EXPECT_EQ(guardWarning("Step 'release-3'", "when: manual"),
            "Step 'release-3' runs only when \"when: manual\" — written commented out (marked \"# brisko: "
            "guarded:\"); uncomment to run it");
}

// The text with every guarded check enabled, as a user does it: the marker lines go and
// the "# " of each commented check line.
std::vector<std::string> checkNames(const config::Stage& stage) {
  // Collects check names in loaded order, so tests can compare whole sequences.
  std::vector<std::string> out;
  for (const config::Check& c : stage.Checks) out.push_back(c.Name);
  return out;
}

// init writes the pipeline it loaded, which holds no commented-out check: the guarded
// blocks and comment entries of the converted text go back under their stages, wherever
// those now stand.
TEST(GuardedBlocks, GoBackUnderTheirStagesOfARewrittenPipeline) {
  PipelinePlan plan;
  PlannedStage build{.name = "build"};
  build.checks.push_back(PlannedCheck{.name = "build-1", .run = "make"});
  build.checks.push_back(PlannedCheck{.name = "build-2", .run = "a\n\nb\n", .guard = "if: x"});
  build.checks.push_back(PlannedCheck{.comment = "# a set-up note"});
  PlannedStage release{.name = "release: all"};
  release.checks.push_back(PlannedCheck{.name = "release-1", .run = "gh release create", .guard = "on: tags"});
  release.checks.push_back(PlannedCheck{.name = "release-2", .run = "git clean -fdx", .guard = "on: tags"});
  release.dependsOn = {"build"};
  plan.stages = {build, release};
  const std::string converted = renderPipeline(plan);

  const auto blocks = commentBlocks(converted);
  // Four blocks: build's guarded build-2, build's comment entry, and one for each guarded release
  // check, even though those two stand together and share a guard.
  ASSERT_EQ(blocks.size(), 4u) << converted;
  EXPECT_EQ(blocks[0], (CommentBlock{"build",
                                     "      # brisko: guarded: if: x\n      # - name: build-2\n"
                                     "      #   run: |\n      #     a\n      #\n      #     b\n",
                                     1}));
  EXPECT_EQ(blocks[1], (CommentBlock{"build", "      # a set-up note\n", 1}));
  // The stage is recorded by its loaded name, without the quoting its colon needs in the text.
  EXPECT_EQ(blocks[2].stage, "release: all");

  auto loaded = config::Parse(converted);
  ASSERT_TRUE(loaded.has_value());
  config::Pipeline p = *loaded;
  p.Stages.push_back(config::Stage{.Name = "heur-lint", .Checks = {config::Check{.Name = "lint", .Run = "lint"}}});
  std::swap(p.Stages[0], p.Stages[1]);  // a stage with no check left, written first
  // Marshal writes no comments, and here an extra stage is added and release is moved first.
  // Release has no running check left, so both its blocks must land directly under its checks:
  // key.
  const std::string written = withCommentBlocks(config::Marshal(p), blocks);
  auto back = config::Parse(written);
  ASSERT_TRUE(back.has_value()) << back.error().message() << "\n" << written;
  // Inserting only comment lines must leave the loaded pipeline equal to p.
  EXPECT_EQ(*back, p) << written;
  EXPECT_NE(written.find("    checks:\n      # brisko: guarded: on: tags\n      # - name: release-1\n"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find("        run: make\n      # brisko: guarded: if: x\n"), std::string::npos) << written;
  // Two blocks with the same place keep their order: the comment entry follows build-2's block
  // directly.
  EXPECT_NE(written.find("      #     b\n      # a set-up note\n"), std::string::npos) << written;

  const std::string enabled = testkit::enableGuardedChecks(written);
  auto all = config::Parse(enabled);
  ASSERT_TRUE(all.has_value()) << all.error().message() << "\n" << enabled;
  ASSERT_EQ(all->Stages.size(), 3u);
  // Release, now first, holds both its guarded checks once they are enabled.
  EXPECT_EQ(all->Stages[0].Checks.size(), 2u);
  EXPECT_EQ(all->Stages[1].Checks.at(1).Run, "a\n\nb\n");
  // No blocks leave the text unchanged, and a text that does not parse gives no blocks rather than
  // failing.
  EXPECT_EQ(withCommentBlocks(written, {}), written);
  EXPECT_TRUE(commentBlocks("stages: [").empty());
}

// Each block goes back where its step stood among the checks that run, so enabling the
// blocks runs every step in its source's order.
TEST(GuardedBlocks, GoBackWhereTheirStepsStood) {
  struct Case {
    std::string name;
    // The stage's steps in source order, each with whether its source guards it.
    std::vector<std::pair<std::string, bool>> steps;
    std::vector<std::size_t> after;  // each block's place
  };
  // The expected place is the number of unguarded steps before each guarded one. For "apart": s1
  // comes before any running step (0), s3 after s2 (1), and s5 after s2 and s4 (2).
  const Case cases[] = {
      {"first", {{"s1", true}, {"s2", false}, {"s3", false}}, {0}},
      {"between", {{"s1", false}, {"s2", true}, {"s3", false}}, {1}},
      {"two together", {{"s1", false}, {"s2", true}, {"s3", true}, {"s4", false}}, {1, 1}},
      {"apart", {{"s1", true}, {"s2", false}, {"s3", true}, {"s4", false}, {"s5", true}}, {0, 1, 2}},
      {"last", {{"s1", false}, {"s2", false}, {"s3", true}}, {2}},
      {"all", {{"s1", true}, {"s2", true}}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipelinePlan plan;
    PlannedStage stage{.name = "test"};
    std::vector<std::string> order;
    for (const auto& [name, guarded] : c.steps) {
      // A blank line inside a check's text must not end its stage's checks.
      stage.checks.push_back(
          PlannedCheck{.name = name, .run = "echo " + name + "\n\necho done\n", .guard = guarded ? "if: x" : ""});
      order.push_back(name);
    }
    stage.dependsOn = {"build"};  // list items at a check's indentation after the checks
    stage.onlyOn = {"main"};
    PlannedStage build{.name = "build"};
    build.checks.push_back(PlannedCheck{.name = "b1", .run = "make"});
    build.checks.push_back(PlannedCheck{.name = "b2", .run = "make x", .guard = "if: y"});
    plan.stages = {build, stage};
    const std::string converted = renderPipeline(plan);

    const auto blocks = commentBlocks(converted);
    // One block more than the case lists: build's guarded b2, which comes first because build is
    // rendered first, and sits after b1.
    ASSERT_EQ(blocks.size(), c.after.size() + 1) << converted;
    EXPECT_EQ(blocks[0].after, 1u);
    for (std::size_t i = 0; i < c.after.size(); ++i) EXPECT_EQ(blocks[i + 1].after, c.after[i]) << i;

    auto loaded = config::Parse(converted);
    ASSERT_TRUE(loaded.has_value()) << converted;
    config::Pipeline p = *loaded;
    std::swap(p.Stages[0], p.Stages[1]);  // the model's own stage order
    const std::string written = withCommentBlocks(config::Marshal(p), blocks);
    auto back = config::Parse(written);
    ASSERT_TRUE(back.has_value()) << back.error().message() << "\n" << written;
    EXPECT_EQ(*back, p) << written;

    auto all = config::Parse(testkit::enableGuardedChecks(written));
    ASSERT_TRUE(all.has_value()) << all.error().message() << "\n" << written;
    ASSERT_EQ(all->Stages.size(), 2u);
    // Enabling gives the steps back in source order, which shows each block landed between the
    // right running checks.
    EXPECT_EQ(checkNames(all->Stages[0]), order) << written;
    // The last step's run keeps its blank line, so the blank line inside a block did not end the
    // stage's checks early.
    EXPECT_EQ(all->Stages[0].Checks.back().Run, "echo " + order.back() + "\n\necho done\n");
    // The depends_on item shares the checks' indentation; it must stay a dependency, not be
    // mistaken for a check or moved below a block.
    EXPECT_EQ(all->Stages[0].DependsOn, std::vector<std::string>{"build"});
    EXPECT_EQ(checkNames(all->Stages[1]), (std::vector<std::string>{"b1", "b2"})) << written;
  }
}

// A place the written stage no longer has (it holds fewer checks than the converted one)
// falls back to the end of its checks, after the blocks placed before.
TEST(GuardedBlocks, APlaceBeyondTheChecksIsTheEnd) {
  const std::string text = "stages:\n  - name: s\n    checks:\n      - name: a\n        run: a\n";
  const std::vector<CommentBlock> blocks = {
      {"s", "      # brisko: guarded: if: x\n      # - name: g1\n", 0},
      {"s", "      # brisko: guarded: if: x\n      # - name: g2\n", 4},
  };
  // The stage holds one running check. g1, at 0, goes before a. g2's place, 4, is beyond the
  // checks, so it goes at the end, after check a.
  EXPECT_EQ(withCommentBlocks(text, blocks),
            "stages:\n  - name: s\n    checks:\n      # brisko: guarded: if: x\n      # - name: g1\n"
            "      - name: a\n        run: a\n      # brisko: guarded: if: x\n      # - name: g2\n");
}

TEST(RenderPipeline, AnEmptyPlanIsTheHeaderAlone) {
  EXPECT_EQ(renderPipeline({}), "\"on\":\n  - push\n  - pull_request\n\nworkspace: clone\n\nstages:\n");
  EXPECT_EQ(renderPipeline({}), kPipelineHeader);
  // The default header is these three parts joined. Turning off triggers or inClone drops the
  // matching part, and with both off only "stages:" remains.
  EXPECT_EQ(std::string(kTriggersHeader) + std::string(kWorkspaceCloneHeader) + std::string(kStagesKey),
            kPipelineHeader);
  // brisko's own pipelines run where they stand.
  EXPECT_EQ(renderPipeline({.triggers = false, .inClone = false}), "stages:\n");
  auto loaded = config::Parse(renderPipeline({}));
  ASSERT_TRUE(loaded.has_value());
  // The default header's workspace: clone is what makes the loaded pipeline run in a clone.
  EXPECT_TRUE(loaded->RunsInClone());
}

// Builds stages with only names and dependencies, no checks, as the ordering cases need.
std::vector<PlannedStage> stagesOf(std::vector<std::pair<std::string, std::vector<std::string>>> spec) {
  std::vector<PlannedStage> out;
  for (auto& [name, deps] : spec) {
    PlannedStage s;
    s.name = name;
    s.dependsOn = deps;
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::string> namesOf(const std::vector<PlannedStage>& stages) {
  std::vector<std::string> out;
  // Writes each stage as name<deps joined by commas: "b<a" is b depending on a, and "a<" is a
  // stage with none. One string shows both the order and the dependencies kept.
  for (const PlannedStage& s : stages) out.push_back(s.name + "<" + fmt::format("{}", fmt::join(s.dependsOn, ",")));
  return out;
}

TEST(OrderByDependencies, MovesNeededStagesFirstAndDropsUnsatisfiableOnes) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::vector<std::string>>> in;
    std::vector<std::string> out;  // name<deps after ordering
    std::size_t warnings;
  };
  // One warning is counted per dependency dropped. missing: ghost is dropped from a and from b,
  // giving 2. cycle: a keeps its place and loses b, so b can follow it, giving 1. needed later:
  // build moves before test, while lint keeps its place after them. repeated name: each x is its
  // own stage, and every dependency already has an earlier stage of that name, so nothing moves.
  const Case cases[] = {
      {"already ordered", {{"a", {}}, {"b", {"a"}}, {"c", {"a", "b"}}}, {"a<", "b<a", "c<a,b"}, 0},
      {"needed later", {{"test", {"build"}}, {"build", {}}, {"lint", {}}}, {"build<", "test<build", "lint<"}, 0},
      {"chain reversed", {{"c", {"b"}}, {"b", {"a"}}, {"a", {}}}, {"a<", "b<a", "c<b"}, 0},
      {"missing", {{"a", {"ghost"}}, {"b", {"a", "ghost"}}}, {"a<", "b<a"}, 2},
      {"cycle", {{"a", {"b"}}, {"b", {"a"}}}, {"a<", "b<a"}, 1},
      {"self", {{"a", {"a"}}}, {"a<"}, 1},
      {"repeated name", {{"x", {}}, {"y", {"x"}}, {"x", {"y"}}}, {"x<", "y<x", "x<y"}, 0},
  };
  for (const Case& c : cases) {
    auto stages = stagesOf(c.in);
    std::vector<std::string> warnings;
    // Reorders the stages in place and appends one message per dropped dependency to warnings.
    orderByDependencies(stages, warnings);
    EXPECT_EQ(namesOf(stages), c.out) << c.what;
    EXPECT_EQ(warnings.size(), c.warnings) << c.what;
  }
}

}  // namespace
}  // namespace brisko::migrate
