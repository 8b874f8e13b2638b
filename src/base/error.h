// Error values: every fallible operation returns std::expected<T, brisko::Error>.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace brisko {

// An error is a message with an optional wrapped cause and an optional code.
// The code names a well-known error ("not-exist", "act-not-found", ...) and survives
// wrapping, so callers can test for it with is() after context prefixes were added.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, std::string code = {});

  // "<prefix>: <cause message>", keeping the cause reachable for is().
  static Error wrap(std::string_view prefix, const Error& cause);

  // An error the entry point turns into exit status 1 without printing it: the handler
  // already printed what the user needs to see.
  static Error silent();

  const std::string& message() const { return message_; }
  const std::string& code() const { return code_; }
  const Error* cause() const { return cause_.get(); }
  bool isSilent() const { return silent_; }

  // True when this error or any error it wraps carries the code.
  bool is(std::string_view code) const;

 private:
  std::string message_;
  std::string code_;
  std::shared_ptr<const Error> cause_;
  bool silent_ = false;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message, std::string code = {}) {
  return std::unexpected(Error(std::move(message), std::move(code)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }
inline Status ok() { return {}; }

// Well-known codes.
inline constexpr std::string_view kErrNotExist = "not-exist";      // a file that is not there
inline constexpr std::string_view kErrCanceled = "canceled";       // context cancelled
inline constexpr std::string_view kErrDeadline = "deadline";       // context deadline exceeded

// An error describing errno for an operation on a path, in the form
// "open /x/brisko.yml: no such file or directory"; ENOENT carries kErrNotExist.
Error errnoError(std::string_view op, std::string_view path, int err);

}  // namespace brisko
