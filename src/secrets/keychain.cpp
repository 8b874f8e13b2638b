#include "secrets/keychain.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <span>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/gotext.h"
#include "base/mask.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/strings.h"

namespace brisko::secrets {

namespace {

// Resolve strips this prefix before splitting service from account.
constexpr std::string_view kKeychainScheme = "keychain://";

// Texts by which keyring libraries and tools say that no keyring can be reached.
constexpr std::array<std::string_view, 7> kKeyringUnavailableMarkers = {
    "secret-service",
    "dbus",
    "Cannot autolaunch",
    "not provided by any .service files",
    "service does not exist",
    "keyring not available",
    "no usable keyring",
};

// Only '\n' is removed, so a stored value that itself ends in newlines loses them too, while
// "x\r\n" keeps its '\r'.
std::string trimTrailingNewlines(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// stdinData, when given, is fed to the tool's standard input. This keeps values off the command
// line where the caller chooses.
proc::Result runTool(const ContextPtr& ctx, std::vector<std::string> argv, std::optional<std::string> stdinData,
                     bool merge) {
  proc::Options o;
  o.argv = std::move(argv);
  o.stdinData = std::move(stdinData);
  o.mergeOutput = merge;
  o.ctx = ctx;
  return proc::run(o);
}

// The macOS keychain through `security`.
class SecurityBackend : public KeyringBackend {
  // `security -i` reads commands into a fixed line buffer; stay well inside it.
  static constexpr size_t kInteractiveLineMax = 4000;

 public:
  // -w makes security print only the password. "Not found" needs both a started process and that
  // text in its lowercased stderr. Anything else, including a security tool that cannot start, is
  // an ordinary error and not an unavailable keyring.
  Result<std::string> get(const ContextPtr& ctx, const std::string& service, const std::string& account) override {
    auto r = runTool(ctx, {"security", "find-generic-password", "-a", account, "-s", service, "-w"}, std::nullopt,
                     false);
    if (r.ok()) return trimTrailingNewlines(r.out);
    if (r.started && lower(r.err).find("could not be found") != std::string::npos) return fail(errKeychainNotFound());
    return fail("security find: " + r.describe());
  }

  // The value goes to `security` on its standard input, as an interactive-mode command
  // with the password in hex (-X), so it never shows in the process list. Only a value
  // too long for one command line of that mode, or an empty one, goes as an argument.
  Status set(const ContextPtr& ctx, const std::string& service, const std::string& account,
             const std::string& value) override {
    // The interactive command ends at the newline added below, so a line break or NUL here would
    // end it early and leave the rest to be read as further input.
    for (const std::string* s : {&service, &account}) {
      if (s->find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos) {
        return fail("security add: service and account must not contain line breaks");
      }
    }
    // Hex doubles the value's length: a 10-byte value becomes 20 characters. So only values of
    // somewhat under 2000 bytes, less the quoted names, fit within kInteractiveLineMax.
    std::string line = "add-generic-password -U -a " + quote(account) + " -s " + quote(service) + " -X " +
                       crypto::hex(std::span(reinterpret_cast<const unsigned char*>(value.data()), value.size())) +
                       "\n";
    proc::Result r;
    // An empty value has no hex word, and "-X" would lack its argument; it reveals
    // nothing as an argument either.
    if (!value.empty() && line.size() <= kInteractiveLineMax) {
      // The whole command goes in as standard input to security -i.
      r = runTool(ctx, {"security", "-i"}, std::move(line), false);
    } else {
      // -U updates an existing item instead of failing on a duplicate.
      r = runTool(ctx, {"security", "add-generic-password", "-a", account, "-s", service, "-w", value, "-U"},
                  std::nullopt, false);
    }
    // Trimmed stdout and stderr together, used only in the exit-failure message below.
    std::string output = std::string(trimSpace(r.out + r.err));
    if (!r.ok()) return fail(fmt::format("security add: {}: {}", r.describe(), output));
    // Interactive mode reports a failed command on standard error.
    if (!std::string(trimSpace(r.err)).empty()) return fail("security add: " + std::string(trimSpace(r.err)));
    return {};
  }

  // Output is merged here because the not-found text is looked for in r.out.
  Status remove(const ContextPtr& ctx, const std::string& service, const std::string& account) override {
    auto r = runTool(ctx, {"security", "delete-generic-password", "-a", account, "-s", service}, std::nullopt, true);
    if (r.ok()) return {};
    if (lower(r.out).find("could not be found") != std::string::npos) return fail(errKeychainNotFound());
    return fail(fmt::format("security delete: {}: {}", r.describe(), trimSpace(r.out)));
  }

 private:
  // A double-quoted word of `security -i`'s command line, whose reader knows only the
  // escapes \" and \\ (Go-style %q would write control characters as escapes it
  // does not read).
  static std::string quote(std::string_view s) {
    // For example, ab"c\d becomes "ab\"c\\d". Other bytes are copied as they are.
    std::string out = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
    return out;
  }
};

// The Secret Service keyring through libsecret's `secret-tool`.
class SecretToolBackend : public KeyringBackend {
 public:
  // secret-tool looks the item up by its service and account attributes and prints the secret on
  // stdout.
  Result<std::string> get(const ContextPtr& ctx, const std::string& service, const std::string& account) override {
    auto r = runTool(ctx, {"secret-tool", "lookup", "service", service, "account", account}, std::nullopt, false);
    if (r.ok()) return trimTrailingNewlines(r.out);
    return fail(failure("secret-tool lookup", r));
  }

  Status set(const ContextPtr& ctx, const std::string& service, const std::string& account,
             const std::string& value) override {
    // The value reaches secret-tool on standard input. The label shown by keyring viewers is
    // service#account.
    auto r = runTool(ctx,
                     {"secret-tool", "store", "--label=" + service + "#" + account, "service", service, "account",
                      account},
                     value, false);
    if (r.ok()) return {};
    return fail(failure("secret-tool store", r));
  }

  Status remove(const ContextPtr& ctx, const std::string& service, const std::string& account) override {
    auto r = runTool(ctx, {"secret-tool", "clear", "service", service, "account", account}, std::nullopt, false);
    if (r.ok()) return {};
    return fail(failure("secret-tool clear", r));
  }

 private:
  // A tool that never started maps to kErrKeyringUnavailable, so Resolve and Set fall back. Exit
  // code 1 with empty output is read as a missing item. Otherwise the message carries the output
  // when there is any.
  static Error failure(std::string_view op, const proc::Result& r) {
    // No secret-tool, or one that cannot start: there is no usable keyring here.
    if (!r.started) return Error(fmt::format("{}: {}", op, r.describe()), std::string(kErrKeyringUnavailable));
    std::string output = std::string(trimSpace(r.out + r.err));
    if (r.exitCode == 1 && output.empty()) return errKeychainNotFound();
    if (output.empty()) return Error(fmt::format("{}: {}", op, r.describe()));
    return Error(fmt::format("{}: {}: {}", op, r.describe(), output));
  }
};

}  // namespace

// Carries the kErrKeychainNotFound code, which isKeyringUnavailable and callers test with
// Error::is.
Error errKeychainNotFound() { return Error("keychain entry not found", std::string(kErrKeychainNotFound)); }

// Because a missing item counts here, every missing keyring item sends Resolve and Set to the
// fallback file. Marker matching is a case-sensitive substring test on the message.
bool isKeyringUnavailable(const Error& e) {
  if (e.is(kErrKeychainNotFound) || e.is(kErrKeyringUnavailable)) return true;
  for (auto marker : kKeyringUnavailableMarkers) {
    if (e.message().find(marker) != std::string::npos) return true;
  }
  return false;
}

// "api#ci#x" gives service "api", account "ci#x". "api#" gives an empty account with hasAccount
// set, and Resolve then uses that empty account, not the default.
KeychainRef parseKeychainRef(std::string_view text) {
  KeychainRef ref;
  size_t hash = text.find('#');
  if (hash == std::string_view::npos) {
    ref.service = std::string(text);
    return ref;
  }
  ref.service = std::string(text.substr(0, hash));
  ref.account = std::string(text.substr(hash + 1));
  ref.hasAccount = true;
  return ref;
}

// "deploy" and "ci" give "deploy#ci". No escaping is applied to either part.
std::string fallbackKey(std::string_view service, std::string_view account) {
  return std::string(service) + "#" + std::string(account);
}

// A 16 KiB buffer for the user record. Any lookup failure, or an empty name, falls back to $USER,
// which may itself be empty.
std::string currentLoginName() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name &&
      *found->pw_name) {
    return found->pw_name;
  }
  return settings::env("USER");
}

std::unique_ptr<KeyringBackend> newSecurityBackend() { return std::make_unique<SecurityBackend>(); }
std::unique_ptr<KeyringBackend> newSecretToolBackend() { return std::make_unique<SecretToolBackend>(); }

// Chosen at compile time: every non-Apple build gets secret-tool.
std::unique_ptr<KeyringBackend> defaultKeyringBackend() {
#ifdef __APPLE__
  return newSecurityBackend();
#else
  return newSecretToolBackend();
#endif
}

KeychainResolver::KeychainResolver(std::string defaultAccount, Store fallback,
                                   std::unique_ptr<KeyringBackend> backend)
    : defaultAccount_(std::move(defaultAccount)), fallback_(std::move(fallback)), backend_(std::move(backend)) {}

// Read on every call. Unset or any value other than exactly "os" keeps the fallback on.
bool KeychainResolver::fallbackEnabled() { return settings::env("BRISKO_KEYCHAIN_BACKEND") != "os"; }

// The mutex lets concurrent resolves share warned_ so only one prints. The text goes straight to
// stderr and is flushed at once.
void KeychainResolver::warnFallback() {
  std::lock_guard lk(mu_);
  if (warned_) return;
  warned_ = true;
  static constexpr std::string_view kWarning =
      "brisko: OS keyring unavailable — using encrypted fallback at ~/.brisko/keychain.enc "
      "(set BRISKO_KEYCHAIN_BACKEND=os to force OS)\n";
  std::fwrite(kWarning.data(), 1, kWarning.size(), stderr);
  std::fflush(stderr);
}

Result<std::string> KeychainResolver::Resolve(const ContextPtr& ctx, std::string_view ref) {
  if (!ref.starts_with(kKeychainScheme)) return fail("keychain: not a keychain:// ref: " + std::string(ref));
  KeychainRef r = parseKeychainRef(ref.substr(kKeychainScheme.size()));
  const std::string account = r.hasAccount ? r.account : defaultAccount_;

  auto value = backend_->get(ctx, r.service, account);
  if (value) {
    mask::add(*value);
    return value;
  }
  // Only unavailable or not-found errors reach the file; other keyring errors are returned wrapped
  // below.
  if (isKeyringUnavailable(value.error()) && fallbackEnabled()) {
    warnFallback();
    // A fallback file that cannot be opened is not an absent secret: say so, as writes do.
    auto stored = fallback_.lookup(fallbackKey(r.service, account));
    // lookup yields an error for an unreadable file and an empty optional for an absent key; the
    // two are reported differently.
    if (!stored) return fail(Error::wrap(fmt::format("keychain: {}#{}", r.service, account), stored.error()));
    if (!*stored) return fail(fmt::format("keychain: {}#{} not found", r.service, account));
    // The fallback value is masked just like a keyring value.
    mask::add(**stored);
    return std::move(**stored);
  }
  return fail(Error::wrap(fmt::format("keychain: {}#{}", r.service, account), value.error()));
}

// Control means below 0x20 or DEL (0x7f). The service must be non-empty; an empty account is
// allowed and left out of the quoted name in the error.
Status CheckKeychainName(std::string_view service, std::string_view account) {
  auto control = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
  const bool bad = service.empty() || std::any_of(service.begin(), service.end(), control) ||
                   std::any_of(account.begin(), account.end(), control);
  if (!bad) return ok();
  std::string name(service);
  if (!account.empty()) name += "#" + std::string(account);
  return fail(fmt::format("invalid keychain name {}: name a service, without control characters", gotext::quote(name)));
}

// The name is checked before the empty account is replaced by the default, so the default account
// itself is not checked. The backend call gets no context.
Status KeychainResolver::Set(const std::string& service, const std::string& account, const std::string& value) {
  if (auto st = CheckKeychainName(service, account); !st) return st;
  const std::string acct = account.empty() ? defaultAccount_ : account;
  auto st = backend_->set(nullptr, service, acct, value);
  if (st) return st;
  if (isKeyringUnavailable(st.error()) && fallbackEnabled()) {
    warnFallback();
    return fallback_.Set(fallbackKey(service, acct), value);
  }
  return fail(Error::wrap(fmt::format("keychain set {}#{}", service, acct), st.error()));
}

// No name check here. An empty account means the default, as in Set.
Status KeychainResolver::Delete(const std::string& service, const std::string& account) {
  const std::string acct = account.empty() ? defaultAccount_ : account;
  const std::string key = fallbackKey(service, acct);
  auto st = backend_->remove(nullptr, service, acct);
  if (st) {
    // An older copy in the fallback file would otherwise be read back after removal.
    if (fallbackEnabled() && fallback_.Get(key)) {
      if (auto del = fallback_.Delete(key); !del) {
        return fail(Error::wrap(fmt::format("keychain delete {}#{}", service, acct), del.error()));
      }
    }
    return st;
  }
  // Besides unavailable errors, any message containing "not found" leads here, so an item kept
  // only in the fallback file can still be deleted.
  if ((isKeyringUnavailable(st.error()) || st.error().message().find("not found") != std::string::npos) &&
      fallbackEnabled()) {
    warnFallback();
    // A fallback entry that exists but cannot be removed must not be reported as
    // removed; an unreadable or absent entry has nothing to remove.
    bool held = fallback_.Get(key).has_value();
    // A failed delete is an error only when Get saw the entry first. Deleting an absent entry
    // returns success.
    if (auto del = fallback_.Delete(key); !del && held) {
      return fail(Error::wrap(fmt::format("keychain delete {}#{}", service, acct), del.error()));
    }
    return {};
  }
  return fail(Error::wrap(fmt::format("keychain delete {}#{}", service, acct), st.error()));
}

// Only the fallback file is listed; keyring items never appear.
std::vector<std::string> KeychainResolver::List() const { return fallback_.List(); }

// load surfaces a file that cannot be opened as an error, where List does not. Names come in the
// order load's entries iterate.
Result<std::vector<std::string>> KeychainResolver::ListChecked() const {
  auto entries = fallback_.load();
  if (!entries) return fail(entries.error());
  std::vector<std::string> names;
  for (const auto& [k, v] : *entries) names.push_back(k);
  return names;
}

Result<std::unique_ptr<KeychainResolver>> NewKeychainResolver(std::string defaultAccount) {
  return NewKeychainResolver(std::move(defaultAccount), defaultKeyringBackend());
}

// An empty account is filled in with the login name before the home folder and fallback store are
// opened. A failure of either is wrapped and returned, and no resolver is built.
Result<std::unique_ptr<KeychainResolver>> NewKeychainResolver(std::string defaultAccount,
                                                              std::unique_ptr<KeyringBackend> backend) {
  if (defaultAccount.empty()) defaultAccount = currentLoginName();
  auto home = fs::homeDir();
  if (!home) return fail(Error::wrap("keychain: home dir", home.error()));
  auto store = newUserStore(*home);
  if (!store) return fail(Error::wrap("keychain fallback init", store.error()));
  return std::make_unique<KeychainResolver>(std::move(defaultAccount), std::move(*store), std::move(backend));
}

}  // namespace brisko::secrets
