// Spoken input: the intent table and the transcription form.
#include "voice/listen.h"

#include <gtest/gtest.h>

#include <string>

#include "support/kit.h"

namespace brisko::voice {
namespace {

TEST(ParseIntent, FirstVerbWinsAndPlacementSetsConfidence) {
  struct Case {
    std::string transcript, verb;
    double confidence;
  };
  const Case cases[] = {
      {"Undo deploy now", "rollback", 1.0},  // a rollback keyword comes before deploy's
      {"please ship it", "deploy", 1.0},
      {"could you ship it today", "deploy", 0.7},
      {"  DEPLOY  ", "deploy", 1.0},
      {"what's the status", "status", 1.0},
      {"show me the logs", "status", 1.0},
      {"kick off the run pipeline", "run", 1.0},
      {"let's run tests please", "run", 0.7},
      {"run", "", 0},
      {"", "", 0},
      {"make me a sandwich", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transcript);
    Intent i = ParseIntent(c.transcript);
    EXPECT_EQ(i.Verb, c.verb);
    EXPECT_EQ(i.Confidence, c.confidence);
  }
}

TEST(Multipart, ModelFieldThenTheRecording) {
  testkit::TempDir dir;
  const std::string audio("RIFF\0\x01\x02 wave bytes\r\n", 20);
  const std::string wav = dir.write("in.wav", audio);
  auto form = buildMultipartBody(wav);
  ASSERT_TRUE(form) << form.error().message();
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_TRUE(form->contentType.starts_with(prefix));
  const std::string b = form->contentType.substr(prefix.size());
  EXPECT_GE(b.size(), 16u);
  EXPECT_EQ(form->body, "--" + b + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-large-v3\r\n--" +
                            b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"in.wav\"\r\n" +
                            "Content-Type: application/octet-stream\r\n\r\n" + audio + "\r\n--" + b + "--\r\n");
  auto other = buildMultipartBody(wav);
  ASSERT_TRUE(other);
  EXPECT_NE(other->contentType, form->contentType);

  auto missing = buildMultipartBody(dir.file("gone.wav"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + dir.file("gone.wav") + ": no such file or directory");
}

}  // namespace
}  // namespace brisko::voice
