// The keychain resolver against fake `secret-tool` and `security` programs, and its
// encrypted fallback file.
#include "secrets/keychain.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/mask.h"
#include "secrets/env_guard.h"
#include "support/kit.h"

namespace brisko::secrets {
namespace {

using testkit::EnvGuard;
using testkit::FakeBin;
using testkit::FakeSpec;
using testkit::TempDir;

// The exact stderr text printed when a resolver switches to the encrypted file; tests compare the
// whole captured stream against it to show the warning appears once.
const std::string kWarning =
    "brisko: OS keyring unavailable — using encrypted fallback at ~/.brisko/keychain.enc (set "
    "BRISKO_KEYCHAIN_BACKEND=os to force OS)\n";

// Each test gets a temporary HOME, so the fallback file lands in a folder of its own, and a PATH
// pointing at the fakes added by that test. BRISKO_KEYCHAIN_BACKEND is unset so the resolver
// chooses its backend itself.
class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("HOME", home.path());
    env.set("PATH", bin.pathWith(true));
    env.unset("BRISKO_KEYCHAIN_BACKEND");
  }

  // Builds a resolver with the default account "me" and the given backend, secret-tool unless told
  // otherwise. A construction failure is reported and yields null.
  std::unique_ptr<KeychainResolver> resolver(std::unique_ptr<KeyringBackend> backend = newSecretToolBackend()) {
    auto r = NewKeychainResolver("me", std::move(backend));
    EXPECT_TRUE(r) << r.error().message();
    return r ? std::move(*r) : nullptr;
  }
  // Opens the same fallback store under the temporary HOME, so a test can seed it before the
  // resolver runs and inspect it afterwards.
  Store fallbackStore() { return newUserStore(home.path()).value(); }

  TempDir home;
  FakeBin bin;
  EnvGuard env;
};

TEST_F(KeychainTest, ReferenceForms) {
  bin.add("secret-tool", {.stdoutText = "s3cret-value\n\n"});
  auto r = resolver();
  struct Case {
    const char* ref;
    const char* service;
    const char* account;
  };
  for (const Case& c : {Case{"keychain://github", "github", "me"}, Case{"keychain://github#", "github", ""},
                        Case{"keychain://a#b#c", "a", "b#c"}}) {
    auto v = r->Resolve(nullptr, c.ref);
    ASSERT_TRUE(v) << c.ref << ": " << v.error().message();
    EXPECT_EQ(*v, "s3cret-value");
    auto calls = bin.calls("secret-tool");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().args,
              (std::vector<std::string>{"lookup", "service", c.service, "account", c.account}))
        << c.ref;
  }
  // Resolved values are masked in everything printed afterwards.
  EXPECT_EQ(mask::apply("token=s3cret-value"), "token=***");

  // A reference with any other scheme is refused before a backend is asked.
  auto bad = r->Resolve(nullptr, "vault://x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "keychain: not a keychain:// ref: vault://x");
}

// hasAccount separates "github" from "github#": both have empty account text, but only the first
// takes the default account. fallbackKey joins with '#' even when the account is empty.
TEST(KeychainRef, Parse) {
  struct Case {
    const char* text;
    const char* service;
    const char* account;
    bool hasAccount;
  };
  for (const Case& c : {Case{"github", "github", "", false}, Case{"github#", "github", "", true},
                        Case{"a#b#c", "a", "b#c", true}, Case{"#acct", "", "acct", true}}) {
    auto ref = parseKeychainRef(c.text);
    EXPECT_EQ(ref.service, c.service) << c.text;
    EXPECT_EQ(ref.account, c.account) << c.text;
    EXPECT_EQ(ref.hasAccount, c.hasAccount) << c.text;
  }
  EXPECT_EQ(fallbackKey("svc", ""), "svc#");
}

// An error counts as "keyring unavailable" when its text contains one of these case-sensitive
// markers, when it is the not-found error, or when it carries kErrKeyringUnavailable, even inside
// a wrapping error. A bare exit status does not count.
TEST(KeychainUnavailable, MarkersAndCodes) {
  for (const char* text : {"x secret-service y", "org.freedesktop.dbus.Error", "Cannot autolaunch D-Bus",
                           "The name is not provided by any .service files", "service does not exist",
                           "keyring not available", "no usable keyring"}) {
    EXPECT_TRUE(isKeyringUnavailable(Error(text))) << text;
  }
  EXPECT_TRUE(isKeyringUnavailable(errKeychainNotFound()));
  EXPECT_TRUE(isKeyringUnavailable(Error::wrap("outer", Error("gone", std::string(kErrKeyringUnavailable)))));
  EXPECT_FALSE(isKeyringUnavailable(Error("cannot autolaunch")));  // markers are case-sensitive
  EXPECT_FALSE(isKeyringUnavailable(Error("exit status 2")));
}

// No secret-tool fake is added, so lookups fall to the fallback file. Six concurrent lookups must
// all return the file's value, and the warning must still appear only once. A key absent from the
// file is reported as service#account.
TEST_F(KeychainTest, MissingSecretToolUsesFallbackAndWarnsOnce) {
  ASSERT_TRUE(fallbackStore().Set("svc#me", "from-file"));
  auto r = resolver();
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  std::vector<std::string> got(6);
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] { got[i] = r->Resolve(nullptr, "keychain://svc").value_or("<error>"); });
  }
  for (auto& t : threads) t.join();
  auto missing = r->Resolve(nullptr, "keychain://other#acct");
  std::string err = testing::internal::GetCapturedStderr();

  for (const auto& g : got) EXPECT_EQ(g, "from-file");
  EXPECT_EQ(err, kWarning);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "keychain: other#acct not found");
}

// Exit 1 with no output, or a D-Bus start failure, counts as unavailable and switches to the file
// with a warning. Any other failure is returned with its exit status and stderr, and the file is
// not consulted.
TEST_F(KeychainTest, SecretToolAnswers) {
  auto r = resolver();
  struct Case {
    const char* name;
    FakeSpec spec;
    std::string result;  // value, or the error text
    bool warned;
  };
  ASSERT_TRUE(fallbackStore().Set("svc#me", "fallback"));
  for (const Case& c : {
           Case{"not found: exit 1, no output", {.exitCode = 1}, "fallback", true},
           Case{"no session bus", {.stderrText = "secret-tool: Cannot autolaunch D-Bus without X11 $DISPLAY\n",
                                   .exitCode = 1},
                "fallback", true},
           Case{"other failure",
                {.stderrText = "boom\n", .exitCode = 2},
                "keychain: svc#me: secret-tool lookup: exit status 2: boom",
                false},
       }) {
    SCOPED_TRACE(c.name);
    bin.add("secret-tool", c.spec);
    // A fresh resolver for each case, so the once-only warning can appear again.
    auto fresh = resolver();
    testing::internal::CaptureStderr();
    auto v = fresh->Resolve(nullptr, "keychain://svc");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(v ? *v : v.error().message(), c.result);
    EXPECT_EQ(err, c.warned ? kWarning : "");
  }
}

// Set labels the item "service#account", fills an empty account with the default "me", and sends
// the value on stdin. A successful keyring write leaves the fallback file empty.
TEST_F(KeychainTest, SecretToolStoreAndClear) {
  bin.add("secret-tool");
  auto r = resolver();
  ASSERT_TRUE(r->Set("deploy-bot", "prod", "pa ss\nword"));
  ASSERT_TRUE(r->Set("npm", "", "tok"));
  ASSERT_TRUE(r->Delete("npm", ""));
  auto calls = bin.calls("secret-tool");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"store", "--label=deploy-bot#prod", "service", "deploy-bot",
                                                     "account", "prod"}));
  EXPECT_EQ(calls[0].stdinText, "pa ss\nword");
  EXPECT_EQ(calls[1].args,
            (std::vector<std::string>{"store", "--label=npm#me", "service", "npm", "account", "me"}));
  EXPECT_EQ(calls[2].args, (std::vector<std::string>{"clear", "service", "npm", "account", "me"}));
  // The value never reaches the argument list or the fallback file.
  for (const auto& c : calls) {
    for (const auto& a : c.args) EXPECT_EQ(a.find("pa ss"), std::string::npos);
  }
  EXPECT_TRUE(fallbackStore().List().empty());
}

// With no secret-tool, writes and deletes go to the file after a single warning. Deleting a key
// that is not there still succeeds.
TEST_F(KeychainTest, FallbackWritesAndRemovals) {
  auto r = resolver();  // no secret-tool on PATH
  testing::internal::CaptureStderr();
  ASSERT_TRUE(r->Set("svc", "", "v1"));
  ASSERT_TRUE(r->Set("svc", "other", "v2"));
  EXPECT_EQ(r->List(), (std::vector<std::string>{"svc#me", "svc#other"}));
  ASSERT_TRUE(r->Delete("svc", "other"));
  ASSERT_TRUE(r->Delete("never", ""));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, kWarning);
  EXPECT_EQ(r->List(), std::vector<std::string>{"svc#me"});
}

// A delete through the keyring also removes the file copy; otherwise the later not-found lookup
// would fall back and return "stale".
TEST_F(KeychainTest, RemovalInTheKeyringAlsoDropsAnOlderFallbackCopy) {
  ASSERT_TRUE(fallbackStore().Set("svc#me", "stale"));
  bin.add("secret-tool");  // clear succeeds
  auto r = resolver();
  ASSERT_TRUE(r->Delete("svc", ""));
  EXPECT_TRUE(fallbackStore().List().empty());
  // A lookup that now finds nothing must not bring the removed value back.
  bin.add("secret-tool", {.exitCode = 1});
  testing::internal::CaptureStderr();
  auto v = r->Resolve(nullptr, "keychain://svc");
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "keychain: svc#me not found");
}

// BRISKO_KEYCHAIN_BACKEND=os keeps lookup, Set and Delete on the OS tool. With secret-tool absent
// each returns its error, no warning is printed, and the file entry stays as it was.
TEST_F(KeychainTest, ForcedOsBackendNeverFallsBack) {
  ASSERT_TRUE(fallbackStore().Set("svc#me", "from-file"));
  env.set("BRISKO_KEYCHAIN_BACKEND", "os");
  auto r = resolver();
  testing::internal::CaptureStderr();
  auto v = r->Resolve(nullptr, "keychain://svc");
  auto set = r->Set("svc", "", "x");
  auto del = r->Delete("svc", "");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(),
            "keychain: svc#me: secret-tool lookup: exec: \"secret-tool\": executable file not found in $PATH");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message().rfind("keychain set svc#me: secret-tool store: ", 0), 0u);
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().message().rfind("keychain delete svc#me: secret-tool clear: ", 0), 0u);
  EXPECT_EQ(fallbackStore().Get("svc#me"), "from-file");
}

// A fallback file that cannot be read as a store gives kErrStoreUnreadable for writes and lookups
// alike instead of being treated as empty, and its bytes are left untouched.
TEST_F(KeychainTest, UnreadableFallbackIsNotOverwritten) {
  testkit::writeFile(home.path(), ".brisko/keychain.enc", "garbage-bytes-from-elsewhere-0123456789");
  auto r = resolver();
  testing::internal::CaptureStderr();
  auto st = r->Set("svc", "", "v");
  auto got = r->Resolve(nullptr, "keychain://svc");
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(kErrStoreUnreadable));
  // A lookup does not take the unreadable file for one without the entry.
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(kErrStoreUnreadable)) << got.error().message();
  EXPECT_EQ(testkit::readFile(home.file(".brisko/keychain.enc")), "garbage-bytes-from-elsewhere-0123456789");
  EXPECT_FALSE(r->ListChecked());
}

// The macOS backend, driven through a fake `security`.
TEST_F(KeychainTest, SecurityBackend) {
  // find-generic-password with -w prints only the secret; -a gives the account and -s the service.
  bin.add("security", {.stdoutText = "mac-value\n"});
  auto r = resolver(newSecurityBackend());
  EXPECT_EQ(r->Resolve(nullptr, "keychain://svc#acct").value_or(""), "mac-value");
  EXPECT_EQ(bin.calls("security").back().args,
            (std::vector<std::string>{"find-generic-password", "-a", "acct", "-s", "svc", "-w"}));

  // The value travels on standard input, hex-encoded, never as an argument.
  ASSERT_TRUE(r->Set("my \"svc\"", "", "p\"w\n"));
  auto set = bin.calls("security").back();
  EXPECT_EQ(set.args, std::vector<std::string>{"-i"});
  EXPECT_EQ(set.stdinText, "add-generic-password -U -a \"me\" -s \"my \\\"svc\\\"\" -X 7022770a\n");

  // Only a value too long for one interactive command line goes as an argument.
  const std::string longValue(3000, 'k');
  // A 3000-byte value is too long for the interactive line and goes with -w instead.
  ASSERT_TRUE(r->Set("svc", "acct", longValue));
  EXPECT_EQ(bin.calls("security").back().args,
            (std::vector<std::string>{"add-generic-password", "-a", "acct", "-s", "svc", "-w", longValue, "-U"}));

  // An empty value has no hex word to give "-X": it goes as an empty "-w" argument.
  ASSERT_TRUE(r->Set("svc", "acct", ""));
  EXPECT_EQ(bin.calls("security").back().args,
            (std::vector<std::string>{"add-generic-password", "-a", "acct", "-s", "svc", "-w", "", "-U"}));

  ASSERT_TRUE(r->Delete("svc", "acct"));
  EXPECT_EQ(bin.calls("security").back().args,
            (std::vector<std::string>{"delete-generic-password", "-a", "acct", "-s", "svc"}));

  // Refused before the tool is asked: a line break would split the fallback file's list.
  const size_t calls = bin.calls("security").size();
  auto lineBreak = r->Set("a\nb", "", "v");
  ASSERT_FALSE(lineBreak);
  EXPECT_EQ(lineBreak.error().message(), R"(invalid keychain name "a\nb": name a service, without control characters)");
  EXPECT_EQ(bin.calls("security").size(), calls);
}

// On this backend a missing security program is a plain error with no fallback. Exit 44 with
// "could not be found" counts as unavailable: the lookup reads the file with one warning, and
// Delete also clears the file copy.
TEST_F(KeychainTest, SecurityBackendFailures) {
  ASSERT_TRUE(fallbackStore().Set("svc#me", "from-file"));
  auto r = resolver(newSecurityBackend());

  // A missing `security` is an ordinary error on macOS: no fallback.
  testing::internal::CaptureStderr();
  auto missing = r->Resolve(nullptr, "keychain://svc");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "keychain: svc#me: security find: exec: \"security\": executable file not found in $PATH");

  bin.add("security", {.stderrText = "security: SecKeychainSearchCopyNext: The specified item could not be found "
                                     "in the keychain.\n",
                       .exitCode = 44});
  testing::internal::CaptureStderr();
  EXPECT_EQ(r->Resolve(nullptr, "keychain://svc").value_or(""), "from-file");
  ASSERT_TRUE(r->Delete("svc", ""));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kWarning);
  EXPECT_TRUE(fallbackStore().List().empty());

  bin.add("security", {.stderrText = "security: write failed\n", .exitCode = 1});
  auto add = r->Set("svc", "", "v");
  ASSERT_FALSE(add);
  EXPECT_EQ(add.error().message(), "keychain set svc#me: security add: exit status 1: security: write failed");
  // Interactive mode may end with status 0 after a failed command; its error output counts.
  bin.add("security", {.stderrText = "security: SecKeychainItemCreateFromContent: User interaction is not allowed.\n"});
  auto quiet = r->Set("svc", "", "v");
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().message(),
            "keychain set svc#me: security add: security: SecKeychainItemCreateFromContent: User interaction is not "
            "allowed.");

  bin.add("security", {.stderrText = "security: write failed\n", .exitCode = 1});
  auto del = r->Delete("svc", "");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().message(), "keychain delete svc#me: security delete: exit status 1: security: write failed");
}

// An empty account name defaults to the login name, and the fallback file lives at
// $HOME/.brisko/keychain.enc. A HOME that is a regular file makes the mkdir fail when the resolver
// is constructed.
TEST(KeychainNew, DefaultAccountAndHome) {
  TempDir home;
  EnvGuard env;
  env.set("HOME", home.path());
  auto r = NewKeychainResolver("");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->defaultAccount(), currentLoginName());
  EXPECT_FALSE((*r)->defaultAccount().empty());
  EXPECT_EQ((*r)->fallback().path(), home.path() + "/.brisko/keychain.enc");

  testkit::writeFile(home.path(), "file", "x");
  env.set("HOME", home.file("file"));
  auto bad = NewKeychainResolver("x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind("keychain fallback init: mkdir ", 0), 0u) << bad.error().message();
}

}  // namespace
}  // namespace brisko::secrets
