// The converters' tables check themselves: every row is reachable, no row shadows another,
// and a flag that needs another field has it.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string_view>

#include "migrate/ci_source.h"
#include "migrate/shell_rules.h"

namespace brisko::migrate {
namespace {

TEST(CISourceRows, EachRowIsReachableAndComplete) {
  std::set<std::string_view> keys, names, paths;
  int fallbacks = 0;
  for (const CISource& row : ciSources()) {
    SCOPED_TRACE(row.key);
    EXPECT_TRUE(keys.insert(row.key).second) << "two rows for one key";
    EXPECT_TRUE(names.insert(row.name).second) << "two rows with one name";
    EXPECT_NE(row.convert, nullptr);
    EXPECT_NE(row.migrateSummary, nullptr);
    // A file init offers needs the line init prints, and belongs to this row alone.
    if (!row.initPaths.empty()) {
      EXPECT_NE(row.initSummary, nullptr);
    }
    for (std::string_view path : row.initPaths) {
      EXPECT_TRUE(paths.insert(path).second) << path << " offered by two rows";
      EXPECT_EQ(ciKeyForPath(path), row.key) << path;
    }
    if (row.fallback) {
      ++fallbacks;
      // The fallback takes what no row claims; path rules of its own would never be read.
      EXPECT_TRUE(row.pathWords.empty());
      EXPECT_TRUE(row.pathSuffixes.empty());
    } else {
      EXPECT_FALSE(row.pathWords.empty() && row.pathSuffixes.empty()) << "no path picks this row";
    }
    // The row's shell has a rule, and the converter reads that rule.
    EXPECT_NO_THROW(sourceShell(row.key));
  }
  EXPECT_EQ(fallbacks, 1);
}

TEST(CISourceRows, AKeyWithoutARowIsAnError) {
  EXPECT_EQ(ciSource("travis"), nullptr);
  EXPECT_THROW(sourceShell("travis"), std::logic_error);
}

TEST(ShellRuleRows, OneRowPerSource) {
  std::map<std::size_t, int> rows;
  for (const ShellRuleRow& row : shellRuleRows()) {
    const auto source = static_cast<std::size_t>(row.source);
    EXPECT_LT(source, kScriptSources);
    ++rows[source];
    // pipefail is bash's: sh (dash) refuses the whole script over it.
    if (row.flags.find("pipefail") != std::string_view::npos) {
      EXPECT_EQ(row.shell, ScriptShell::Bash) << source;
    }
  }
  for (std::size_t s = 0; s < kScriptSources; ++s) EXPECT_EQ(rows[s], 1) << "script source " << s;
}

TEST(ShellRuleRows, ASourceWithoutARowIsAnErrorNotADefault) {
  EXPECT_THROW(shellRule(static_cast<ScriptSource>(kScriptSources)), std::logic_error);
}

}  // namespace
}  // namespace brisko::migrate
