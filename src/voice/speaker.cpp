// Speakers: macOS `say`, espeak on Linux, and text lines for machines without either.
#include <fmt/format.h>

#include "base/process.h"
#include "base/settings.h"
#include "base/strings.h"
#include "voice/voice.h"

namespace brisko::voice {

namespace {

// Runs the speech program and waits until it has spoken.
Status runSpeech(const ContextPtr& ctx, std::string_view label, std::vector<std::string> argv) {
  // Standard output and standard error are merged, so describe() reports what the program printed.
  // The call blocks until speech ends, and a failure is prefixed with the speaker's name.
  proc::Options o;
  o.argv = std::move(argv);
  o.ctx = ctx;
  o.mergeOutput = true;
  o.tailLimit = 4096;
  proc::Result r = proc::run(o);
  if (r.ok()) return {};
  return fail(fmt::format("{}: {}", label, r.describe()));
}

}  // namespace

// Only the exact values "1", "true" and "yes" mute speech; the check is case-sensitive.
bool MuteEnv() {
  const std::string v = settings::env("BRISKO_VOICE_OFF");
  return v == "1" || v == "true" || v == "yes";
}

// "--" is added only when the text starts with "-", so that "-5 degrees" is spoken instead of
// being read as an option.
std::vector<std::string> buildSayArgs(std::string_view text, const SayOptions& opts) {
  std::vector<std::string> args;
  if (!opts.VoiceID.empty()) args.insert(args.end(), {"-v", opts.VoiceID});
  if (opts.Rate > 0) args.insert(args.end(), {"-r", std::to_string(opts.Rate)});
  if (!opts.OutFile.empty()) args.insert(args.end(), {"-o", opts.OutFile});
  if (text.starts_with("-")) args.emplace_back("--");
  args.emplace_back(text);
  return args;
}

// "--" is always added before the text, and VoiceID is never passed.
std::vector<std::string> buildEspeakArgs(std::string_view text, const SayOptions& opts) {
  std::vector<std::string> args;
  if (opts.Rate > 0) args.insert(args.end(), {"-s", std::to_string(opts.Rate)});
  if (!opts.OutFile.empty()) args.insert(args.end(), {"-w", opts.OutFile});
  args.emplace_back("--");
  args.emplace_back(text);
  return args;
}

// When muted, or given empty text, it returns success without starting a process.
Status macSay::Say(const ContextPtr& ctx, std::string_view text, const SayOptions& opts) {
  if (MuteEnv() || text.empty()) return {};
  std::vector<std::string> argv{"say"};
  for (auto& a : buildSayArgs(text, opts)) argv.push_back(std::move(a));
  return runSpeech(ctx, Name(), std::move(argv));
}

Status espeakSpeaker::Say(const ContextPtr& ctx, std::string_view text, const SayOptions& opts) {
  if (MuteEnv() || text.empty()) return {};
  std::vector<std::string> argv{program_};
  for (auto& a : buildEspeakArgs(text, opts)) argv.push_back(std::move(a));
  return runSpeech(ctx, Name(), std::move(argv));
}

// Writes one line per utterance, labelled "narrator" when there is no VoiceID. Newlines in the
// text are escaped, and a failed write or flush is reported as an error.
Status textSpeaker::Say(const ContextPtr&, std::string_view text, const SayOptions& opts) {
  if (MuteEnv() || text.empty()) return {};
  const std::string line = fmt::format(
      "[voice:{}] {}\n", opts.VoiceID.empty() ? "narrator" : escapeControls(opts.VoiceID), escapeControls(text, "\n"));
  if (std::fwrite(line.data(), 1, line.size(), out) != line.size() || std::fflush(out) != 0) {
    return fail("text speaker: write failed");
  }
  return {};
}

// Tries say first, then espeak-ng, then espeak. When none of them is on PATH, text lines are
// written to stderr.
std::shared_ptr<Speaker> NewSpeaker() {
  if (proc::lookPath("say")) return std::make_shared<macSay>();
  for (const char* program : {"espeak-ng", "espeak"}) {
    if (proc::lookPath(program)) return std::make_shared<espeakSpeaker>(program);
  }
  return std::make_shared<textSpeaker>(stderr);
}

}  // namespace brisko::voice
