// The configuration keys whose value is a program git starts, as the guarded git commands
// neutralise them: each row must be one `git config --list` can print, once, and carry a
// safe value only where one is set over the repository's.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "base/git_table.h"

namespace brisko::git {
namespace {

// A key as `git config --list` prints a section or a last part: lower case, no dot.
bool listedForm(std::string_view part) {
  return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

TEST(GitProgramKeys, EachKeyOnceAsGitListsItWithASafeValueOnlyWhereOneIsSet) {
  ASSERT_FALSE(programKeys().empty());
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const ProgramKey& k : programKeys()) {
    SCOPED_TRACE(std::string(k.section) + "." + std::string(k.name));
    // A key written otherwise would never match what git lists, and stay unguarded.
    EXPECT_TRUE(listedForm(k.section));
    EXPECT_TRUE(listedForm(k.name));
    // A second row for a key would never be reached.
    EXPECT_TRUE(seen.emplace(k.section, k.name).second) << "two rows for one key";
    // Lists are rebuilt and the proxy goes through the environment: no value is set over
    // them. A value set over is never a program of the repository's.
    if (k.kind != ProgramKey::Kind::Value) {
      EXPECT_TRUE(k.safe.empty());
    }
    EXPECT_EQ(k.safe.find('/'), std::string_view::npos);
    // The proxy's environment variable stands for the key without subsection only.
    if (k.kind == ProgramKey::Kind::ProxyEnv) {
      EXPECT_EQ(k.subsection, ProgramKey::Part::None);
    }
  }
}

}  // namespace
}  // namespace brisko::git
