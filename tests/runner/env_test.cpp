#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "base/context.h"
#include "base/mask.h"
#include "base/strings.h"
#include "runner/runner.h"
#include "support/kit.h"

namespace brisko::runner {
namespace {

using testkit::TempDir;
using Env = std::map<std::string, std::string>;

// Stands in for a secret store: it looks the whole reference up in the table given at construction
// and otherwise fails with "keychain: <ref> not found", the text the error tests expect to see
// prefixed with the variable name.
class FakeResolver : public secrets::Resolver {
 public:
  explicit FakeResolver(Env answers) : answers_(std::move(answers)) {}
  Status Close() override { return ok(); }
  brisko::Result<std::string> Resolve(const ContextPtr&, std::string_view ref) override {
    // Recorded before the lookup, so references that are not found also appear in refs.
    refs.emplace_back(ref);
    auto it = answers_.find(std::string(ref));
    if (it == answers_.end()) return fail("keychain: " + std::string(ref) + " not found");
    return it->second;
  }
  // Every reference passed to Resolve, in call order and across all cases of a test; tests read it
  // to prove a resolver was or was not called.
  std::vector<std::string> refs;

 private:
  Env answers_;
};

class ResolveEnvTest : public ::testing::Test {
 protected:
  // Resolved values stay masked for the rest of the process, so without this reset one test's
  // secrets would mask text in the next.
  void TearDown() override { mask::reset(); }
  // Each fake knows exactly one reference, and any other reference fails.
  FakeResolver vault{{{"vault://kv/data/app#token", "vault-secret-1"}}};
  FakeResolver keychain{{{"keychain://deploy#ci", "keychain-secret-2"}}};
};

TEST_F(ResolveEnvTest, ReferencesPlainValuesAndMissingResolvers) {
  struct {
    std::string name;
    Env in;
    bool withVault;
    Env want;
  } cases[] = {
      {"empty table", {}, true, {}},
      {"without vault, no reference to it",
       {{"B", "keychain://deploy#ci"}, {"C", "plain vault://y"}}, false,
       {{"B", "keychain-secret-2"}, {"C", "plain vault://y"}}},
      {"both resolved, scheme text elsewhere is plain",
       {{"A", "vault://kv/data/app#token"}, {"B", "keychain://deploy#ci"}, {"C", "x vault://y"}}, true,
       {{"A", "vault-secret-1"}, {"B", "keychain-secret-2"}, {"C", "x vault://y"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ResolveEnv(Context::background(), c.in, c.withVault ? &vault : nullptr, &keychain);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
  // Every resolved value is masked from now on.
  EXPECT_EQ(mask::apply("a keychain-secret-2 b vault-secret-1"), "a *** b ***");
  // refs spans all three cases; the empty table makes no calls, so the first entry comes from B in
  // the second case and shows the scheme is passed along with the rest.
  EXPECT_EQ(keychain.refs.front(), "keychain://deploy#ci");  // the whole reference, scheme included
}

// The resolver's own message gets an "env <KEY>: " prefix so the failing variable can be named;
// the plain OK entry does not hide the error.
TEST_F(ResolveEnvTest, ResolverErrorNamesTheKey) {
  auto got = ResolveEnv(Context::background(), {{"OK", "plain"}, {"TOKEN", "keychain://missing"}}, nullptr,
                        &keychain);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "env TOKEN: keychain: keychain://missing not found");
}

// A reference nothing can resolve is never handed on as its own text.
TEST_F(ResolveEnvTest, ReferenceWithoutItsResolverIsAnError) {
  struct {
    std::string name;
    Env in;
    bool withKeychain;
    std::string error;
  } cases[] = {
      {"vault without VAULT_ADDR", {{"OK", "plain"}, {"TOKEN", "vault://secret/data/app#token"}}, true,
       "env TOKEN: vault://secret/data/app#token cannot be read: VAULT_ADDR is not set"},
      {"keychain without a keychain", {{"KEY", "keychain://deploy#ci"}}, false,
       "env KEY: keychain://deploy#ci cannot be read: no keychain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With the vault resolver absent, the vault reference is refused with the VAULT_ADDR message,
    // and with the keychain resolver absent the message is "no keychain"; in neither case does the
    // reference text pass through as a value.
    auto got = ResolveEnv(Context::background(), c.in, nullptr, c.withKeychain ? &keychain : nullptr);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.error);
  }
  // The vault fixture is never passed in this test, so it must have received no calls.
  EXPECT_TRUE(vault.refs.empty());
}

// sha256("hello\n")
const std::string kHelloSum = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";

// The expected digest is trimmed of surrounding whitespace, may carry a lowercase "sha256:"
// prefix, and is compared without regard to case; a value that is empty or not 64 characters long
// after that is refused before the file is hashed. For example, "SHA256:" plus 64 digits is 7 + 64
// = 71 characters, because the uppercase prefix is not stripped.
TEST(ArtifactGate, ExpectedDigestForms) {
  TempDir dir;
  const std::string path = dir.write("app.tar", "hello\n");
  struct {
    std::string expected;
    std::string error;  // "" = passes
  } cases[] = {
      {kHelloSum, ""},
      {"sha256:" + upper(kHelloSum), ""},
      {"  sha256:" + kHelloSum + "\n", ""},
      {"SHA256:" + kHelloSum, "artifact verify: expected SHA-256 length is 71, want 64"},
      {"", "artifact verify: expected SHA-256 is empty"},
      {"  \t", "artifact verify: expected SHA-256 is empty"},
      {"sha256:", "artifact verify: expected SHA-256 is empty"},
      {"abc", "artifact verify: expected SHA-256 length is 3, want 64"},
      {std::string(64, 'z'),
       "artifact SHA256 mismatch: got " + kHelloSum + " want " + std::string(64, 'z') + " for " + path},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    auto st = VerifyArtifactSHA256(path, c.expected);
    if (c.error.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
  // A well-formed 64-character digest that does not match reaches the comparison, and the error
  // carries kErrArtifactSHA256Mismatch so callers can test the code with is() instead of parsing
  // the message.
  auto mismatch = VerifyArtifactSHA256(path, std::string(64, '0'));
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_TRUE(mismatch.error().is(kErrArtifactSHA256Mismatch));

  // An open failure is wrapped with the path and is not classed as a mismatch.
  auto missing = VerifyArtifactSHA256(dir.file("nope"), kHelloSum);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "artifact verify: open " + dir.file("nope") + ": open " + dir.file("nope") + ": no such file or directory");
  EXPECT_FALSE(missing.error().is(kErrArtifactSHA256Mismatch));

  // A directory fails with a read error; only the prefix is compared because the rest of the
  // message is system text.
  auto folder = VerifyArtifactSHA256(dir.path(), kHelloSum);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message().rfind("artifact verify: read ", 0), 0u) << folder.error().message();

  // The path comes from the pipeline: a FIFO or a device is refused at once, never read.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  // The symlink shows that the type check follows the link to its target. Reading a FIFO blocks
  // until a writer appears and /dev/zero never ends, so refusing both before reading keeps the
  // gate from hanging.
  std::filesystem::create_symlink("/dev/zero", dir.file("zero"));
  for (const char* name : {"fifo", "zero"}) {
    auto special = VerifyArtifactSHA256(dir.file(name), kHelloSum);
    ASSERT_FALSE(special.has_value()) << name;
    EXPECT_EQ(special.error().message(), "artifact verify: " + dir.file(name) + ": not a regular file");
  }
}

// VerifyFromEnv passes whenever either variable is unset or the digest is empty, even when the
// path does not exist or the digest is malformed; it verifies only when both are present and
// non-empty.
TEST(ArtifactGate, FromEnv) {
  TempDir dir;
  const std::string path = dir.write("app.tar", "hello\n");
  EXPECT_TRUE(VerifyFromEnv({}).has_value());
  EXPECT_TRUE(VerifyFromEnv({{"BRISKO_ARTIFACT_PATH", dir.file("missing")}}).has_value());
  EXPECT_TRUE(VerifyFromEnv({{"BRISKO_ARTIFACT_SHA256", "0"}}).has_value());
  EXPECT_TRUE(VerifyFromEnv({{"BRISKO_ARTIFACT_PATH", path}, {"BRISKO_ARTIFACT_SHA256", ""}}).has_value());
  EXPECT_TRUE(VerifyFromEnv({{"BRISKO_ARTIFACT_PATH", path}, {"BRISKO_ARTIFACT_SHA256", kHelloSum}}).has_value());
  // With both variables set and a wrong digest, the same mismatch code surfaces as with the direct
  // call.
  auto bad = VerifyFromEnv({{"BRISKO_ARTIFACT_PATH", path}, {"BRISKO_ARTIFACT_SHA256", std::string(64, 'a')}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().is(kErrArtifactSHA256Mismatch));
}

}  // namespace
}  // namespace brisko::runner
