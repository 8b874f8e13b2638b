// The encrypted secret store: one file of named secrets, sealed with AES-256-GCM under
// a key bound to a folder path and to this machine's host name. Project stores live in
// "<dir>/.brisko/secrets.enc"; the keychain fallback uses the same format in
// "~/.brisko/keychain.enc", keyed from the home folder.
//
// File: 12-byte nonce (fresh on every save), then the sealed plaintext with its 16-byte
// tag. The plaintext is a compact JSON object of text members in byte order of names.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"

namespace brisko::secrets {

using Key = std::array<unsigned char, 32>;
using Entries = std::map<std::string, std::string>;

// Code of the error a store file that exists but cannot be opened gives.
inline constexpr std::string_view kErrStoreUnreadable = "secret-store-unreadable";

// The key-derivation constant. Changing it makes every existing store unreadable, so
// it is a setting (BRISKO_SECRETS_KDF_SALT) whose default never changes.
inline constexpr std::string_view kDefaultKdfSalt = "brsk-v1";
std::string kdfSalt();

// SHA-256 of dir, "|", host and the constant. dir is used exactly as given.
Key deriveKey(std::string_view dir, std::string_view host, std::string_view salt);
// The same with this machine's host name ("" when it cannot be read) and kdfSalt().
Key deriveKey(std::string_view dir);
std::string hostName();

// Nonce followed by the sealed text; decrypt reverses it.
Result<std::string> encrypt(std::string_view plaintext, const Key& key);
Result<std::string> decrypt(std::string_view sealed, const Key& key);

class Store {
 public:
  Store(std::string path, const Key& key) : path_(std::move(path)), key_(key) {}

  const std::string& path() const { return path_; }

  // Set and Delete rewrite the whole file atomically under an advisory lock. A file that
  // exists but cannot be opened is never replaced: they fail with kErrStoreUnreadable.
  // A name or value that is not valid UTF-8 is refused (JSON texts cannot hold it).
  Status Set(const std::string& name, const std::string& value);
  Status Delete(const std::string& name);

  // Names in byte order; a missing or unreadable store gives none.
  std::vector<std::string> List() const;
  // The value under name, or "secret not found: <name>". A file that exists but cannot be
  // opened is kErrStoreUnreadable, never a missing secret. ctx is not used.
  Result<std::string> Resolve(const ContextPtr& ctx, std::string_view name) const;
  // The value under name, or nothing when the store lacks it; an unreadable file fails
  // with kErrStoreUnreadable.
  Result<std::optional<std::string>> lookup(std::string_view name) const;
  // The same for readers that take an unreadable file as an empty store.
  std::optional<std::string> Get(std::string_view name) const;
  Status Close() { return {}; }

  // Entries for readers: a missing or unreadable file is an empty store.
  Entries loadAll() const;
  // Entries, where only a missing file is an empty store; any other failure (unreadable,
  // wrong key, damaged, too short, not a JSON object of texts) is kErrStoreUnreadable.
  Result<Entries> load() const;

 private:
  Status saveAll(const Entries& entries) const;
  template <class Change>
  Status update(Change&& change);

  std::string path_;
  Key key_;
};

// A name a new secret of the project store may have: an environment variable name
// ([A-Za-z_][A-Za-z0-9_]*), as runs hand secrets to checks under their names. Names
// stored before stay readable; only setting one is refused. Error:
// "invalid secret name <quoted name>: ...".
Status CheckSecretName(std::string_view name);

// The store of a project folder: "<dir>/.brisko/secrets.enc", keyed from dir exactly as
// given. Creates "<dir>/.brisko" (0700) and ignores a failure; the first save reports it.
Store New(const std::string& dir);

// The keychain fallback store "<home>/.brisko/keychain.enc"; fails when "<home>/.brisko"
// cannot be created.
Result<Store> newUserStore(const std::string& home);

}  // namespace brisko::secrets
