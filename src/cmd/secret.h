// The secret command's sub-command handlers and helpers (cmdSecret is in commands.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/context_fwd.h"
#include "base/error.h"
#include "base/flags.h"

namespace brisko {

// "secrets keychain ...": the words after "keychain".
Status cmdSecretsKeychain(const ContextPtr& ctx, const Args& args);
// "secrets vault ...": the words after "vault".
Status cmdSecretsVault(const ContextPtr& ctx, const Args& args);

// Largest value "keychain rotate --from-stdin" accepts.
inline constexpr size_t kRotateStdinMax = 4096;

// A secret from standard input (fd), read to its end: at most max bytes, one final line
// end dropped ("" when nothing else came). Errors "<what>: no input" (the read failed)
// and "<what>: input longer than <max> bytes".
Result<std::string> readStdinValue(int fd, size_t max, std::string_view what);

// The new value of "keychain rotate": the second word, standard input (fd) for
// "--from-stdin", else BRISKO_NEW_SECRET. A line end that ends standard input is dropped.
Result<std::string> readRotateValue(const Args& args, int stdinFd = 0);

// "********" for up to 8 bytes, else the first 8 bytes and "…".
std::string rotatePrefix(const std::string& old);

}  // namespace brisko
