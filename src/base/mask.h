// Masking of secret values in everything the program prints, logs or sends: values
// resolved from secret references are registered once and replaced by "***".
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brisko::mask {

// Values shorter than this are not masked: they would hide ordinary text everywhere.
inline constexpr size_t kMinLength = 4;

// Registers a secret value for the rest of the process (thread-safe).
void add(std::string_view value);
// Forgets every registered value (tests).
void reset();
// The text with every registered value replaced by "***" (longest values first).
std::string apply(std::string_view text);
bool empty();

// Masks a stream that arrives in pieces: a value split across two pieces is still
// masked. Holds back the bytes that could be the start of a value until the next piece
// or flush().
class StreamMasker {
 public:
  explicit StreamMasker(std::function<void(std::string_view)> sink);
  void write(std::string_view piece);
  void flush();

 private:
  std::function<void(std::string_view)> sink_;
  std::string pending_;
};

}  // namespace brisko::mask
