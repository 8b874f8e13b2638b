// The narrator: picks a line for an event (AI first, canned lines otherwise) and speaks it.
#include <algorithm>
#include <mutex>
#include <random>

#include "base/context.h"
#include "base/git.h"
#include "base/settings.h"
#include "base/strings.h"
#include "voice/voice.h"

namespace brisko::voice {

namespace {

// sanitizeAILine drops any AI reply longer than this many bytes.
constexpr size_t kMaxAILine = 280;
// The diff stat is cut to this many bytes, with " ..." appended, before it is redacted and sent as
// prompt context.
constexpr size_t kMaxDiffSummary = 500;
constexpr std::chrono::milliseconds kDefaultAITimeout{30'000};

// One pseudo-random source for the process, seeded from the system.
size_t randomIndex(size_t n) {
  // The mutex serialises use of the shared generator. Callers pass n of at least 1; Event checks
  // for an empty list first.
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard lk(mu);
  return std::uniform_int_distribution<size_t>(0, n - 1)(gen);
}

}  // namespace

std::chrono::milliseconds aiTimeout() {
  return settings::durationSetting("BRISKO_VOICE_AI_TIMEOUT", kDefaultAITimeout);
}

// The AI line is tried first. If it is empty or fails SafetyOK, a random canned line for the event
// is used instead. An event with no canned lines stays silent. With no AI client, AICommentary
// returns "" at once.
void Narrator::Event(const ContextPtr& ctx, std::string_view event) const {
  std::string line = AICommentary(ctx, AI.get(), Persona, event, "");
  if (line.empty() || !SafetyOK(line)) {
    const auto& lines = Persona.LineFor(event);
    if (lines.empty()) return;
    line = lines[randomIndex(lines.size())];
  }
  speak(ctx, line);
}

// Both Say and speak redact the text and do nothing when the text is empty or there is no speaker.
// Say returns the speaker's status, while speak discards it.
Status Narrator::Say(const ContextPtr& ctx, std::string_view text) const {
  if (text.empty() || !Speaker) return {};
  return Speaker->Say(ctx, Redact(text), SayOptions{.VoiceID = Persona.VoiceID});
}

void Narrator::speak(const ContextPtr& ctx, std::string_view text) const {
  if (text.empty() || !Speaker) return;
  (void)Speaker->Say(ctx, Redact(text), SayOptions{.VoiceID = Persona.VoiceID});
}

// The name is taken from the argument, then BRISKO_VOICE, then kDefaultPersona. The AI client
// starts as null, and ensureNarrator sets it.
Narrator NewNarrator(std::string_view name) {
  std::string chosen(name);
  if (chosen.empty()) chosen = settings::env("BRISKO_VOICE");
  if (chosen.empty()) chosen = std::string(kDefaultPersona);
  return Narrator{PersonaByName(chosen), NewSpeaker(), nullptr};
}

std::string personaSystemPrompt(const voice::Persona& p) {
  return "You are " + p.Name + ", commenting on a CI/CD pipeline. " + "Style: " + p.Description + ". " +
         "Reply with ONE short spoken sentence \xe2\x80\x94 no quotes, no preamble, " +
         "no emoji, under 20 words. Stay in character.";
}

std::string eventPrompt(std::string_view event, std::string_view context) {
  std::string s = "The pipeline event is: " + std::string(event) + ".";
  if (!context.empty()) s += " Context: " + std::string(context);
  return s + " Give one line of commentary.";
}

// Trims the reply and strips every leading and trailing quote. For example, "\"Ship it.\"" becomes
// Ship it. A reply with more than one newline, or longer than kMaxAILine, becomes "", which sends
// the caller to its fallback.
std::string sanitizeAILine(std::string_view reply) {
  std::string_view s = trimSpace(reply);
  while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
  if (std::count(s.begin(), s.end(), '\n') > 1 || s.size() > kMaxAILine) return "";
  return std::string(s);
}

std::string AICommentary(const ContextPtr& ctx, const AIClient* ai, const voice::Persona& p, std::string_view event,
                         std::string_view context) {
  if (ai == nullptr || !ai->IsConfigured()) return "";
  // The provider's own time-out is far longer than a spoken line is worth waiting for.
  ContextPtr bounded = (ctx ? ctx : Context::background())->withTimeout(aiTimeout());
  auto reply = ai->AskWithSystem(bounded, personaSystemPrompt(p), eventPrompt(event, context));
  if (!reply) return "";
  return sanitizeAILine(*reply);
}

std::string DiffSummary(const ContextPtr&, std::string_view base) {
  // An empty base gives "HEAD~1..HEAD", and "main" gives "main..HEAD". Empty git output gives "".
  const std::string range = (base.empty() ? std::string("HEAD~1") : std::string(base)) + "..HEAD";
  // A base such as "--output=x" must stay a revision, never become an option of git.
  std::string stat = git::gitQuery(git::gitPathArgs({"diff", "--stat", "--end-of-options", range}));
  if (stat.empty()) return "";
  if (stat.size() > kMaxDiffSummary) stat = stat.substr(0, kMaxDiffSummary) + " ...";
  return Redact(stat);
}

// The diff summary is sent as the context of a deploy-event prompt. The line is kept only if it is
// non-empty and passes SafetyOK.
std::string JokeAboutDiff(const ContextPtr& ctx, const AIClient* ai, const voice::Persona& p, std::string_view base) {
  std::string summary = DiffSummary(ctx, base);
  if (summary.empty()) summary = "(no diff context available)";
  std::string line = AICommentary(ctx, ai, p, kEventDeploy, summary);
  return !line.empty() && SafetyOK(line) ? line : "";
}

}  // namespace brisko::voice
