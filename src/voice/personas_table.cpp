// The built-in personas and the aliases of their names. Lines stay short enough to be
// spoken in a breath (at most 102 bytes) and never name a real person or show.
#include <array>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "voice/voice.h"

namespace brisko::voice {

namespace {

using Lines = std::initializer_list<std::pair<std::string_view, std::initializer_list<std::string_view>>>;

// A repeated event in lines keeps only its last list, because assign replaces. The shared pointer
// lets copies of a Persona share one table.
Persona persona(std::string_view name, std::string_view voice, std::string_view description, Lines lines) {
  auto phrases = std::make_shared<PhraseTable>();
  for (const auto& [event, texts] : lines) (*phrases)[std::string(event)].assign(texts.begin(), texts.end());
  return Persona{std::string(name), std::string(voice), std::string(description), std::move(phrases)};
}

// Four personas, each with two or three lines for each of the events start, stage, pass, fail,
// deploy and rollback; Narrator::Event picks one of these lines at random. The second field
// becomes Persona.VoiceID, which say gets as -v, which the text speaker shows in its label and
// which espeak never receives. The order matters: allPersonas appends built-ins in this order, and
// PersonaByName returns the last one, deadpan-narrator, when kDefaultPersona is not in the list.
std::vector<Persona> table() {
  return {
      persona("curb-style", "Daniel",
              "Sour-comedy style \xe2\x80\x94 petty frustration, awkward incredulity (no celebrity affiliation)",
              {
                  {"start",
                   {"Oh, we're running it by hand now? Really? Okay. Okay. Sure.",
                    "You're deploying from your laptop. On purpose. Interesting choice.",
                    "Here we go. Manual pipeline. No robots, just you. What could go wrong."}},
                  {"stage",
                   {"Another stage. Wonderful. Love a stage. Who doesn't.",
                    "Next stage, huh? Fine. I'll wait. I have nothing but time."}},
                  {"pass",
                   {"It passed. Huh. Okay. I'll allow it. Grudgingly.",
                    "Tests passed. I'm not saying it's great. I'm saying it passed."}},
                  {"fail",
                   {"It failed? It failed! Of course it failed. Why wouldn't it fail?",
                    "A failure. Unbelievable. Who writes code like this? You. You do.",
                    "Broken. Again. I'm not even surprised anymore. That's the sad part."}},
                  {"deploy",
                   {"Production? Now? With that face? Okay. Okay. Deploying.",
                    "It's live. Everybody's going to see it. Everybody. No pressure."}},
                  {"rollback",
                   {"Rolling back. Yep. Saw that coming. Everybody saw that coming.",
                    "Reverting. Fine. Like it never happened. Except it did."}},
              }),
      persona("office-style", "Fred",
              "Sitcom-boss style \xe2\x80\x94 oblivious enthusiasm, motivational confusion (no celebrity affiliation)",
              {
                  {"start",
                   {"Okay team, huddle up! Today we build greatness. And software. Mostly greatness.",
                    "Pipeline time, people! I believe in every single one of you. Especially me.",
                    "Big day, team! This run is going to be legendary. Put it on a mug."}},
                  {"stage",
                   {"New stage! I love stages. Stages are like meetings, but with results!",
                    "On to the next stage! Synergy! That's the word. Synergy!"}},
                  {"pass",
                   {"It passed! I knew it! I called it! Somebody write down that I called it!",
                    "Green across the board! Best. Team. Ever. Group hug, nobody move."}},
                  {"fail",
                   {"No. No, no, no. This is the worst thing that has ever happened. To anyone.",
                    "It failed. I need a minute. Can everyone just... look away from me?",
                    "A failure? On my watch? Somebody tell me this is a fire drill."}},
                  {"deploy",
                   {"We're live! Tell the board! Tell my mom! Tell everyone!",
                    "Deployed! Nailed it. Honestly, I taught them everything they know."}},
                  {"rollback",
                   {"Rolling back. Everybody stay calm. I am calm. I'm extremely calm.",
                    "Okay, reverting. Nobody panic. Panicking is for other teams."}},
              }),
      persona(
          "deadpan-tech", "Alex",
          "Sysadmin-deadpan style \xe2\x80\x94 superiority, dark contempt (no celebrity affiliation)",
          {
              {"start",
               {"Another pipeline. And now it's my problem. Wonderful.",
                "Starting the run. I'll pretend to be surprised by whatever happens.",
                "You pushed the button. I'll handle it. As usual."}},
              {"stage",
               {"Next stage. Predictably mediocre, I assume.", "Stage starting. Lower your expectations accordingly."}},
              {"pass",
               {"It passed. I'm as shocked as you should be.",
                "Tests passed. Statistically, this was bound to happen eventually."}},
              {"fail",
               {"It failed. Your code, your fault. I saw this coming.",
                "A check has failed. I could have told you. I did, in fact, tell you.",
                "Broken, as foreseen. Read the log. It explains things slowly."}},
              {"deploy",
               {"Deployed. The users of production are now exposed to your work.",
                "It's live. May the on-call engineer forgive you."}},
              {"rollback",
               {"Rolling back. Inevitable, really.", "Reverting. The only sensible thing to happen today."}},
          }),
      persona("deadpan-narrator", "Samantha", "Neutral narrator \xe2\x80\x94 facts only, no character",
              {
                  {"start", {"Pipeline starting.", "Beginning the run."}},
                  {"stage", {"Stage starting.", "Next stage."}},
                  {"pass", {"Stage passed.", "Tests passed."}},
                  {"fail", {"Stage failed.", "A check has failed."}},
                  {"deploy", {"Deployment complete.", "Now live in production."}},
                  {"rollback", {"Rolling back.", "Reverting deployment."}},
              }),
  };
}

// Both names are lowercase, because aliasTarget compares them against a lowercased name.
struct Alias {
  std::string_view name;
  std::string_view target;
};

// Each alias name, with its hyphen replaced by a space, is also in the SafetyOK blocklist, so an
// AI line that mentions one is rejected. A target is returned as it is and never looked up again
// as an alias.
constexpr std::array<Alias, 3> kAliases = {{
    {"sour-neighbor", "curb-style"},
    {"upbeat-manager", "office-style"},
    {"grim-sysop", "deadpan-tech"},
}};

}  // namespace

// Built on the first call and kept for the process's lifetime, so the returned reference never
// dangles.
const std::vector<Persona>& builtinPersonas() {
  static const std::vector<Persona> personas = table();
  return personas;
}

// The name must already be lowercased and must match exactly. The result is "" when there is no
// alias, which PersonaByName treats as "use the name as given".
std::string_view aliasTarget(std::string_view lowerName) {
  for (const Alias& a : kAliases) {
    if (a.name == lowerName) return a.target;
  }
  return {};
}

}  // namespace brisko::voice
