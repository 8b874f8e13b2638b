// The secret command's sub-command handlers and helpers (cmdSecret is in commands.h).
#pragma once

#include <string>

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

// The new value of "keychain rotate": the second word, standard input (fd) for
// "--from-stdin", else BRISKO_NEW_SECRET. A line end that ends standard input is dropped.
Result<std::string> readRotateValue(const Args& args, int stdinFd = 0);

// "********" for up to 8 bytes, else the first 8 bytes and "…".
std::string rotatePrefix(const std::string& old);

}  // namespace brisko
