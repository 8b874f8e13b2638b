// The encrypted secret store: file format, key binding, and never losing an existing file.
#include "secrets/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "base/fs.h"
#include "secrets/env_guard.h"
#include "support/kit.h"

namespace brisko::secrets {
namespace {

using testkit::EnvGuard;
using testkit::TempDir;

// Reads the text two digits at a time as base-16 bytes, so "0a" becomes byte 10; a final lone
// digit is dropped because the loop needs two characters left.
std::string fromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Writes each key byte as two lowercase digits, high nibble first, so byte 0xA5 becomes "a5"; the
// pinned value below has 64 digits, one pair per key byte.
std::string toHex(const Key& k) {
  static constexpr char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : k) {
    out += d[c >> 4];
    out += d[c & 0xF];
  }
  return out;
}

// A file that can't be read yields "<missing>" rather than an empty text, so comparing it with
// expected bytes fails instead of matching an empty file by accident.
std::string readBytes(const std::string& path) { return fs::readFile(path).value_or("<missing>"); }

TEST(SecretKey, DerivationIsPinned) {
  // Existing stores open only while this stays the same.
  EXPECT_EQ(toHex(deriveKey("/work/proj", "builder01", "brsk-v1")),
            "abcc5ce39d50f7122ad76883a0d4fda6cc2d785f75373e31a55f31c1004eb9f0");
  // Ties the pinned vector to the default salt: changing kDefaultKdfSalt without changing the
  // derivation fails here too.
  EXPECT_EQ(kDefaultKdfSalt, "brsk-v1");
  // Host name and the exact directory text both feed the key: a trailing slash gives another key,
  // so the path is used as written, not normalized.
  EXPECT_NE(deriveKey("/work/proj", "builder02", "brsk-v1"), deriveKey("/work/proj", "builder01", "brsk-v1"));
  EXPECT_NE(deriveKey("/work/proj/", "builder01", "brsk-v1"), deriveKey("/work/proj", "builder01", "brsk-v1"));
}

TEST(SecretKey, SaltSetting) {
  EnvGuard env;
  // Unset first, so a salt in the environment of the test run cannot change the default being
  // checked.
  env.unset("BRISKO_SECRETS_KDF_SALT");
  EXPECT_EQ(kdfSalt(), "brsk-v1");
  // The one-argument form fills in hostName() and the current salt setting; after the set below it
  // gives the new salt's key, so the variable is read at call time, not once.
  EXPECT_EQ(deriveKey("/d"), deriveKey("/d", hostName(), "brsk-v1"));
  env.set("BRISKO_SECRETS_KDF_SALT", "other77");
  EXPECT_EQ(kdfSalt(), "other77");
  EXPECT_EQ(deriveKey("/d"), deriveKey("/d", hostName(), "other77"));
}

TEST(SecretCipher, OpensAFileSealedElsewhere) {
  // Nonce 00..0b, then cipher text and tag, sealed by another AES-GCM implementation.
  const std::string sealed = fromHex(
      "000102030405060708090a0ba01c53c8fd1bd5c527efdd04ebabeb8a4108ceb30540d6b2718c8a246f88a3debc486e2c9ff60c5216");
  // Same inputs as the pinned vector, which is the key the foreign blob was sealed with.
  Key key = deriveKey("/work/proj", "builder01", "brsk-v1");
  auto plain = decrypt(sealed, key);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(*plain, R"({"A":"1","B":"two words"})");

  // A Store built on a file that holds nothing but the sealed blob reads it, so the store file is
  // the bare nonce, cipher text and tag of the JSON object, with no header.
  TempDir dir;
  ASSERT_TRUE(fs::writeFileAtomic(dir.file("s.enc"), sealed, 0600));
  Store store(dir.file("s.enc"), key);
  EXPECT_EQ(store.Get("B"), "two words");
}

TEST(SecretCipher, RejectsShortAndTamperedInput) {
  Key key = deriveKey("/x", "h", "brsk-v1");
  auto sealed = encrypt("{}", key);
  ASSERT_TRUE(sealed);
  // Layout: 12-byte nonce, cipher text as long as the 2-byte plaintext "{}", then a 16-byte tag,
  // 30 bytes in all.
  EXPECT_EQ(sealed->size(), 12u + 2u + 16u);

  struct Case {
    const char* name;
    std::string data;
    const char* error;
  };
  std::string flipped = *sealed;
  // The last byte belongs to the tag.
  flipped.back() ^= 0x01;
  std::string flippedText = *sealed;
  // Byte 12 is the first cipher-text byte, right after the nonce.
  flippedText[12] ^= 0x01;
  Key other = deriveKey("/y", "h", "brsk-v1");
  // Five bytes fail the length check with its own message; exactly 12 bytes pass that check and
  // fail only at authentication, so the length limit lies between 6 and 12.
  for (const Case& c : {Case{"5 bytes", "abcde", "ciphertext too short"},
                        Case{"nonce only", std::string(12, 'n'), "cipher: message authentication failed"},
                        Case{"tag byte flipped", flipped, "cipher: message authentication failed"},
                        Case{"text byte flipped", flippedText, "cipher: message authentication failed"}}) {
    auto r = decrypt(c.data, key);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
  // A key derived from another directory cannot open intact bytes.
  EXPECT_FALSE(decrypt(*sealed, other));
}

// dir is declared before store, so the folder exists when New runs in the member initializer; each
// test gets its own fresh folder.
class StoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  Store store = New(dir.path());
};

TEST_F(StoreTest, RoundTripAndFileFormat) {
  EXPECT_EQ(store.path(), dir.path() + "/.brisko/secrets.enc");
  EXPECT_TRUE(store.List().empty());
  // An absent name is an error from Resolve that names it, while List simply stays empty.
  auto missing = store.Resolve(nullptr, "B");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "secret not found: B");

  // B is set twice and A in between: one entry per name holds the last value, and List returns
  // names sorted, A before B, not in insertion order.
  ASSERT_TRUE(store.Set("B", "old"));
  ASSERT_TRUE(store.Set("A", "  spaced value \n"));
  ASSERT_TRUE(store.Set("B", "second"));
  EXPECT_EQ(store.Resolve(nullptr, "A").value_or(""), "  spaced value \n");
  EXPECT_EQ(store.Get("B"), "second");
  EXPECT_EQ(store.List(), (std::vector<std::string>{"A", "B"}));

  // Opening the raw file with the default key shows the plaintext is compact JSON with sorted
  // names and the newline escaped; leading and trailing spaces are kept.
  auto plain = decrypt(readBytes(store.path()), deriveKey(dir.path()));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, R"({"A":"  spaced value \n","B":"second"})");

  // The file must be owner read/write only and the .brisko folder owner only.
  struct stat st{};
  ASSERT_EQ(::stat(store.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir.path() + "/.brisko").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(StoreTest, EverySaveUsesAFreshNonce) {
  ASSERT_TRUE(store.Set("K", "v"));
  const std::string first = readBytes(store.path());
  // Deleting an absent name still rewrites the file.
  ASSERT_TRUE(store.Delete("never-set"));
  const std::string second = readBytes(store.path());
  EXPECT_NE(first, second);
  // The first 12 bytes are the nonce; two saves of the same content must differ there.
  EXPECT_NE(first.substr(0, 12), second.substr(0, 12));
  Key key = deriveKey(dir.path());
  // Different fallbacks "a" and "b" keep two failed decrypts from comparing equal.
  EXPECT_EQ(decrypt(first, key).value_or("a"), decrypt(second, key).value_or("b"));

  ASSERT_TRUE(store.Delete("K"));
  // Deleting the last name leaves a sealed "{}", not a removed file.
  EXPECT_EQ(decrypt(readBytes(store.path()), key).value_or(""), "{}");
}

TEST_F(StoreTest, BoundToTheDirectoryText) {
  ASSERT_TRUE(store.Set("K", "v"));
  // The same folder named by another text does not open.
  Store other(store.path(), deriveKey(dir.path() + "/."));
  // List and Get stay lenient on a file they cannot open: empty and absent, not an error.
  EXPECT_TRUE(other.List().empty());
  EXPECT_FALSE(other.Get("K"));
}

TEST_F(StoreTest, UnopenableFileIsNeverReplaced) {
  ASSERT_TRUE(store.Set("KEEP", "me"));
  std::string good = readBytes(store.path());
  std::string flipped = good;
  flipped.back() ^= 0x01;
  Key key = deriveKey(dir.path());
  // Seals arbitrary text with the right key, so the last three cases pass the cipher and fail only
  // on content: not JSON, a list, or a value that is not text.
  auto sealedWith = [&](std::string_view text) { return encrypt(text, key).value_or(""); };

  struct Case {
    const char* name;
    std::string bytes;
  };
  for (const Case& c : {Case{"tag byte flipped", flipped}, Case{"5-byte file", "short"},
                        Case{"not JSON", sealedWith("not json")}, Case{"JSON list", sealedWith("[1]")},
                        Case{"number value", sealedWith(R"({"a":1})")}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs::writeFileAtomic(store.path(), c.bytes, 0600));
    // Lenient readers see an empty store; a lookup of one secret says the file is unreadable ...
    EXPECT_TRUE(store.List().empty());
    EXPECT_FALSE(store.Get("KEEP"));
    // lookup is the strict read; its error carries kErrStoreUnreadable where Get only reports
    // absence.
    auto looked = store.lookup("KEEP");
    ASSERT_FALSE(looked);
    EXPECT_TRUE(looked.error().is(kErrStoreUnreadable));
    auto resolved = store.Resolve(nullptr, "KEEP");
    ASSERT_FALSE(resolved);
    // Resolve passes lookup's error on unchanged.
    EXPECT_EQ(resolved.error().message(), looked.error().message());
    // ... writers refuse, and the file stays as it was.
    for (auto st : {store.Set("NEW", "x"), store.Delete("KEEP")}) {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().is(kErrStoreUnreadable));
      EXPECT_NE(st.error().message().find("secret store " + store.path() + " could not be opened"),
                std::string::npos)
          << st.error().message();
      EXPECT_NE(st.error().message().find("move it aside to start a new store"), std::string::npos);
    }
    // After both refusals the file is byte for byte the damaged content written above.
    EXPECT_EQ(readBytes(store.path()), c.bytes);
  }

  // Another host name gives another key: the same refusal.
  ASSERT_TRUE(fs::writeFileAtomic(store.path(), good, 0600));
  // Same folder, another host name: the key differs, Set refuses, and the store with the right key
  // still reads the untouched file.
  Store renamedHost(store.path(), deriveKey(dir.path(), hostName() + "-renamed", kdfSalt()));
  EXPECT_FALSE(renamedHost.Set("NEW", "x"));
  EXPECT_EQ(readBytes(store.path()), good);
  EXPECT_EQ(store.Get("KEEP"), "me");
}

TEST_F(StoreTest, BytesThatAreNotUtf8AreRefusedNotAltered) {
  ASSERT_TRUE(store.Set("KEEP", "me"));
  const std::string before = readBytes(store.path());
  struct Case {
    const char* name;
    std::string key;
    std::string value;
    std::string error;
  };
  // The literal is split so "ab" is not read as part of the \xfe escape, and the explicit length 4
  // keeps every byte; the surrogate case shows validation rejects sequences that only look well
  // formed, and a bad name gets a message that leaves the name out.
  for (const Case& c : {Case{"binary value", "BIN", std::string("\xff\xfe" "ab", 4),
                             "secret BIN: value is not valid UTF-8 text; store binary data encoded (for example in "
                             "base64)"},
                        Case{"encoded surrogate", "SUR", "\xed\xa0\x80",
                             "secret SUR: value is not valid UTF-8 text; store binary data encoded (for example in "
                             "base64)"},
                        Case{"binary name", std::string("N\xc3", 2), "v", "secret name is not valid UTF-8 text"}}) {
    SCOPED_TRACE(c.name);
    auto st = store.Set(c.key, c.value);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.error);
    // Each refusal leaves the file exactly as before.
    EXPECT_EQ(readBytes(store.path()), before);
  }
  // Any valid text goes in and comes back byte for byte.
  const std::string text = "caf\xc3\xa9 \xf0\x9f\x94\x91 <&>";
  ASSERT_TRUE(store.Set("UTF8", text));
  EXPECT_EQ(store.Get("UTF8"), text);
}

TEST_F(StoreTest, NullPlaintextIsAnEmptyStore) {
  // A sealed JSON null loads as an empty map, unlike "[1]" above, so a later Set may replace it.
  ASSERT_TRUE(fs::writeFileAtomic(store.path(), encrypt("null", deriveKey(dir.path())).value(), 0600));
  EXPECT_TRUE(store.load());
  ASSERT_TRUE(store.Set("A", "1"));
  EXPECT_EQ(store.List(), std::vector<std::string>{"A"});
}

// Four Stores on one folder each add ten names; 40 at the end means each Set works from the file
// as it is then, not from a copy loaded earlier that would drop other writers' names.
TEST_F(StoreTest, ConcurrentWritersLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value so each thread writes its own names.
    threads.emplace_back([&, t] {
      Store s = New(dir.path());
      for (int i = 0; i < 10; ++i) EXPECT_TRUE(s.Set("k" + std::to_string(t) + "-" + std::to_string(i), "v"));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(store.List().size(), 40u);
}

TEST(StoreNew, MissingFolderFailsAtTheFirstSave) {
  TempDir dir;
  testkit::writeFile(dir.path(), "file", "x");
  // New does not fail when the folder can't be made; the failure waits for the first save.
  Store store = New(dir.file("file"));  // ".brisko" cannot be made below a file
  EXPECT_TRUE(store.List().empty());
  // No store file can be there: an empty store, not a damaged one.
  auto entries = store.load();
  ASSERT_TRUE(entries) << entries.error().message();
  EXPECT_TRUE(entries->empty());
  auto st = store.Set("A", "1");
  ASSERT_FALSE(st);
  // The file system's "not a directory" error reaches the caller of Set.
  EXPECT_NE(st.error().message().find("not a directory"), std::string::npos) << st.error().message();
}

TEST(StoreNew, UserStore) {
  TempDir home;
  // The user store lives in home/.brisko/keychain.enc and is keyed by the home path, as New is by
  // its folder.
  auto s = newUserStore(home.path());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->path(), home.path() + "/.brisko/keychain.enc");
  ASSERT_TRUE(s->Set("svc#acct", "v"));
  // A name holding '#' is stored as written.
  EXPECT_EQ(decrypt(readBytes(s->path()), deriveKey(home.path())).value_or(""), R"({"svc#acct":"v"})");

  testkit::writeFile(home.path(), "blocked", "x");
  // Unlike New, newUserStore fails at once when the home path is a file.
  EXPECT_FALSE(newUserStore(home.file("blocked")));
}

}  // namespace
}  // namespace brisko::secrets
