#include <gtest/gtest.h>

#include "base/mask.h"

namespace brisko::mask {
namespace {

TEST(Mask, ReplacesRegisteredValuesLongestFirst) {
  reset();
  add("abc");  // too short to mask
  add("s3cret");
  add("s3cret-token");
  EXPECT_EQ(apply("a s3cret-token and s3cret and abc"), "a *** and *** and abc");
  reset();
  EXPECT_EQ(apply("s3cret"), "s3cret");
}

TEST(Mask, StreamMaskerCatchesValuesSplitAcrossPieces) {
  reset();
  add("hunter22");
  std::string out;
  StreamMasker m([&](std::string_view s) { out += s; });
  for (std::string_view piece : {"pass=hun", "ter", "22 done, hunt", "ing\n"}) m.write(piece);
  m.flush();
  EXPECT_EQ(out, "pass=*** done, hunting\n");
  reset();
}

// Values masked for their variable's name or place: secret-looking names only, and only
// values long enough not to blank ordinary words and numbers.
TEST(Mask, LikelySecretsByNameFromSixBytes) {
  reset();
  addLikelySecrets({{"GITHUB_TOKEN", "ghp_abc123def456"},
                    {"DOCKER_PASSWORD", "hunter2"},
                    {"KEYTIMEOUT", "1"},
                    {"FEATURE_AUTH", "true"},
                    {"API_KEY_PORT", "8080"},
                    {"PATH", "/usr/local/bin:/usr/bin"},
                    {"REGION", "eu-central-1"}});
  EXPECT_EQ(apply("ghp_abc123def456 hunter2 1 true 8080 /usr/local/bin:/usr/bin eu-central-1"),
            "*** *** 1 true 8080 /usr/local/bin:/usr/bin eu-central-1");
  addLikely("eu-central-1");
  addLikely("debug");
  EXPECT_EQ(apply("eu-central-1 debug"), "*** debug");
  reset();
}

// A key file in a variable: tools print it a line at a time, behind prefixes of their own.
TEST(Mask, EachLineOfAMultiLineValue) {
  reset();
  add("-----BEGIN TEST KEY-----\r\nMIIEpAIBAAKCAQEA1234\r\n  Zm9vYmFyYmF6cXV4\n-----END TEST KEY-----\n");
  EXPECT_EQ(apply("> MIIEpAIBAAKCAQEA1234\n> Zm9vYmFyYmF6cXV4\n> -----END TEST KEY-----\n"), "> ***\n> ***\n> ***\n");
  // A likely secret's lines are held to its own minimum length.
  addLikely("token-first-line\nab12\n");
  EXPECT_EQ(apply("token-first-line ab12"), "*** ab12");
  reset();
}

// Values that overlap in the text are hidden together: masking one never leaves part of
// the other in clear.
TEST(Mask, OverlappingValuesAreHiddenWhole) {
  reset();
  add("abcdef12");
  add("ef12ghij");
  add("k3y-part");
  add("prefix-k3y-part-suffix");
  EXPECT_EQ(apply("<abcdef12ghij> <prefix-k3y-part-suffix> <k3y-part>"), "<***> <***> <***>");
  reset();
}

// However a stream is cut into pieces, it comes out as apply() masks it whole, so a sink
// that keeps only a tail never holds part of a value.
TEST(Mask, StreamMaskerMatchesApplyAtEveryCut) {
  reset();
  add("abcdef12");
  add("ef12ghij");
  add("k3y-part");
  add("prefix-k3y-part-suffix");
  const std::string text = "log prefix-k3y-part-suffix, abcdef12ghij and k3y-part; abcdef1 prefix-k3y-pa\n";
  const std::string whole = apply(text);
  for (size_t cut1 = 0; cut1 <= text.size(); ++cut1) {
    for (size_t cut2 = cut1; cut2 <= text.size(); cut2 += 7) {
      std::string out;
      StreamMasker m([&](std::string_view s) { out += s; });
      m.write(std::string_view(text).substr(0, cut1));
      m.write(std::string_view(text).substr(cut1, cut2 - cut1));
      m.write(std::string_view(text).substr(cut2));
      m.flush();
      ASSERT_EQ(out, whole) << "cut at " << cut1 << " and " << cut2;
    }
  }
  reset();
}

}  // namespace
}  // namespace brisko::mask
