// Digests and message authentication: the one place that calls OpenSSL's digest
// functions. Every SHA-256 and HMAC of the program comes from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

// Lower-case hex of the bytes.
std::string hex(std::span<const unsigned char> bytes);

// Equal texts, compared in a time that depends on their length only, not on where they
// differ (for signatures and tokens). Texts of different lengths are unequal at once.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace brisko::crypto
