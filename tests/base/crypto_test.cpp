/*
 * Checks the hashing helpers against fixed answers: SHA-256 of strings, of an open descriptor and
 * of a named file, the incremental fast hash, HMAC-SHA256, and the byte comparison. Each hash is
 * checked through its hex helper and as hex of the raw digest, so the two routes must agree. File
 * errors are compared word for word: the given name and the system's reason.
 */
#include "base/crypto.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/kit.h"

namespace brisko::crypto {
namespace {

// Turns hex text into bytes, two digits at a time. A last lone digit is dropped, because the loop
// only takes a full pair. It builds a key whose bytes are awkward to write as a literal.
std::string unhex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

// FIPS 180-2 examples and the empty message.
TEST(Crypto, Sha256KnownAnswers) {
  // Each case pairs an input with the lowercase hex digest expected for it.
  struct Case {
    std::string in, hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // On failure the input size is printed instead of the input, which in the last case is a
    // million bytes.
    EXPECT_EQ(sha256Hex(c.in), c.hex) << c.in.size();
    EXPECT_EQ(hex(sha256(c.in)), c.hex);
  }
}

// The same hash whole or in pieces, taken at any point without ending the stream.
TEST(Crypto, FastHashInPieces) {
  EXPECT_EQ(fastHash(""), 0x2D06800538D394C2u);  // XXH3-64 of nothing, seed 0
  const std::string text = "the quick brown fox jumps over the lazy dog, " + std::string(5000, 'x');
  FastHash h;
  h.update(text.substr(0, 7)).update(text.substr(7, 3000));
  // Copying the hasher gives it its own state: the later update of h leaves partway at the first
  // 3007 bytes (7 + 3000).
  const FastHash partway = h;
  h.update(text.substr(3007));
  EXPECT_EQ(h.digest(), fastHash(text));
  EXPECT_EQ(partway.digest(), fastHash(text.substr(0, 3007)));
  // digest does not end the stream, so calling it twice gives the same value.
  EXPECT_EQ(h.digest(), h.digest());
  // Dropping one leading byte must change the hash.
  EXPECT_NE(fastHash(text), fastHash(text.substr(1)));
}

TEST(Crypto, Sha256OfAFileInPieces) {
  testkit::TempDir dir;
  // Larger than one read, so the pieces are joined in order.
  std::string text;
  // 20000 lines of about ten bytes each make a file near 200 KB, so the content arrives in several
  // reads.
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  dir.write("big.txt", text);
  int fd = ::open(dir.file("big.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The second argument only names the file in error messages; the bytes come from fd, as the
  // folder case below shows with its made-up name.
  auto sum = sha256Of(fd, "big.txt");
  ::close(fd);
  ASSERT_TRUE(sum.has_value()) << sum.error().message();
  EXPECT_EQ(*sum, sha256(text));

  int dirFd = ::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC);  // reading a folder fails
  ASSERT_GE(dirFd, 0);
  auto bad = sha256Of(dirFd, "the-folder");
  ::close(dirFd);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "read the-folder: is a directory");
}

TEST(Crypto, Sha256OfAFile) {
  testkit::TempDir dir;
  std::string text(200000, 'x');
  dir.write("data.bin", text);
  auto sum = sha256File(dir.file("data.bin"));
  ASSERT_TRUE(sum.has_value()) << sum.error().message();
  EXPECT_EQ(sum->digest, sha256(text));
  // sha256File also reports how many bytes it hashed.
  EXPECT_EQ(sum->size, 200000);

  auto missing = sha256File(dir.file("gone.bin"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "open " + dir.file("gone.bin") + ": no such file or directory");
  // The not-exist code survives, so callers can tell a missing file from other failures.
  EXPECT_TRUE(missing.error().is(kErrNotExist));
  auto folder = sha256File(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message(), "read " + dir.path() + ": is a directory");
}

// RFC 4231 test cases 1-4, 6 and 7 (case 5 is a truncated output).
TEST(Crypto, HmacSha256KnownAnswers) {
  struct Case {
    std::string key, data, hex;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    // The data is printed on failure, because several keys hold bytes that would not print.
    EXPECT_EQ(hmacSha256Hex(c.key, c.data), c.hex) << c.data;
    EXPECT_EQ(hex(hmacSha256(c.key, c.data)), c.hex);
  }
  // An empty key is a valid key (zero bytes), not an error.
  EXPECT_EQ(hmacSha256Hex("", ""), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Crypto, ConstantTimeEqual) {
  EXPECT_TRUE(constantTimeEqual("", ""));
  EXPECT_TRUE(constantTimeEqual("sha256=abc", "sha256=abc"));
  EXPECT_FALSE(constantTimeEqual("sha256=abc", "sha256=abd"));
  // Inputs of different lengths are unequal, even when one is a prefix of the other.
  EXPECT_FALSE(constantTimeEqual("sha256=abc", "sha256=ab"));
  EXPECT_FALSE(constantTimeEqual(std::string("a\0b", 3), std::string("a\0c", 3)));  // bytes after a NUL count
}

}  // namespace
}  // namespace brisko::crypto
