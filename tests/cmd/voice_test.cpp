// The voice command's argument readers and its confirmation question.
#include "cmd/voice.h"

#include <gtest/gtest.h>

#include "support/script_io.h"

namespace brisko {
namespace {

TEST(VoiceFlags, PersonaAndDiffKeepTheOtherWordsInOrder) {
  struct Case {
    Args args;
    std::string persona;
    Args rest;
  };
  // "-p" and "--persona" take the next word even when it starts with dashes ("--ai"), and
  // "--persona=" gives its value inline; the last one wins, so an empty "--persona=" clears an
  // earlier one. A trailing flag with no value is dropped, and "--personas" is not the flag, so it
  // stays in rest. Flags and their values leave rest; other words keep their order.
  const Case cases[] = {
      {{"hello", "world"}, "", {"hello", "world"}},    {{"-p", "a", "hi", "--persona", "b"}, "b", {"hi"}},
      {{"--persona=a", "x", "--persona="}, "", {"x"}}, {{"hi", "--persona"}, "", {"hi"}},
      {{"-p", "--ai", "hi"}, "--ai", {"hi"}},          {{"--personas", "x"}, "", {"--personas", "x"}},
  };
  for (const auto& c : cases) {
    PersonaSplit s = splitPersonaFlag(c.args);
    EXPECT_EQ(s.persona, c.persona);
    EXPECT_EQ(s.rest, c.rest);
  }
  // "--diff main" consumes both words, and the later "--diff=v1.2" replaces "main"; only "x"
  // remains.
  DiffSplit d = splitDiffFlag({"--diff", "main", "x", "--diff=v1.2"});
  EXPECT_EQ(d.base, "v1.2");
  EXPECT_EQ(d.rest, Args{"x"});
  // A trailing "--diff" with no value leaves the base empty.
  EXPECT_EQ(splitDiffFlag({"--diff"}).base, "");
}

TEST(VoiceFlags, FirstPositiveSecondsValue) {
  struct Case {
    Args args;
    int seconds;
  };
  // The first positive value in either form wins; zero, negatives, non-numbers, trailing junk and
  // values too big for an int are skipped. "+9" counts as 9. With no usable value the default of 4
  // seconds is returned.
  const Case cases[] = {
      {{}, 4},
      {{"--seconds", "0", "--seconds=7"}, 7},
      {{"--seconds", "abc"}, 4},
      {{"--seconds=-3", "--seconds", "+9"}, 9},
      {{"--seconds", "99999999999"}, 4},
      {{"--seconds", "2", "--seconds", "5"}, 2},
      {{"--seconds"}, 4},
      {{"--seconds=", "--seconds=3x"}, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(parseListenSeconds(c.args), c.seconds);
}

TEST(ConfirmDispatch, OnlyYesConfirms) {
  struct Case {
    std::vector<std::string> answers;
    bool confirmed;
  };
  // Only "y" or "yes" confirm, matched after trimming and ignoring case; an empty answer, "yep"
  // and end of input ({} gives no answer at all) decline.
  const Case cases[] = {
      {{"y"}, true}, {{" YES "}, true}, {{"Yes"}, true}, {{""}, false}, {{"yep"}, false}, {{}, false},
  };
  for (const auto& c : cases) {
    testkit::Script script{c.answers};
    EXPECT_EQ(confirmDispatch(script.io(), "deploy"), c.confirmed);
    // The question is written whatever the answer, including when input has already ended.
    EXPECT_EQ(script.out, "  Dispatch `brisko deploy`? [y/N]: ");
  }
}

}  // namespace
}  // namespace brisko
