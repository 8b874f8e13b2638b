// The narrator: short spoken lines about a pipeline run, in the voice of a persona.
//
// A persona is a named character with a speaking voice, a one-line style and a few
// canned lines per event. Four are built in; the personas file adds or overrides them.
// An optional AI client writes fresh in-character lines, which must pass a safety
// filter; every spoken text passes the redaction rules first, so credentials, account
// numbers, addresses and host names are never read aloud or written out.
//
// Lines go to `say` where it exists, else to `espeak-ng` or `espeak`, else to standard
// error as "[voice:<voice>] <text>" lines. Speaking never fails a run: speaker errors
// go back to the caller, which may ignore them.
//
// Settings:
//   BRISKO_VOICE             default persona name
//   BRISKO_VOICE_OFF         mute every speaker: exactly "1", "true" or "yes"
//   BRISKO_VOICE_FILE        the personas file (default ~/.brisko/voices.yml)
//   BRISKO_VOICE_AI_TIMEOUT  the longest wait for one AI line (default 30s)
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"

namespace brisko::voice {

// A pipeline event: "start", "stage", "pass", "fail", "deploy" or "rollback".
using Event = std::string;

inline constexpr std::string_view kEventStart = "start";
inline constexpr std::string_view kEventStage = "stage";
inline constexpr std::string_view kEventPass = "pass";
inline constexpr std::string_view kEventFail = "fail";
inline constexpr std::string_view kEventDeploy = "deploy";
inline constexpr std::string_view kEventRollback = "rollback";

// The persona every unknown name falls back to.
inline constexpr std::string_view kDefaultPersona = "deadpan-narrator";

using PhraseTable = std::map<std::string, std::vector<std::string>>;

struct Persona {
  std::string Name;         // matched without regard to ASCII case
  std::string VoiceID;      // the `say` voice; also the text speaker's label
  std::string Description;  // one line of style, shown by `voice list` and given to the AI
  // Shared between copies and never changed once built.
  std::shared_ptr<const PhraseTable> Phrases;

  // The lines for the event; empty when the persona has none.
  const std::vector<std::string>& LineFor(std::string_view event) const;
};

struct SayOptions {
  std::string VoiceID;
  std::int64_t Rate = 0;  // 0: the speaker's default
  std::string OutFile;    // empty: speak aloud
  float Volume = 0;       // not used by any speaker
};

class Speaker {
 public:
  virtual ~Speaker() = default;
  // "macos-say", "espeak" or "text".
  virtual std::string Name() const = 0;
  virtual Status Say(const ContextPtr& ctx, std::string_view text, const SayOptions& opts) = 0;
};

// True when BRISKO_VOICE_OFF is exactly "1", "true" or "yes".
bool MuteEnv();

// The arguments of `say`: "-v" voice, "-r" rate, "-o" file when set, then the text,
// after "--" when it starts with "-" so it is never read as an option.
std::vector<std::string> buildSayArgs(std::string_view text, const SayOptions& opts);
// The arguments of espeak: "-s" rate and "-w" file when set, "--", the text. A `say`
// voice name means nothing to espeak and is not passed.
std::vector<std::string> buildEspeakArgs(std::string_view text, const SayOptions& opts);

// Speaks through macOS `say`, waiting until the line has been spoken.
class macSay : public Speaker {
 public:
  std::string Name() const override { return "macos-say"; }
  Status Say(const ContextPtr& ctx, std::string_view text, const SayOptions& opts) override;
};

// Speaks through espeak-ng or espeak (the program given), waiting until it is done.
class espeakSpeaker : public Speaker {
 public:
  explicit espeakSpeaker(std::string program) : program_(std::move(program)) {}
  std::string Name() const override { return "espeak"; }
  Status Say(const ContextPtr& ctx, std::string_view text, const SayOptions& opts) override;

 private:
  std::string program_;
};

// Writes "[voice:<voice>] <text>" lines ("narrator" without a voice); control characters
// other than line feeds are shown escaped, so a downloaded persona or an AI reply cannot
// drive the terminal.
class textSpeaker : public Speaker {
 public:
  explicit textSpeaker(std::FILE* out) : out(out) {}
  std::string Name() const override { return "text"; }
  Status Say(const ContextPtr& ctx, std::string_view text, const SayOptions& opts) override;

  std::FILE* out;
};

// `say` when it is on the search path, else `espeak-ng`, else `espeak`, else a text
// speaker on standard error.
std::shared_ptr<Speaker> NewSpeaker();

// What the narrator asks for commentary; the AI client satisfies it (narration.h).
class AIClient {
 public:
  virtual ~AIClient() = default;
  virtual Result<std::string> AskWithSystem(const ContextPtr& ctx, std::string_view system,
                                            std::string_view user) const = 0;
  virtual bool IsConfigured() const = 0;
};

// Single-threaded: one narrator is used from one task.
struct Narrator {
  voice::Persona Persona;
  std::shared_ptr<voice::Speaker> Speaker;
  std::shared_ptr<const voice::AIClient> AI;  // absent unless the caller sets it

  // Speaks one line for the event: a safe AI line when the AI gives one, else one of the
  // persona's lines at random, else nothing. Speaker errors are dropped.
  void Event(const ContextPtr& ctx, std::string_view event) const;
  // Speaks the text after redaction; empty text does nothing. The speaker's error.
  Status Say(const ContextPtr& ctx, std::string_view text) const;

 private:
  void speak(const ContextPtr& ctx, std::string_view text) const;
};

// The narrator of a persona name: the name, else BRISKO_VOICE, else "deadpan-narrator";
// the persona PersonaByName gives and the speaker NewSpeaker gives; no AI client.
Narrator NewNarrator(std::string_view name);

// ---- personas ----

// The built-in personas, in listing order.
const std::vector<Persona>& builtinPersonas();
// The target of an alias given in lower case ("sour-neighbor" -> "curb-style"); "" when none.
std::string_view aliasTarget(std::string_view lowerName);

// An entry of the personas file as written.
struct UserPersona {
  std::string name;
  std::string voice;
  std::string description;
  PhraseTable phrases;  // empty when missing
};

// BRISKO_VOICE_FILE when set and not empty, else ~/.brisko/voices.yml; nullopt without a
// known home folder.
std::optional<std::string> personasFilePath();
// Decodes the personas file format ("personas": a list of entries); an empty document has
// no entries. Nesting and alias expansion are bounded.
Result<std::vector<UserPersona>> parseVoicesFile(std::string_view text);
// The personas file text for the entries (keys name, voice, description, phrases).
std::string encodeVoicesFile(const std::vector<UserPersona>& entries);
// Entries as personas: those without a name or without phrases are skipped; events with
// no lines are dropped.
std::vector<Persona> convertUserPersonas(const std::vector<UserPersona>& entries);
// The personas of the personas file; none when it is missing, unreadable or malformed.
std::vector<Persona> LoadUserPersonas();
// User personas first (file order), then each built-in that no user persona overrides.
std::vector<Persona> allPersonas();
std::vector<Persona> ListPersonas();
// The persona of a name (aliases first), else the built-in deadpan-narrator.
Persona PersonaByName(std::string_view name);

// ---- redaction and safety ----

// Masks tokens, keys, account numbers, IPv4 addresses, internal host names and e-mail
// addresses, rule by rule in a fixed order.
std::string Redact(std::string_view text);
// False for a line holding a blocklisted word or name, or a prompt-injection phrase.
bool SafetyOK(std::string_view line);

// ---- AI commentary ----

// The longest wait for one AI line (BRISKO_VOICE_AI_TIMEOUT, default 30s).
std::chrono::milliseconds aiTimeout();

std::string personaSystemPrompt(const Persona& p);
std::string eventPrompt(std::string_view event, std::string_view context);
// The reply trimmed and stripped of surrounding quotes; "" when it has more than two
// lines or more than 280 bytes.
std::string sanitizeAILine(std::string_view reply);
// One line from the AI for the event, or "" (no client, not configured, an error, an
// unusable reply).
std::string AICommentary(const ContextPtr& ctx, const AIClient* ai, const Persona& p, std::string_view event,
                         std::string_view context);
// `git diff --stat <base>..HEAD` (base HEAD~1 when empty), cut to 500 bytes and redacted;
// "" when git fails or there is no diff.
std::string DiffSummary(const ContextPtr& ctx, std::string_view base);
// One safe AI line about the diff since base, or "".
std::string JokeAboutDiff(const ContextPtr& ctx, const AIClient* ai, const Persona& p, std::string_view base);

}  // namespace brisko::voice
