// Personas: the built-in table, the personas file and lookups by name.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "support/kit.h"
#include "voice/voice.h"

namespace brisko::voice {
namespace {

using testkit::ScopedEnv;
using testkit::TempDir;

const std::vector<std::string_view> kEvents = {"start", "stage", "pass", "fail", "deploy", "rollback"};

std::vector<std::string> names(const std::vector<Persona>& ps) {
  std::vector<std::string> out;
  for (const Persona& p : ps) out.push_back(p.Name);
  return out;
}

// A personas file for one test, named by BRISKO_VOICE_FILE.
struct VoicesFile {
  TempDir dir;
  ScopedEnv env;
  explicit VoicesFile(std::string_view text) : env("BRISKO_VOICE_FILE", dir.file("voices.yml")) {
    dir.write("voices.yml", text);
  }
};

TEST(BuiltinPersonas, CountsLengthsAndNarratorLines) {
  const std::vector<std::string> order = {"curb-style", "office-style", "deadpan-tech", "deadpan-narrator"};
  ASSERT_EQ(names(builtinPersonas()), order);
  const std::vector<size_t> characterCounts = {3, 2, 2, 3, 2, 2};
  for (const Persona& p : builtinPersonas()) {
    SCOPED_TRACE(p.Name);
    for (size_t i = 0; i < kEvents.size(); ++i) {
      const auto& lines = p.LineFor(kEvents[i]);
      EXPECT_EQ(lines.size(), p.Name == "deadpan-narrator" ? 2u : characterCounts[i]) << kEvents[i];
      for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 102u) << line;
        EXPECT_TRUE(SafetyOK(line)) << line;
        EXPECT_EQ(Redact(line), line);
      }
    }
  }
  const Persona& narrator = builtinPersonas().back();
  EXPECT_EQ(narrator.VoiceID, "Samantha");
  EXPECT_EQ(narrator.Description, "Neutral narrator \xe2\x80\x94 facts only, no character");
  EXPECT_EQ(narrator.LineFor("start"), (std::vector<std::string>{"Pipeline starting.", "Beginning the run."}));
  EXPECT_EQ(narrator.LineFor("stage"), (std::vector<std::string>{"Stage starting.", "Next stage."}));
  EXPECT_EQ(narrator.LineFor("pass"), (std::vector<std::string>{"Stage passed.", "Tests passed."}));
  EXPECT_EQ(narrator.LineFor("fail"), (std::vector<std::string>{"Stage failed.", "A check has failed."}));
  EXPECT_EQ(narrator.LineFor("deploy"), (std::vector<std::string>{"Deployment complete.", "Now live in production."}));
  EXPECT_EQ(narrator.LineFor("rollback"), (std::vector<std::string>{"Rolling back.", "Reverting deployment."}));
}

TEST(PersonaByName, AliasesCaseAndFallback) {
  ScopedEnv noFile("BRISKO_VOICE_FILE", "/nonexistent/voices.yml");
  struct Case {
    std::string name, want;
  };
  const Case cases[] = {
      {"Sour-NEIGHBOR", "curb-style"},  {"upbeat-manager", "office-style"},    {"grim-sysop", "deadpan-tech"},
      {"DEADPAN-TECH", "deadpan-tech"}, {"nobody-at-all", "deadpan-narrator"}, {"", "deadpan-narrator"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PersonaByName(c.name).Name, c.want);
  }
}

TEST(PersonasFile, OverridesListedFirstAndInvalidEntriesSkipped) {
  VoicesFile file(R"(personas:
  - name: Curb-Style
    voice: Ralph
    description: mine
    phrases:
      start: [My start.]
      pass: []
  - name: grim-sysop
    voice: Zoe
    phrases:
      fail: [Alias names are taken.]
  - name: ""
    phrases:
      start: [nameless]
  - name: no-phrases
    voice: Tom
  - name: empty-phrases
    phrases: {}
  - name: all-empty
    phrases:
      start: []
  - name: deadpan-narrator
    phrases:
      start: [Overridden.]
other: ignored
)");
  EXPECT_EQ(names(allPersonas()), (std::vector<std::string>{"Curb-Style", "grim-sysop", "all-empty", "deadpan-narrator",
                                                            "office-style", "deadpan-tech"}));
  EXPECT_EQ(names(ListPersonas()), names(allPersonas()));

  Persona mine = PersonaByName("curb-style");
  EXPECT_EQ(mine.Name, "Curb-Style");
  EXPECT_EQ(mine.VoiceID, "Ralph");
  EXPECT_EQ(mine.LineFor("start"), std::vector<std::string>{"My start."});
  EXPECT_TRUE(mine.LineFor("pass").empty());
  EXPECT_EQ(mine.Phrases->count("pass"), 0u);
  // The alias resolves before any user persona of that name is looked at.
  EXPECT_EQ(PersonaByName("grim-sysop").Name, "deadpan-tech");
  EXPECT_EQ(PersonaByName("all-empty").Name, "all-empty");
  // An unknown name gets the built-in narrator even though the file overrides it.
  Persona fallback = PersonaByName("unknown");
  EXPECT_EQ(fallback.LineFor("start"), (std::vector<std::string>{"Pipeline starting.", "Beginning the run."}));
  EXPECT_EQ(PersonaByName("deadpan-narrator").LineFor("start"), std::vector<std::string>{"Overridden."});
}

TEST(PersonasFile, BadFilesGiveNoUserPersonas) {
  std::string deep = "personas:\n" + std::string(10000, '[') + std::string(10000, ']') + "\n";
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 0; i < 9; ++i) {
    bomb += fmt::format("{}: &{} [*{}, *{}, *{}, *{}, *{}, *{}, *{}, *{}, *{}, *{}]\n", char('b' + i), char('b' + i),
                        char('a' + i), char('a' + i), char('a' + i), char('a' + i), char('a' + i), char('a' + i),
                        char('a' + i), char('a' + i), char('a' + i), char('a' + i));
  }
  bomb += "personas: [{name: boom, phrases: {start: *j}}]\n";
  const std::string files[] = {
      deep,
      bomb,
      "personas: [unclosed\n",
      "personas:\n  - name: a\n    phrases: {start: [x]}\n  - name: b\n    name: c\n",
      "personas:\n  - name: [not, text]\n    phrases: {start: [x]}\n",
      "- just\n- a list\n",
      "personas: {name: x}\n",
      "\xff\xfe not yaml \x00 at all",
  };
  for (const auto& text : files) {
    SCOPED_TRACE(text.substr(0, 40));
    VoicesFile file(text);
    EXPECT_TRUE(LoadUserPersonas().empty());
    EXPECT_EQ(names(allPersonas()).size(), builtinPersonas().size());
  }
  {
    ScopedEnv missing("BRISKO_VOICE_FILE", "/nonexistent/voices.yml");
    EXPECT_TRUE(LoadUserPersonas().empty());
  }
  {
    TempDir home;
    ScopedEnv noFile("BRISKO_VOICE_FILE", "");
    ScopedEnv h("HOME", home.path());
    EXPECT_EQ(personasFilePath().value_or(""), home.path() + "/.brisko/voices.yml");
    home.write(".brisko/voices.yml", "personas: [{name: from-home, phrases: {pass: [Yes.]}}]\n");
    EXPECT_EQ(names(LoadUserPersonas()), std::vector<std::string>{"from-home"});
  }
}

TEST(PersonasFile, EncodedEntriesReadBackTheSame) {
  std::vector<UserPersona> entries = {
      {"quoted: name", "", "says \"hi\"\nand more", {{"start", {"yes", "- dash", "true"}}, {"pass", {}}}},
      {"plain", "Fred", "", {}},
  };
  std::string text = encodeVoicesFile(entries);
  auto back = parseVoicesFile(text);
  ASSERT_TRUE(back) << back.error().message() << "\n" << text;
  ASSERT_EQ(back->size(), 2u);
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ((*back)[i].name, entries[i].name);
    EXPECT_EQ((*back)[i].voice, entries[i].voice);
    EXPECT_EQ((*back)[i].description, entries[i].description);
    EXPECT_EQ((*back)[i].phrases, entries[i].phrases);
  }
  EXPECT_NE(text.find("voice: \"\""), std::string::npos) << text;
}

}  // namespace
}  // namespace brisko::voice
