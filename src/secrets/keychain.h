// "keychain://service[#account]" references: secrets kept in the operating system's
// keyring (macOS `security`, Linux `secret-tool`), with the encrypted file
// ~/.brisko/keychain.enc as the fallback when the keyring is unavailable or lacks the item.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"
#include "secrets/resolver.h"
#include "secrets/store.h"

namespace brisko::secrets {

// The keyring does not hold the item ("keychain entry not found").
inline constexpr std::string_view kErrKeychainNotFound = "keychain-not-found";
// The keyring cannot be reached at all (for example no `secret-tool` on Linux).
inline constexpr std::string_view kErrKeyringUnavailable = "keyring-unavailable";

Error errKeychainNotFound();

// True for a missing item, an unreachable keyring, and any error whose text holds one of
// the keyring-unavailable markers ("dbus", "Cannot autolaunch", ...).
bool isKeyringUnavailable(const Error& e);

struct KeychainRef {
  std::string service;
  std::string account;
  bool hasAccount = false;  // a "#" was written (its account may be empty)
};

// Splits "service[#account]" at the first "#"; later "#" belong to the account.
KeychainRef parseKeychainRef(std::string_view text);

// A service and account an item may be stored under: a service is named, and neither
// holds a control character (a line end would split the lines of `keychain list`).
// Error: "invalid keychain name <quoted service[#account]>: ...".
Status CheckKeychainName(std::string_view service, std::string_view account);

// The fallback file's entry name: service, "#", account.
std::string fallbackKey(std::string_view service, std::string_view account);

// The login name of the current user from the user database, else $USER.
std::string currentLoginName();

// One operating-system keyring.
class KeyringBackend {
 public:
  virtual ~KeyringBackend() = default;
  // The stored value, errKeychainNotFound(), or another error.
  virtual Result<std::string> get(const ContextPtr& ctx, const std::string& service, const std::string& account) = 0;
  virtual Status set(const ContextPtr& ctx, const std::string& service, const std::string& account,
                     const std::string& value) = 0;
  // errKeychainNotFound() when there was nothing to remove.
  virtual Status remove(const ContextPtr& ctx, const std::string& service, const std::string& account) = 0;
};

// macOS: the `security` tool. A missing tool is an ordinary error.
std::unique_ptr<KeyringBackend> newSecurityBackend();
// Linux: `secret-tool` of libsecret. A missing or unstartable tool is an unavailable keyring.
std::unique_ptr<KeyringBackend> newSecretToolBackend();
// The backend of the platform this program was built for.
std::unique_ptr<KeyringBackend> defaultKeyringBackend();

class KeychainResolver : public Resolver {
 public:
  KeychainResolver(std::string defaultAccount, Store fallback, std::unique_ptr<KeyringBackend> backend);

  Status Close() override { return {}; }
  // Registers every value it returns with the output masker.
  Result<std::string> Resolve(const ContextPtr& ctx, std::string_view ref) override;

  // An empty account means the default account. A name CheckKeychainName refuses is
  // refused before anything is stored.
  Status Set(const std::string& service, const std::string& account, const std::string& value);
  Status Delete(const std::string& service, const std::string& account);
  // Entry names of the fallback file in byte order; keyring items are never listed.
  std::vector<std::string> List() const;
  // The same, but a fallback file that exists and cannot be opened is an error.
  Result<std::vector<std::string>> ListChecked() const;

  const std::string& defaultAccount() const { return defaultAccount_; }
  const Store& fallback() const { return fallback_; }

 private:
  // False when BRISKO_KEYCHAIN_BACKEND=os forces the keyring alone.
  static bool fallbackEnabled();
  // Prints the fallback warning once per resolver.
  void warnFallback();

  std::string defaultAccount_;
  Store fallback_;
  std::unique_ptr<KeyringBackend> backend_;
  std::mutex mu_;
  bool warned_ = false;
};

// An empty default account means the current user's login name.
Result<std::unique_ptr<KeychainResolver>> NewKeychainResolver(std::string defaultAccount);
Result<std::unique_ptr<KeychainResolver>> NewKeychainResolver(std::string defaultAccount,
                                                              std::unique_ptr<KeyringBackend> backend);

}  // namespace brisko::secrets
