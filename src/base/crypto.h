// Digests and message authentication: the one place that calls OpenSSL's digest
// functions. Every SHA-256 and HMAC of the program comes from here, and the fast
// non-cryptographic hash that tells whether a file this program wrote has changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace brisko::crypto {

using Sha256 = std::array<unsigned char, 32>;

Sha256 sha256(std::string_view data);
// Lower-case hex of sha256(data).
std::string sha256Hex(std::string_view data);
// The digest of everything read from fd until its end, in pieces of bounded size. A read
// error is "read <path>: <reason>" (path only names the file in the message).
Result<Sha256> sha256Of(int fd, std::string_view path);

// The digest of a whole file, streamed, with the file's size as its metadata gives it
// (not a count of the bytes read). Errors: "open <path>: <reason>", "stat <path>: ...",
// "read <path>: ..." (a folder opens, then fails to read).
struct FileDigest {
  Sha256 digest;
  int64_t size = 0;
};
Result<FileDigest> sha256File(const std::string& path);

Sha256 hmacSha256(std::string_view key, std::string_view message);
std::string hmacSha256Hex(std::string_view key, std::string_view message);

// XXH3, 64 bits, of data given in pieces: a check against accidental change, several times
// faster than SHA-256 and CRC-32 (a 1.4 MB file in a tenth of a millisecond), and no
// defence against a deliberate one. Copies carry the state, so one pass over a file can
// both verify it and go on to the hash of the file with more bytes appended.
class FastHash {
 public:
  FastHash();
  FastHash(const FastHash& o);
  FastHash& operator=(const FastHash& o);
  ~FastHash();

  FastHash& update(std::string_view data);
  // The hash of everything given so far; more may be given afterwards.
  std::uint64_t digest() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// FastHash of data in one piece.
std::uint64_t fastHash(std::string_view data);

// Lower-case hex of the bytes.
std::string hex(std::span<const unsigned char> bytes);

// Equal texts, compared in a time that depends on their length only, not on where they
// differ (for signatures and tokens). Texts of different lengths are unequal at once.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace brisko::crypto
