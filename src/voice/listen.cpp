/*
 * Records a few seconds of microphone audio with sox into a temporary WAV file, uploads it as a
 * multipart form to a hosted Whisper transcription endpoint and maps the returned text to a verb
 * by keyword search. Listen drives the sequence: it checks for sox and the API key before creating
 * anything, runs capture and then transcription, removes the folder, and finally hands the text to
 * ParseIntent. buildMultipartBody reads the recording under a size cap and frames it between
 * random boundaries. transcribeGroq posts that form and decodes the reply's "text" field. No state
 * is kept between calls.
 */
#include "voice/listen.h"

#include <array>
#include <random>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/http.h"
#include "base/json.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/strings.h"

namespace brisko::voice {

namespace {

// Used by transcribeTimeout when BRISKO_VOICE_TRANSCRIBE_TIMEOUT is not set.
constexpr std::chrono::milliseconds kDefaultTranscribeTimeout{30'000};
constexpr std::string_view kModel = "whisper-large-v3";
// A non-200 reply is quoted only up to this many bytes, with control characters escaped, which
// keeps the error message bounded.
constexpr size_t kErrorQuote = 512;
// The hosted service takes uploads up to 25 MiB; a longer recording is refused here.
constexpr size_t kMaxRecording = std::size_t{25} << 20;
// Passed to the HTTP client as maxBody, so the transcription reply is limited to 1 MiB.
constexpr size_t kMaxReply = std::size_t{1} << 20;

#ifdef __APPLE__
constexpr std::string_view kSoxMissing = "voice listen: sox not found on PATH (install: brew install sox)";
#else
constexpr std::string_view kSoxMissing = "voice listen: sox not found on PATH (install: sudo apt-get install sox)";
#endif

struct IntentRow {
  std::string_view verb;
  std::array<std::string_view, 4> keywords;
};

// Row order decides ties, because ParseIntent returns the first row with any matching keyword. For
// example, "undo deploy now" holds both "undo deploy" and "deploy"; the rollback row is scanned
// first, so the verb is rollback.
constexpr std::array<IntentRow, 4> kIntents = {{
    {"rollback", {"rollback", "roll back", "revert", "undo deploy"}},
    {"status", {"status", "what's the status", "show me", "current state"}},
    {"deploy", {"deploy", "ship it", "push to prod", "release"}},
    {"run", {"run pipeline", "run ci", "run tests", "kick off"}},
}};

// Four draws from the system's random device, each printed as at least eight hex digits, make a
// boundary that is unlikely to occur inside the audio bytes.
std::string randomBoundary() {
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 4; ++i) out += fmt::format("{:08x}", rd());
  return out;
}

// sox -d records from the default input device at 16 kHz, one channel and 16 bits, and "trim 0 N"
// stops after N seconds. Stderr is inherited, so sox's own messages reach the user.
Status captureAudio(const ContextPtr& ctx, const std::string& wav, int seconds) {
  proc::Options o;
  o.argv = {"sox", "-d", "-r", "16000", "-c", "1", "-b", "16", wav, "trim", "0", std::to_string(seconds)};
  o.ctx = ctx;
  o.inheritStderr = true;
  o.mergeOutput = false;
  o.tailLimit = 4096;
  proc::Result r = proc::run(o);
  if (!r.ok()) return fail("voice listen: sox capture: " + r.describe());
  return {};
}

// The Authorization header comes from GROQ_API_KEY, which Listen has already checked is non-empty.
// A JSON null reply, or a missing or null "text" field, gives an empty transcript rather than an
// error. A reply that is not an object, or a "text" that is not a string, fails.
Result<std::string> transcribeGroq(const ContextPtr& ctx, const std::string& wav) {
  auto form = buildMultipartBody(wav);
  if (!form) return fail(form.error());
  http::Client client(http::Options{.timeout = transcribeTimeout(), .maxBody = kMaxReply});
  auto resp = client.post(settings::groqURL() + "/v1/audio/transcriptions", form->contentType, std::move(form->body),
                          {{"Authorization", "Bearer " + settings::env("GROQ_API_KEY")}}, ctx);
  if (!resp) return fail(Error::wrap("voice listen: groq HTTP", resp.error()));
  if (resp->status != 200) {
    std::string_view quoted = std::string_view(resp->body).substr(0, kErrorQuote);
    return fail(fmt::format("voice listen: groq {}: {}", resp->status, escapeControls(quoted, "\n")));
  }
  auto reply = json::parse(resp->body);
  if (!reply) return fail(Error::wrap("voice listen: groq decode", reply.error()));
  if (reply->is_null()) return std::string();
  if (!reply->is_object()) return fail("voice listen: groq decode: reply is not a JSON object");
  auto text = reply->find("text");
  if (text == reply->end() || text->is_null()) return std::string();
  if (!text->is_string()) return fail("voice listen: groq decode: \"text\" is not a string");
  return std::string(trimSpace(text->get<std::string>()));
}

}  // namespace

std::chrono::milliseconds transcribeTimeout() {
  return settings::durationSetting("BRISKO_VOICE_TRANSCRIBE_TIMEOUT", kDefaultTranscribeTimeout);
}

// The body holds the "model" part, then the "file" part with the raw recording, then the closing
// boundary with its trailing "--". readFile is given kMaxRecording as its limit.
Result<MultipartBody> buildMultipartBody(const std::string& wavPath) {
  auto audio = fs::readFile(wavPath, kMaxRecording);
  if (!audio) return fail(audio.error());
  const std::string boundary = randomBoundary();
  MultipartBody m;
  m.contentType = "multipart/form-data; boundary=" + boundary;
  m.body = "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"model\"\r\n\r\n" + std::string(kModel) +
           "\r\n" + "--" + boundary + "\r\n" +
           "Content-Disposition: form-data; name=\"file\"; filename=\"in.wav\"\r\n" +
           "Content-Type: application/octet-stream\r\n\r\n";
  m.body += *audio;
  m.body += "\r\n--" + boundary + "--\r\n";
  return m;
}

// The prerequisite checks come before makeTempDir, so nothing is created when sox or the key is
// missing. A seconds value of zero or less becomes kDefaultListenSeconds.
Result<ListenResult> Listen(const ContextPtr& ctx, int seconds) {
  if (seconds <= 0) seconds = kDefaultListenSeconds;
  if (!proc::lookPath("sox")) return fail(std::string(kSoxMissing));
  if (settings::env("GROQ_API_KEY").empty())
    return fail("voice listen: GROQ_API_KEY required for Whisper transcription");

  auto dir = fs::makeTempDir("brisko-listen-*");
  if (!dir) return fail(Error::wrap("voice listen: tmpdir", dir.error()));
  const std::string wav = *dir + "/in.wav";
  // Capture and transcription run inside this lambda so that removeAll below runs after either one
  // fails. Any error from removeAll is discarded.
  Result<std::string> transcript = [&]() -> Result<std::string> {
    if (auto st = captureAudio(ctx, wav, seconds); !st) return fail(st.error());
    return transcribeGroq(ctx, wav);
  }();
  (void)fs::removeAll(*dir);
  if (!transcript) return fail(transcript.error());
  return ListenResult{*transcript, ParseIntent(*transcript)};
}

// The transcript is lowercased and trimmed first, and an empty result gives an Intent with an
// empty Verb and confidence 0. Keywords match as substrings, and word boundaries are checked only
// at the ends of the whole transcript. For example, "redeploy" contains "deploy" but is neither
// equal to it nor starts or ends with it after a space, so it scores 0.7.
Intent ParseIntent(std::string_view transcript) {
  const std::string t = lower(trimSpace(transcript));
  if (t.empty()) return {};
  for (const IntentRow& row : kIntents) {
    for (std::string_view kw : row.keywords) {
      if (t.find(kw) == std::string::npos) continue;
      const bool whole = t == kw || t.starts_with(std::string(kw) + " ") || t.ends_with(" " + std::string(kw));
      return Intent{std::string(row.verb), whole ? 1.0 : 0.7};
    }
  }
  return {};
}

}  // namespace brisko::voice
