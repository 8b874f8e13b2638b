// The table of tools an AI-proposed fix may start checks itself: one row per program, and
// the fields that only mean something together come together.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include <re2/re2.h>

#include "base/strings.h"
#include "heal/ai_tools.h"
#include "support/kit.h"

namespace brisko::heal {
namespace {

// The programs of the table's rows, read from its source: the table is private to heal,
// and a second row for a program would be shadowed by the first without a trace.
std::vector<std::string> tablePrograms() {
  const std::string text = testkit::readFile(std::string(BRISKO_SOURCE_DIR) + "/src/heal/ai_tool_table.cpp");
  static const RE2 program(R"re(\.program\s*=\s*"([^"]+)")re");
  std::vector<std::string> out;
  re2::StringPiece rest(text);
  std::string name;
  while (RE2::FindAndConsume(&rest, program, &name)) out.push_back(name);
  return out;
}

TEST(AIToolRows, OneRowPerProgramAndFlagsThatNeedOthersHaveThem) {
  const std::vector<std::string> programs = tablePrograms();
  ASSERT_GT(programs.size(), 20u) << "src/heal/ai_tool_table.cpp no longer reads as expected";
  std::set<std::string> seen;
  for (const std::string& name : programs) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(seen.insert(name).second) << "two rows for one program";
    const AITool* tool = findAITool(name);
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->program, name);
    // everyWord restricts the words to the subcommand list, which must then exist.
    if (tool->everyWord) {
      EXPECT_FALSE(tool->subcommands.empty());
    }
    // A launch flag introduces a launched tool; nothing but a launched tool may follow a
    // launcher, so a launcher has no subcommands of its own.
    if (!tool->launchFlag.empty()) {
      EXPECT_FALSE(tool->launches.empty());
    }
    if (!tool->launches.empty()) {
      EXPECT_TRUE(tool->subcommands.empty());
    }
    // Only sub-commands the row allows fetch, and only package specs are read as sources.
    for (std::string_view fetch : tool->shorthandSubcommands) {
      EXPECT_TRUE(tool->packageSpecs);
      EXPECT_NE(std::find(tool->subcommands.begin(), tool->subcommands.end(), fetch), tool->subcommands.end())
          << fetch;
    }
    // A word read without case is compared with the row's options in lower case.
    if (tool->optionsIgnoreCase) {
      for (std::string_view option : tool->refusedOptions) EXPECT_EQ(lower(option), option);
    }
    // The launched tool's own row applies to the rest of the command.
    for (std::string_view launched : tool->launches) {
      const AITool* row = findAITool(launched);
      EXPECT_NE(row, nullptr) << launched << " is launched but has no row";
      if (row != nullptr) {
        EXPECT_TRUE(row->launches.empty()) << launched << " launches again";
      }
    }
  }
}

}  // namespace
}  // namespace brisko::heal
