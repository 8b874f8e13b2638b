#include "cmd/commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/context.h"

namespace brisko {
namespace {

TEST(CommandTable, OneRowPerWord) {
  std::set<std::string_view> words;
  for (const Command& c : commandTable()) {
    EXPECT_FALSE(c.word.empty());
    EXPECT_TRUE(words.insert(c.word).second) << "twice: " << c.word;
    EXPECT_EQ(findCommand(c.word), &c);
  }
  EXPECT_EQ(findCommand(""), nullptr);
  EXPECT_EQ(findCommand("Run"), nullptr);  // words are exact
  ASSERT_NE(findCommand("ts"), nullptr);
  EXPECT_EQ(findCommand("ts")->handler, findCommand("troubleshoot")->handler);
}

TEST(CommandTable, WordWithoutHandlerIsNotAvailableYet) {
  // A row of its own, so the test does not depend on which commands are still missing.
  const Command pending{"pending", nullptr, ""};
  auto st = runCommand(Context::background(), pending, {"production"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "pending: not available yet");
}

Args gSeen;
Status recordWords(const ContextPtr&, const Args& rest) {
  gSeen = rest;
  return {};
}

TEST(Subcommands, RowWordOrTheCommandsOwnAnswer) {
  static constexpr Subcommand words[] = {{"set", recordWords}, {"rm", recordWords}};
  Args other;
  auto fallback = [&](const Args& a) -> Status {
    other = a;
    return fail("other");
  };
  gSeen = {"untouched"};
  EXPECT_TRUE(runSubcommand(Context::background(), {"set", "K", "V"}, words, fallback));
  EXPECT_EQ(gSeen, (Args{"K", "V"}));  // the words after the sub-command word
  EXPECT_TRUE(runSubcommand(Context::background(), {"rm"}, words, fallback));
  EXPECT_EQ(gSeen, Args{});

  EXPECT_FALSE(runSubcommand(Context::background(), {"remove", "K"}, words, fallback));
  EXPECT_EQ(other, (Args{"remove", "K"}));  // all the arguments, unknown word first
  EXPECT_FALSE(runSubcommand(Context::background(), {}, words, fallback));
  EXPECT_EQ(other, Args{});
}

}  // namespace
}  // namespace brisko
