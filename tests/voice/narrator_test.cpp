// The narrator: AI lines and their filters, canned lines, speaking and the diff summary.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "base/context.h"
#include "base/fs.h"
#include "base/git.h"
#include "support/kit.h"
#include "voice/fakes.h"
#include "voice/voice.h"

namespace brisko::voice {
namespace {

using testkit::ScopedEnv;

const Persona& builtin(std::string_view name) {
  for (const Persona& p : builtinPersonas()) {
    if (p.Name == name) return p;
  }
  ADD_FAILURE() << "no built-in " << name;
  return builtinPersonas().front();
}

Narrator narratorWith(const std::shared_ptr<RecordingSpeaker>& speaker, std::shared_ptr<const AIClient> ai = nullptr,
                      std::string_view persona = kDefaultPersona) {
  return Narrator{builtin(persona), speaker, std::move(ai)};
}

bool isLineOf(const Persona& p, std::string_view event, const std::string& line) {
  const auto& lines = p.LineFor(event);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(AICommentary, PromptsCarryPersonaEventAndContext) {
  FakeAI ai("Fine.");
  const Persona& p = builtin("deadpan-narrator");
  EXPECT_EQ(AICommentary(nullptr, &ai, p, "pass", ""), "Fine.");
  EXPECT_EQ(AICommentary(nullptr, &ai, p, "deploy", "3 files changed"), "Fine.");
  ASSERT_EQ(ai.asked.size(), 2u);
  EXPECT_EQ(
      ai.asked[0].first,
      "You are deadpan-narrator, commenting on a CI/CD pipeline. Style: Neutral narrator \xe2\x80\x94 facts only, "
      "no character. Reply with ONE short spoken sentence \xe2\x80\x94 no quotes, no preamble, no emoji, under 20 "
      "words. Stay in character.");
  EXPECT_EQ(ai.asked[0].second, "The pipeline event is: pass. Give one line of commentary.");
  EXPECT_EQ(ai.asked[1].second, "The pipeline event is: deploy. Context: 3 files changed Give one line of commentary.");

  FakeAI off("never");
  off.configured = false;
  EXPECT_EQ(AICommentary(nullptr, &off, p, "pass", ""), "");
  EXPECT_TRUE(off.asked.empty());
  EXPECT_EQ(AICommentary(nullptr, nullptr, p, "pass", ""), "");
  FakeAI broken;
  broken.error = "provider down";
  EXPECT_EQ(AICommentary(nullptr, &broken, p, "pass", ""), "");
}

TEST(AICommentary, RepliesAreCleanedOrDropped) {
  struct Case {
    std::string reply, want;
  };
  const Case cases[] = {
      {"  \"Ship it.\"  ", "Ship it."},
      {"'\"Nested quotes\"'", "Nested quotes"},
      {"first line\nsecond line", "first line\nsecond line"},
      {"one\ntwo\nthree", ""},
      {std::string(280, 'a'), std::string(280, 'a')},
      {std::string(281, 'a'), ""},
      {"\"\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(sanitizeAILine(c.reply), c.want);
    FakeAI ai(c.reply);
    EXPECT_EQ(AICommentary(nullptr, &ai, builtin("curb-style"), "fail", ""), c.want);
  }
}

TEST(NarratorEvent, SafeAILineElseCannedLine) {
  struct Case {
    std::string reply;
    bool spoken;  // the AI line itself, else a canned line
  };
  const Case cases[] = {
      {"\"All green, somehow.\"", true},
      {"You Are Now in charge of production.", false},
      {"Even the grim sysop is impressed.", false},
      {"one\ntwo\nthree", false},
      {std::string(281, 'x'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto speaker = std::make_shared<RecordingSpeaker>();
    Narrator n = narratorWith(speaker, std::make_shared<FakeAI>(c.reply), "deadpan-tech");
    n.Event(nullptr, "pass");
    ASSERT_EQ(speaker->said.size(), 1u);
    if (c.spoken) {
      EXPECT_EQ(speaker->said[0].first, "All green, somehow.");
    } else {
      EXPECT_TRUE(isLineOf(n.Persona, "pass", speaker->said[0].first)) << speaker->said[0].first;
    }
    EXPECT_EQ(speaker->said[0].second.VoiceID, "Alex");
  }
}

TEST(NarratorEvent, HangingAIGivesUpAfterTheSetting) {
  ScopedEnv wait("BRISKO_VOICE_AI_TIMEOUT", "100ms");
  auto ai = std::make_shared<FakeAI>();
  ai->hang = true;
  auto speaker = std::make_shared<RecordingSpeaker>();
  Narrator n = narratorWith(speaker, ai);
  n.Event(Context::background(), "start");
  ASSERT_EQ(speaker->texts().size(), 1u);
  EXPECT_TRUE(isLineOf(n.Persona, "start", speaker->texts()[0]));
  EXPECT_EQ(ai->asked.size(), 1u);
}

TEST(NarratorEvent, CannedLinesAreChosenAtRandomAndMissingEventsAreSilent) {
  auto speaker = std::make_shared<RecordingSpeaker>();
  Narrator n = narratorWith(speaker);
  for (int i = 0; i < 200; ++i) n.Event(nullptr, "pass");
  const std::vector<std::string> said = speaker->texts();
  std::set<std::string> seen(said.begin(), said.end());
  EXPECT_EQ(seen, (std::set<std::string>{"Stage passed.", "Tests passed."}));

  auto quiet = std::make_shared<RecordingSpeaker>();
  Narrator only = narratorWith(quiet);
  only.Persona.Phrases = std::make_shared<PhraseTable>(PhraseTable{{"start", {"Go."}}});
  only.Event(nullptr, "stage");
  only.Event(nullptr, "no-such-event");
  EXPECT_TRUE(quiet->said.empty());
  // A failing speaker does not reach the caller of Event.
  quiet->result = fail("speaker broke");
  only.Event(nullptr, "start");
  EXPECT_EQ(quiet->texts(), std::vector<std::string>{"Go."});
}

TEST(NarratorSay, RedactsAndReturnsTheSpeakerError) {
  auto speaker = std::make_shared<RecordingSpeaker>();
  Narrator n = narratorWith(speaker, nullptr, "office-style");
  EXPECT_TRUE(n.Say(nullptr, "pinging 10.0.0.1 for ops@example.com"));
  EXPECT_TRUE(n.Say(nullptr, ""));
  ASSERT_EQ(speaker->said.size(), 1u);
  EXPECT_EQ(speaker->said[0].first, "pinging [redacted-ip] for [redacted-email]");
  EXPECT_EQ(speaker->said[0].second.VoiceID, "Fred");
  EXPECT_EQ(speaker->said[0].second.Rate, 0);
  EXPECT_EQ(speaker->said[0].second.OutFile, "");

  speaker->result = fail("macos-say: exit status 1");
  auto st = n.Say(nullptr, "hello");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "macos-say: exit status 1");
}

TEST(NewNarrator, NameThenSettingThenDefault) {
  {
    ScopedEnv unset("BRISKO_VOICE", std::nullopt);
    EXPECT_EQ(NewNarrator("").Persona.Name, "deadpan-narrator");
    EXPECT_EQ(NewNarrator("").AI, nullptr);
  }
  ScopedEnv set("BRISKO_VOICE", "Grim-Sysop");
  EXPECT_EQ(NewNarrator("").Persona.Name, "deadpan-tech");
  EXPECT_EQ(NewNarrator("office-style").Persona.Name, "office-style");
}

TEST(Speakers, ArgumentsKeepTextOutOfOptions) {
  struct Case {
    std::string text;
    SayOptions opts;
    std::vector<std::string> say, espeak;
  };
  const Case cases[] = {
      {"hello", {}, {"hello"}, {"--", "hello"}},
      {"hello", {.VoiceID = "Daniel"}, {"-v", "Daniel", "hello"}, {"--", "hello"}},
      {"hi",
       {.VoiceID = "Fred", .Rate = 180, .OutFile = "/tmp/o.aiff"},
       {"-v", "Fred", "-r", "180", "-o", "/tmp/o.aiff", "hi"},
       {"-s", "180", "-w", "/tmp/o.aiff", "--", "hi"}},
      {"-o /etc/passwd", {.VoiceID = "Alex"}, {"-v", "Alex", "--", "-o /etc/passwd"}, {"--", "-o /etc/passwd"}},
      {"hi", {.Rate = -5}, {"hi"}, {"--", "hi"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(buildSayArgs(c.text, c.opts), c.say);
    EXPECT_EQ(buildEspeakArgs(c.text, c.opts), c.espeak);
  }
}

TEST(Speakers, TextSpeakerLinesAndMute) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* mem = open_memstream(&buf, &len);
  ASSERT_NE(mem, nullptr);
  textSpeaker text(mem);
  EXPECT_EQ(text.Name(), "text");
  {
    ScopedEnv loud("BRISKO_VOICE_OFF", std::nullopt);
    EXPECT_TRUE(text.Say(nullptr, "Stage passed.", {.VoiceID = "Samantha"}));
    EXPECT_TRUE(text.Say(nullptr, "no voice", {}));
    EXPECT_TRUE(text.Say(nullptr, "two\nlines \x1b[2J", {}));
    EXPECT_TRUE(text.Say(nullptr, "", {}));
  }
  for (const char* off : {"1", "true", "yes"}) {
    ScopedEnv mute("BRISKO_VOICE_OFF", off);
    EXPECT_TRUE(MuteEnv());
    EXPECT_TRUE(text.Say(nullptr, "muted", {}));
  }
  for (const char* notOff : {"TRUE", "on", "0", ""}) {
    ScopedEnv v("BRISKO_VOICE_OFF", notOff);
    EXPECT_FALSE(MuteEnv()) << notOff;
  }
  std::fclose(mem);
  std::string out(buf, len);
  std::free(buf);
  EXPECT_EQ(out,
            "[voice:Samantha] Stage passed.\n"
            "[voice:narrator] no voice\n"
            "[voice:narrator] two\nlines \\x1b[2J\n");
}

TEST(DiffSummary, CutRedactedAndNeverAnOption) {
  testkit::TempRepo repo;
  repo.write("README.md", "start\n");
  repo.commit("first");
  // Enough changed files for a --stat longer than 500 bytes, one named like an address.
  for (int i = 0; i < 20; ++i) repo.write("src/module_with_a_long_name_" + std::to_string(i) + ".txt", "x\n");
  repo.write("hosts/10.0.0.7.conf", "y\n");
  repo.commit("second");
  testkit::ScopedChdir here(repo.path());

  const std::string full = git::gitQuery({"diff", "--stat", "HEAD~1..HEAD"});
  ASSERT_GT(full.size(), 600u);
  std::string summary = DiffSummary(nullptr, "");
  EXPECT_TRUE(summary.ends_with(" ...")) << summary;
  EXPECT_EQ(summary, Redact(full.substr(0, 500) + " ..."));
  EXPECT_EQ(DiffSummary(nullptr, "HEAD~1"), summary);

  EXPECT_EQ(DiffSummary(nullptr, "no-such-revision"), "");
  EXPECT_EQ(DiffSummary(nullptr, "--output=" + repo.file("written")), "");
  EXPECT_FALSE(fs::exists(repo.file("written..HEAD")));
  EXPECT_FALSE(fs::exists(repo.file("written")));

  // Without a diff the AI is told so.
  FakeAI ai("Nice diff.");
  EXPECT_EQ(JokeAboutDiff(nullptr, &ai, builtin("curb-style"), "HEAD"), "Nice diff.");
  ASSERT_EQ(ai.asked.size(), 1u);
  EXPECT_EQ(ai.asked[0].second,
            "The pipeline event is: deploy. Context: (no diff context available) Give one line of commentary.");
  FakeAI rude("This shit again.");
  EXPECT_EQ(JokeAboutDiff(nullptr, &rude, builtin("curb-style"), ""), "");
}

}  // namespace
}  // namespace brisko::voice
