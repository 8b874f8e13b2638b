// Spoken input: a few seconds from the microphone (through sox), transcribed by Groq's
// hosted Whisper model, mapped to one of four verbs. Nothing is ever run from here.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/context_fwd.h"
#include "base/error.h"

namespace brisko::voice {

inline constexpr int kDefaultListenSeconds = 4;

struct Intent {
  std::string Verb;       // "rollback", "status", "deploy", "run", or "" when nothing matched
  double Confidence = 0;  // 1.0 for a keyword at the start, at the end or alone; 0.7 inside
};

struct ListenResult {
  std::string Transcript;
  voice::Intent Intent;
};

// The longest wait for the transcription (BRISKO_VOICE_TRANSCRIBE_TIMEOUT, default 30s).
std::chrono::milliseconds transcribeTimeout();

// Records `seconds` (4 when not positive) into a private temporary folder, has the
// recording transcribed and removes the folder again, whatever happened.
Result<ListenResult> Listen(const ContextPtr& ctx, int seconds);

// The first verb of the intent table whose keyword the transcript holds.
Intent ParseIntent(std::string_view transcript);

struct MultipartBody {
  std::string contentType;  // "multipart/form-data; boundary=..."
  std::string body;
};
// The form of a transcription request: the field "model", then the recording as "file".
Result<MultipartBody> buildMultipartBody(const std::string& wavPath);

}  // namespace brisko::voice
