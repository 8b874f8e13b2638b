#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/mask.h"
#include "support/kit.h"

namespace brisko::mask {
namespace {

TEST(Mask, DotEnvEntries) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string name;
    std::string text;
    Entries want;
  } cases[] = {
      {"plain and export",
       "A=1\nexport B_KEY=two words \n  C = spaced\r\n",
       {{"A", "1"}, {"B_KEY", "two words"}, {"C", "spaced"}}},
      {"comments and junk", "# A=no\n\nnot an entry\n=novalue\nD=x # note\nE=a#b\n", {{"D", "x"}, {"E", "a#b"}}},
      {"quotes",
       "S='it''s'\nQ=\"a \\\"b\\\" #c\\n\"\nR='x\\ny' # tail\n",
       {{"S", "it"}, {"Q", "a \"b\" #c\n"}, {"R", "x\\ny"}}},
      {"multi-line quoted",
       "KEY=\"-----BEGIN\nabc\n-----END\"\nNEXT=1",
       {{"KEY", "-----BEGIN\nabc\n-----END"}, {"NEXT", "1"}}},
      {"unterminated quote", "K=\"open\nL=2", {{"K", "open\nL=2"}}},
      {"exported word alone", "exported=1\nexport\n", {{"exported", "1"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDotEnv(c.text), c.want) << c.name;
}

// What text sent out must not carry: the environment's secret-looking values and every
// .env value at the top of the repository, from whichever folder of it.
TEST(Mask, OutgoingSecretsFromEnvironmentAndDotEnvFiles) {
  reset();
  testkit::TempRepo repo;
  repo.write(".env", "DATABASE_URL=postgres://u:dbpass99@db/app\nPORT=3000\n");
  repo.write(".env.local", "export STRIPE=\"sk_live_abcdef\"\n");
  repo.write("env.txt", "OTHER=notregistered\n");
  repo.write("sub/.env", "SUB=subfolder-value\n");
  testkit::ScopedEnv token("GITHUB_TOKEN", "ghp_envtoken123");
  testkit::ScopedEnv plain("EDITOR_CHOICE", "emacs-nox");
  addOutgoingSecrets(repo.path() + "/sub");
  EXPECT_EQ(apply("ghp_envtoken123 postgres://u:dbpass99@db/app sk_live_abcdef port 3000 emacs-nox notregistered "
                  "subfolder-value"),
            "*** *** *** port 3000 emacs-nox notregistered subfolder-value");
  reset();
}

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
  for (const bool sharedPrefix : {false, true}) {
    SCOPED_TRACE(sharedPrefix ? "values sharing a prefix" : "overlapping values");
    reset();
    const std::vector<std::string> values =
        sharedPrefix ? std::vector<std::string>{"sk_live_one1", "sk_live_two22", "sk_live_t", "sk_live_one1x"}
                     : std::vector<std::string>{"abcdef12", "ef12ghij", "k3y-part", "prefix-k3y-part-suffix"};
    for (const auto& v : values) add(v);
    const std::string text =
        sharedPrefix ? "log sk_live_one1x, sk_live_two2 and sk_live_two22sk_live_t; sk_live_on sk_live_one1\n"
                     : "log prefix-k3y-part-suffix, abcdef12ghij and k3y-part; abcdef1 prefix-k3y-pa\n";
    const std::string whole = apply(text);
    ASSERT_NE(whole, text);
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
  }
  reset();
}

// Every registered value is found in one pass over the text, however the values share
// their first bytes, contain each other or overlap where they stand.
TEST(Mask, ValuesSharingAPrefix) {
  struct Case {
    const char* name;
    std::vector<std::string> values;
    std::string text, want;
  };
  const Case cases[] = {
      {"ten tokens of one platform",
       {"sk_live_0001aaaa", "sk_live_0002bbbb", "sk_live_0003cccc", "sk_live_0004dddd", "sk_live_0005eeee",
        "sk_live_0006ffff", "sk_live_0007gggg", "sk_live_0008hhhh", "sk_live_0009iiii", "sk_live_0010jjjj"},
       "use sk_live_0007gggg, not sk_live_0007ggg or sk_live_; sk_live_0010jjjjsk_live_0001aaaa\n",
       "use ***, not sk_live_0007ggg or sk_live_; ******\n"},
      {"one the start of another", {"token-abc", "token-abcdef"}, "token-abcdefg token-abcde token-ab",
       "***g ***de token-ab"},
      {"one inside another", {"inner-secret", "the-inner-secret-x"}, "the-inner-secret-x inner-secret",
       "*** ***"},
      {"a value overlapping itself", {"abab-abab"}, "abab-abab-abab-abab", "***"},
      {"at both ends", {"edge1234", "edgy5678"}, "edge1234 mid edgy5678", "*** mid ***"},
      {"shorter than every value", {"longer-than-text"}, "short", "short"},
      {"bytes above 0x7f", {"sch\xc3\xbcssel-1", "sch\xc3\xbcssel-2"}, "a sch\xc3\xbcssel-2 b sch\xc3\xbcssel-3",
       "a *** b sch\xc3\xbcssel-3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    for (const auto& v : c.values) add(v);
    EXPECT_EQ(apply(c.text), c.want);
  }
  reset();
}

// The one-pass finder against the plainest reading: every occurrence of every value,
// overlapping spans merged, over texts made of the values' own bytes.
TEST(Mask, OnePassAgreesWithAFindPerValue) {
  auto reference = [](const std::string& text, const std::vector<std::string>& values) {
    std::vector<std::pair<size_t, size_t>> hits;
    for (const auto& v : values) {
      for (size_t p = text.find(v); p != std::string::npos; p = text.find(v, p + 1)) hits.emplace_back(p, p + v.size());
    }
    std::sort(hits.begin(), hits.end());
    std::string out;
    size_t at = 0, end = 0;
    for (size_t i = 0; i < hits.size();) {
      const size_t b = hits[i].first;
      end = hits[i].second;
      for (++i; i < hits.size() && hits[i].first < end; ++i) end = std::max(end, hits[i].second);
      out += text.substr(at, b - at) + "***";
      at = end;
    }
    return out + text.substr(at);
  };
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    // Few letters, so values share prefixes and occur, overlapping, often.
    const std::string letters = round % 2 ? "ab" : "abc_";
    auto word = [&](size_t n) {
      std::string w;
      for (size_t i = 0; i < n; ++i) w += letters[rng() % letters.size()];
      return w;
    };
    std::vector<std::string> values;
    const std::string prefix = word(rng() % 4);
    for (int i = 0, n = 1 + static_cast<int>(rng() % 10); i < n; ++i) {
      std::string v = prefix + word(kMinLength + rng() % 6);
      if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
    }
    const std::string text = word(rng() % 200);
    reset();
    for (const auto& v : values) add(v);
    ASSERT_EQ(apply(text), reference(text, values)) << "round " << round << ": " << text;
  }
  reset();
}

}  // namespace
}  // namespace brisko::mask
