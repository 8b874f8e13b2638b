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

}  // namespace
}  // namespace brisko::mask
