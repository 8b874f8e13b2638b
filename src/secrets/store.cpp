/*
 * Keeps named text secrets in one file sealed with AES-256-GCM, under a key hashed from a folder
 * path, the host name and a salt. Reads go through load, then decrypt, then decodeEntries. Any
 * failure other than a plainly missing file becomes a kErrStoreUnreadable error, which the lenient
 * readers loadAll and Get turn into an empty store. Every write goes through update, which takes a
 * lock file, loads, applies the change and saves the whole map under a fresh nonce, so a change
 * needs a readable file first.
 */
#include "secrets/store.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/file_lock.h"
#include "base/fs.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/strings.h"

namespace brisko::secrets {

namespace {

// Sealed layout is nonce, then ciphertext as long as the plaintext, then tag: a 5-byte plaintext
// seals to 12 + 5 + 16 = 33 bytes.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// How long a writer waits for another writer of the same store.
std::chrono::milliseconds lockTimeout() {
  return settings::durationSetting("BRISKO_SECRETS_LOCK_TIMEOUT", std::chrono::seconds(10));
}

std::string opensslError() {
  // Takes the earliest queued OpenSSL error and then empties the queue, so a later failure is not
  // reported with a stale cause.
  unsigned long e = ERR_get_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Initialises in two steps because the nonce length must be set on the bare GCM cipher before key
// and nonce are given; the encrypt and decrypt init functions share a signature, so one pointer
// serves both.
Result<CipherCtx> newGcm(const Key& key, const unsigned char* nonce, bool encrypting) {
  CipherCtx c(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!c) return fail("aes cipher: " + opensslError());
  auto init = encrypting ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  if (init(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) return fail("aes cipher: " + opensslError());
  if (EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1) {
    return fail("gcm: " + opensslError());
  }
  if (init(c.get(), nullptr, nullptr, key.data(), nonce) != 1) return fail("gcm: " + opensslError());
  return c;
}

// The error code lets callers tell a file that exists but will not open from a missing one.
Error unreadable(const std::string& path, std::string_view cause) {
  return Error(fmt::format("secret store {} could not be opened: {} (damaged, or written under another host "
                           "name or folder path); move it aside to start a new store",
                           path, cause),
               std::string(kErrStoreUnreadable));
}

// False only when path certainly names nothing: it is missing, or a folder on its way
// is not a folder (a file named ".brisko", say). Such a store is empty, not damaged.
bool fileMayExist(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  // Any other failure, such as EACCES, leaves the file possibly present, so load reports it
  // unreadable instead of empty.
  return errno != ENOENT && errno != ENOTDIR;
}

// The plaintext as entries; "null" is an empty store like "{}".
Result<Entries> decodeEntries(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return fail(doc.error());
  Entries out;
  if (doc->is_null()) return out;
  if (!doc->is_object()) return fail("not a JSON object");
  for (const auto& [name, value] : doc->items()) {
    if (value.is_null()) {
      out[name] = "";
    } else if (value.is_string()) {
      out[name] = value.get<std::string>();
    } else {
      return fail("value of " + name + " is not a text");
    }
  }
  return out;
}

}  // namespace

std::string kdfSalt() {
  std::string s = settings::env("BRISKO_SECRETS_KDF_SALT");
  return s.empty() ? std::string(kDefaultKdfSalt) : s;
}

std::string hostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The zeroed buffer and the size one byte short keep the name NUL-terminated even if it is cut
  // short; on failure the key uses an empty host.
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

Key deriveKey(std::string_view dir, std::string_view host, std::string_view salt) {
  std::string material;
  // For dir "/p", host "h" and salt "s" the hashed text is "/p|hs"; the extra byte is the
  // separator.
  material.reserve(dir.size() + host.size() + salt.size() + 1);
  material += dir;
  material += '|';
  material += host;
  material += salt;
  return crypto::sha256(material);
}

Key deriveKey(std::string_view dir) { return deriveKey(dir, hostName(), kdfSalt()); }

Result<std::string> encrypt(std::string_view plaintext, const Key& key) {
  // OpenSSL takes lengths as int, so larger texts are refused before any cast.
  if (plaintext.size() > static_cast<size_t>(INT_MAX)) return fail("gcm: message too large");
  std::string out(kNonceSize + plaintext.size() + kTagSize, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  if (RAND_bytes(bytes, static_cast<int>(kNonceSize)) != 1) return fail("nonce: " + opensslError());
  auto c = newGcm(key, bytes, true);
  if (!c) return fail(c.error());
  int n = 0;
  // An empty plaintext skips the update; the final call still runs and the tag is still produced.
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(c->get(), bytes + kNonceSize, &n, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1) {
    return fail("gcm: " + opensslError());
  }
  int fin = 0;
  if (EVP_EncryptFinal_ex(c->get(), bytes + kNonceSize + n, &fin) != 1) return fail("gcm: " + opensslError());
  // GCM gives as many ciphertext bytes as plaintext bytes, so the tag's place right after them is
  // known without n or fin.
  if (EVP_CIPHER_CTX_ctrl(c->get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          bytes + kNonceSize + plaintext.size()) != 1) {
    return fail("gcm: " + opensslError());
  }
  return out;
}

Result<std::string> decrypt(std::string_view sealed, const Key& key) {
  if (sealed.size() < kNonceSize) return fail("ciphertext too short");
  // A sealed text always carries its tag; anything shorter cannot authenticate.
  if (sealed.size() < kNonceSize + kTagSize) return fail("cipher: message authentication failed");
  const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
  // For a 33-byte sealed text, textLen is 33 - 12 - 16 = 5.
  const size_t textLen = sealed.size() - kNonceSize - kTagSize;
  if (textLen > static_cast<size_t>(INT_MAX)) return fail("gcm: message too large");
  auto c = newGcm(key, bytes, false);
  if (!c) return fail(c.error());
  std::string out(textLen, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int n = 0;
  if (textLen > 0 && EVP_DecryptUpdate(c->get(), dst, &n, bytes + kNonceSize, static_cast<int>(textLen)) != 1) {
    return fail("gcm: " + opensslError());
  }
  std::array<unsigned char, kTagSize> tag{};
  std::copy(bytes + kNonceSize + textLen, bytes + sealed.size(), tag.begin());
  if (EVP_CIPHER_CTX_ctrl(c->get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1) {
    return fail("gcm: " + opensslError());
  }
  int fin = 0;
  // Output is written before the tag check but returned only when it passes; a wrong key and
  // altered bytes both end here with the same message.
  if (EVP_DecryptFinal_ex(c->get(), dst + n, &fin) != 1) {
    ERR_clear_error();
    return fail("cipher: message authentication failed");
  }
  return out;
}

Result<Entries> Store::load() const {
  auto data = fs::readFile(path_);
  if (!data) {
    // Only a missing file, or a path that certainly cannot exist, counts as an empty store.
    if (data.error().is(kErrNotExist) || !fileMayExist(path_)) return Entries{};
    return fail(unreadable(path_, data.error().message()));
  }
  auto plain = decrypt(*data, key_);
  // A key from another host name, folder path or salt fails here as an authentication error.
  if (!plain) return fail(unreadable(path_, plain.error().message()));
  auto entries = decodeEntries(*plain);
  if (!entries) return fail(unreadable(path_, entries.error().message()));
  return entries;
}

Entries Store::loadAll() const { return load().value_or(Entries{}); }

Status Store::saveAll(const Entries& entries) const {
  nlohmann::json doc = nlohmann::json::object();
  // std::map iterates in byte order of names, so the JSON members come out sorted.
  for (const auto& [k, v] : entries) doc[k] = v;
  auto sealed = encrypt(json::dump(doc), key_);
  if (!sealed) return fail(Error::wrap("encrypt", sealed.error()));
  // Each save carries a new nonce, so the file's bytes change even when the entries do not.
  return fs::writeFileAtomic(path_, *sealed, 0600);
}

// Read, change and write under the store's lock, so concurrent writers never lose each
// other's changes, and never over a file that could not be opened.
template <class Change>
Status Store::update(Change&& change) {
  auto lock = fs::FileLock::acquire(path_ + ".lock", lockTimeout());
  if (!lock) return fail(lock.error());
  auto entries = load();
  // Failing before the change and save keeps an unreadable file from being replaced by a store
  // holding only the new entry.
  if (!entries) return fail(entries.error());
  change(*entries);
  if (auto st = saveAll(*entries); !st) return st;
  // A writer killed mid-save leaves its temporary copy of the secrets behind; with the
  // lock held no other save is under way, so every such copy is stale.
  fs::removeAtomicWriteLeftovers(path_);
  return {};
}

Status Store::Set(const std::string& name, const std::string& value) {
  // The file holds JSON texts, which cannot carry other bytes: they would come back
  // replaced by U+FFFD, a silently different secret.
  bool replaced = false;
  (void)toValidUTF8(name, &replaced);
  // Only the replaced flag is used; the repaired text is thrown away.
  if (replaced) return fail("secret name is not valid UTF-8 text");
  (void)toValidUTF8(value, &replaced);
  if (replaced) {
    return fail(fmt::format("secret {}: value is not valid UTF-8 text; store binary data encoded (for example in "
                            "base64)",
                            name));
  }
  return update([&](Entries& e) { e[name] = value; });
}

Status Store::Delete(const std::string& name) {
  // Deleting an absent name still takes the lock and rewrites the file.
  return update([&](Entries& e) { e.erase(name); });
}

std::vector<std::string> Store::List() const {
  std::vector<std::string> names;
  for (const auto& [k, v] : loadAll()) names.push_back(k);
  return names;
}

Result<std::optional<std::string>> Store::lookup(std::string_view name) const {
  auto entries = load();
  if (!entries) return fail(entries.error());
  auto it = entries->find(std::string(name));
  if (it == entries->end()) return std::optional<std::string>{};
  // The entries are a local map, so the value can be moved out.
  return std::optional<std::string>(std::move(it->second));
}

std::optional<std::string> Store::Get(std::string_view name) const { return lookup(name).value_or(std::nullopt); }

Result<std::string> Store::Resolve(const ContextPtr&, std::string_view name) const {
  auto v = lookup(name);
  if (!v) return fail(v.error());
  // An unreadable file fails above with its own error, so this message means the store opened but
  // lacks the name.
  if (!*v) return fail("secret not found: " + std::string(name));
  return std::move(**v);
}

Status CheckSecretName(std::string_view name) {
  if (isShellName(name)) return ok();
  return fail(fmt::format(
      "invalid secret name {}: use an environment variable name (letters, digits and _, not starting with a digit)",
      gotext::quote(name)));
}

Store New(const std::string& dir) {
  // The key comes from dir, not from the .brisko folder, so reopening the store needs the same dir
  // string.
  const std::string folder = fs::joinPath(dir, ".brisko");
  (void)fs::mkdirPrivate(folder);
  return Store(fs::joinPath(folder, "secrets.enc"), deriveKey(dir));
}

Result<Store> newUserStore(const std::string& home) {
  const std::string folder = fs::joinPath(home, ".brisko");
  if (auto st = fs::mkdirPrivate(folder); !st) return fail(st.error());
  return Store(fs::joinPath(folder, "keychain.enc"), deriveKey(home));
}

}  // namespace brisko::secrets
