// The switch of run indexing for semantic healing.
#include "heal/run_index.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/fs.h"
#include "support/kit.h"

namespace brisko::heal {
namespace {

// Only the exact string "1" turns indexing on. Unset, empty, "true", "0" and " 1" all leave it
// off, and ScopedEnv restores the variable after each case.
TEST(RunIndex, OnlyTheExactSwitchValueIndexes) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"", false}, {"true", false}, {"0", false}, {" 1", false}, {"1", true},
  };
  for (const auto& [value, want] : cases) {
    testkit::ScopedEnv env("BRISKO_VECTOR_INDEX", value);
    EXPECT_EQ(semanticIndexEnabled(), want) << value.value_or("<unset>");
  }
}

// The check name fills both Stage and Command, and Repo and SHA stay empty. The exit code is 1 for
// a failure and 0 for a pass. RootCause and AppliedFix come from the curated diagnosis of the
// output, so a passed result with "ok" gets an empty root cause.
TEST(RunIndex, RecordsOfARun) {
  const runner::Result failed{.Check = "/repo/build", .Passed = false,
                              .Output = "main.go:3: no required module provides package x", .Duration = {}};
  RunRecord r = recordOf(failed);
  EXPECT_EQ(r.Repo, "");
  EXPECT_EQ(r.SHA, "");
  EXPECT_EQ(r.Status, "failed");
  EXPECT_EQ(r.Outcome, "failed");
  EXPECT_EQ(r.Stage, "/repo/build");
  EXPECT_EQ(r.Command, "/repo/build");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stderr, failed.Output);
  EXPECT_EQ(r.RootCause, "go-missing-dep");
  EXPECT_EQ(r.AppliedFix, "go mod tidy");
  EXPECT_NE(r.Timestamp, TimePoint{});

  RunRecord passed = recordOf({.Check = "/repo/test", .Passed = true, .Output = "ok", .Duration = {}});
  EXPECT_EQ(passed.Status, "passed");
  EXPECT_EQ(passed.ExitCode, 0);
  EXPECT_EQ(passed.RootCause, "");
}

// Indexing is switched off here with "true", so nothing is created under the vector directory.
TEST(RunIndex, IndexesEveryResultOnlyWhenSwitchedOn) {
  testkit::TempDir d;
  testkit::ScopedEnv dir("BRISKO_VECTOR_DIR", d.file("vector"));
  runner::Run run;
  run.Results = {{.Check = "a/build", .Passed = true, .Output = "", .Duration = {}},
                 {.Check = "a/test", .Passed = false, .Output = "FAIL", .Duration = {}}};
  {
    testkit::ScopedEnv off("BRISKO_VECTOR_INDEX", "true");
    maybeIndexRunForSemanticHeal(nullptr, run);
    EXPECT_FALSE(fs::exists(d.file("vector")));
  }
  testkit::ScopedEnv on("BRISKO_VECTOR_INDEX", "1");
  // With "1", one record is written per result in run order, including the passing one, and Open()
  // then finds both.
  maybeIndexRunForSemanticHeal(nullptr, run);
  auto store = Open();
  ASSERT_TRUE(store);
  ASSERT_EQ(store->docs().size(), 2u);
  EXPECT_EQ(store->docs()[1].Record.Stage, "a/test");

  // An index that cannot be opened is passed over silently.
  testkit::ScopedEnv bad("BRISKO_VECTOR_DIR", d.write("file", "x"));
  // The vector directory now names a regular file. Indexing reports nothing and leaves that file's
  // bytes unchanged.
  maybeIndexRunForSemanticHeal(nullptr, run);
  EXPECT_EQ(d.read("file"), "x");
}

}  // namespace
}  // namespace brisko::heal
