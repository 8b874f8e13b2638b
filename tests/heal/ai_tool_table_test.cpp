// The table of tools an AI-proposed fix may start checks itself: one row per program, and
// the fields that only mean something together come together.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "base/strings.h"
#include "heal/ai_tools.h"

namespace brisko::heal {
namespace {

// A second row for a program would be shadowed by the first without a trace.
TEST(AIToolRows, OneRowPerProgramAndFlagsThatNeedOthersHaveThem) {
  ASSERT_GT(aiTools().size(), 20u);
  std::set<std::string_view> seen;
  for (const AITool& row : aiTools()) {
    const std::string_view name = row.program;
    SCOPED_TRACE(name);
    EXPECT_TRUE(seen.insert(name).second) << "two rows for one program";
    const AITool* tool = findAITool(name);
    ASSERT_EQ(tool, &row);
    // everyWord restricts the words to the subcommand list, which must then exist.
    if (tool->everyWord) {
      EXPECT_FALSE(tool->subcommands.empty());
    }
    // A row lists what it runs (sub-commands, tasks, launched tools), or takes any
    // argument on purpose: never both, never neither.
    EXPECT_NE(tool->anyArguments, !tool->subcommands.empty() || !tool->launches.empty());
    // A launch flag introduces a launched tool; nothing but a launched tool may follow a
    // launcher, so a launcher has no subcommands of its own.
    if (!tool->launchFlag.empty()) {
      EXPECT_FALSE(tool->launches.empty());
    }
    if (!tool->launches.empty()) {
      EXPECT_TRUE(tool->subcommands.empty());
    }
    // Only sub-commands the row allows fetch, and only package arguments are read as sources.
    for (std::string_view fetch : tool->shorthandSubcommands) {
      EXPECT_TRUE(tool->packageSpecs);
      EXPECT_NE(std::find(tool->subcommands.begin(), tool->subcommands.end(), fetch), tool->subcommands.end())
          << fetch;
    }
    // A word read without case is compared with the row's options in lower case.
    if (tool->optionsIgnoreCase) {
      for (std::string_view option : tool->refusedOptions) EXPECT_EQ(lower(option), option);
    }
    // Options the row reads are written whole, with their dashes, as the tool spells them.
    for (auto options : {tool->refusedOptions, tool->followsLinks, tool->recursive, tool->requirementFiles,
                         tool->valueOptions, tool->targetOptions}) {
      for (std::string_view option : options) EXPECT_TRUE(option.starts_with("-")) << option;
    }
    for (const FileOption& named : tool->fileOptions) EXPECT_TRUE(named.option.starts_with("-")) << named.option;
    // A letter read before others in one word takes no value: it is no refused option, and
    // only a refused single-letter option is looked for after it.
    for (const char letter : tool->groupedFlags) {
      const std::string option = std::string("-") + letter;
      EXPECT_EQ(std::count(tool->refusedOptions.begin(), tool->refusedOptions.end(), option), 0) << option;
    }
    if (!tool->groupedFlags.empty()) {
      EXPECT_TRUE(std::any_of(tool->refusedOptions.begin(), tool->refusedOptions.end(),
                              [](std::string_view o) { return o.size() == 2 && o[1] != '-'; }));
    }
    // Only what reads options has a way of reading them, and only pip-like installers
    // read requirements files.
    if (tool->abbreviates != Abbreviation::None) {
      EXPECT_FALSE(tool->refusedOptions.empty() && tool->followsLinks.empty() && tool->recursive.empty() &&
                   tool->valueOptions.empty() && tool->replaces == Replaces::Nothing);
    }
    // Only what copies or moves has a folder to copy or move into, and only a file command
    // has options read for its operands.
    if (!tool->targetOptions.empty()) {
      EXPECT_TRUE(tool->replaces == Replaces::Destination || tool->replaces == Replaces::SourcesAndDestination);
    }
    if (!tool->valueOptions.empty()) {
      EXPECT_NE(tool->replaces, Replaces::Nothing);
    }
    if (!tool->requirementFiles.empty()) {
      EXPECT_TRUE(tool->packageSpecs);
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
