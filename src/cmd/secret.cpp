// The secret command: the encrypted project store, keychain references and Vault checks.
#include "cmd/secret.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "base/context.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/strings.h"
#include "base/term.h"
#include "cli/cli.h"
#include "cmd/commands.h"
#include "secrets/keychain.h"
#include "secrets/store.h"
#include "secrets/vault.h"

namespace brisko {

namespace {

// The scheme is stripped from arguments by splitServiceAccount, and added back by keychainGet and
// keychainRotate to build the full references that Resolve takes.
constexpr std::string_view kKeychainScheme = "keychain://";

void printSecretHelp() {
  printSubUsage("secret", "brisko secret <set|get|list|delete> [key] [value]",
                "Manage encrypted project secrets (AES-256-GCM, machine-bound keys).", {},
                {"brisko secret set GITHUB_TOKEN ghp_xxxxxxxxxxxx", "brisko secret get GITHUB_TOKEN",
                 "brisko secret list", "brisko secret delete GITHUB_TOKEN",
                 "brisko secret set GITHUB_TOKEN - < token.txt   (the value from standard input: not in history or ps)"});
}

void printKeychainHelp() {
  printSubUsage("secrets keychain", "brisko secrets keychain <set|get|list|rm> [args]",
                "Store secrets in the OS-native keystore (macOS Keychain, Windows Credential Manager, Linux Secret "
                "Service) with an encrypted-file fallback for headless Linux CI.",
                {},
                {"brisko secrets keychain set npm-publish-token npm_xxxxxxxxxxxxxxxx",
                 "brisko secrets keychain set deploy-bot#prod  hunt3r",
                 "brisko secrets keychain get npm-publish-token", "brisko secrets keychain list",
                 "brisko secrets keychain rm npm-publish-token",
                 "brisko secrets keychain rotate npm-publish-token npm_yyyyyyyyyyyyyyyy",
                 "echo $NEW | brisko secrets keychain rotate npm-publish-token --from-stdin"});
}

void printVaultHelp() {
  printSubUsage("secrets vault", "brisko secrets vault check", "Verify AppRole credentials and print Vault token policies.",
                {},
                {"VAULT_ADDR=https://vault.example.com:8200 VAULT_ROLE_ID=<id> VAULT_SECRET_ID=<sid> brisko secrets "
                 "vault check"});
}

// The encrypted store of the project in the working folder.
Result<secrets::Store> projectStore() {
  // The store belongs to the current working directory; if that cannot be read, its error is
  // passed on unchanged and no store is opened.
  auto cwd = fs::currentDir();
  if (!cwd) return fail(cwd.error());
  return secrets::New(*cwd);
}

// The keychain references and their encrypted-file fallback.
Result<std::unique_ptr<secrets::KeychainResolver>> keychain() {
  // Each keychain subcommand opens its own resolver through here; a failure is wrapped with "init
  // keychain resolver" so its cause keeps its context.
  auto resolver = secrets::NewKeychainResolver("");
  if (!resolver) return fail(Error::wrap("init keychain resolver", resolver.error()));
  return std::move(*resolver);
}

// Largest value "secret set NAME -" takes from standard input: a key file or a
// configuration, never a silently shortened one.
constexpr size_t kSetStdinMax = 1 << 20;

// The value of "secret set": the word after the name; standard input for "-", or when
// that word is missing and standard input is not a terminal (a missing word with nothing
// on standard input is the usage error).
Result<std::string> setValue(const Args& rest) {
  constexpr std::string_view usage = "usage: brisko secret set <key> <value>";
  // Examples: "set TOKEN abc" gives "abc"; "set TOKEN -" reads standard input; "set TOKEN" reads
  // standard input only when it is piped or redirected.
  if (rest.size() >= 2 && rest[1] != "-") return rest[1];
  // With a terminal on standard input and no value word, this fails at once with the usage text
  // instead of waiting for typed input.
  if (rest.size() < 2 && term::stdinIsTerminal()) return fail(std::string(usage));
  auto value = readStdinValue(0, kSetStdinMax, "standard input");
  // Empty input means two things: with no value word it is the usage error, and after an explicit
  // "-" it is "standard input: no input". Read errors pass through as they are.
  if (value && value->empty()) return fail(rest.size() < 2 ? std::string(usage) : "standard input: no input");
  return value;
}

Status secretSet(const ContextPtr&, const Args& rest) {
  // The store is opened before the arguments are checked, so a store error is reported ahead of a
  // usage error.
  auto store = projectStore();
  if (!store) return fail(store.error());
  if (rest.empty()) return fail("usage: brisko secret set <key> <value>");
  // The name is checked before setValue runs, so a bad name fails without reading standard input.
  if (auto st = secrets::CheckSecretName(rest[0]); !st) return st;
  auto value = setValue(rest);
  if (!value) return fail(value.error());
  if (auto st = store->Set(rest[0], *value); !st) return st;
  cli::Success("Set secret: " + rest[0]);
  return {};
}

Status secretGet(const ContextPtr&, const Args& rest) {
  auto store = projectStore();
  if (!store) return fail(store.error());
  if (rest.empty()) return fail("usage: brisko secret get <key>");
  // The value is printed exactly as stored, followed by a newline and not escaped, so it can be
  // piped or captured as it is.
  auto value = store->Resolve(nullptr, rest[0]);
  if (!value) return fail(value.error());
  cli::Print(*value + "\n");
  return {};
}

Status secretList(const ContextPtr&, const Args&) {
  auto store = projectStore();
  if (!store) return fail(store.error());
  // A store that exists but cannot be opened is not an empty one: say so.
  auto entries = store->load();
  // A load error is returned as it is, so a store that cannot be opened is never reported as "No
  // secrets stored".
  if (!entries) return fail(entries.error());
  if (entries->empty()) {
    cli::Info("No secrets stored");
    return {};
  }
  std::string out;
  // Names set before they were checked may hold a line end: one name, one line.
  for (const auto& [name, value] : *entries) out += "  " + std::string(cli::Dot) + " " + escapeControls(name) + "\n";
  cli::Print(out);
  return {};
}

Status secretDelete(const ContextPtr&, const Args& rest) {
  auto store = projectStore();
  if (!store) return fail(store.error());
  if (rest.empty()) return fail("usage: brisko secret delete <key>");
  // Delete takes the raw argument without CheckSecretName, which is why the name is escaped before
  // it is echoed below.
  if (auto st = store->Delete(rest[0]); !st) return st;
  cli::Success("Deleted: " + escapeControls(rest[0]));
  return {};
}

// "service[#account]", with or without the scheme; an empty account is the default one.
secrets::KeychainRef splitServiceAccount(std::string_view arg) {
  if (arg.starts_with(kKeychainScheme)) arg.remove_prefix(kKeychainScheme.size());
  return secrets::parseKeychainRef(arg);
}

// The service, and the account only when one was named.
std::string label(const secrets::KeychainRef& ref) {
  // For example, service "deploy-bot" with account "prod" gives "deploy-bot#prod"; with an empty
  // account it gives just "deploy-bot".
  return ref.account.empty() ? ref.service : ref.service + "#" + ref.account;
}

Status keychainSet(const ContextPtr&, const Args& rest) {
  auto r = keychain();
  if (!r) return fail(r.error());
  if (rest.size() < 2) return fail("usage: brisko secrets keychain set <service[#account]> <value>");
  auto ref = splitServiceAccount(rest[0]);
  // The value comes only from the second word; unlike "secret set", there is no standard-input
  // form here.
  if (auto st = (*r)->Set(ref.service, ref.account, rest[1]); !st) return st;
  cli::Success(fmt::format("Stored {} in keychain", label(ref)));
  return {};
}

Status keychainGet(const ContextPtr& ctx, const Args& rest) {
  auto r = keychain();
  if (!r) return fail(r.error());
  if (rest.empty()) return fail("usage: brisko secrets keychain get <service[#account]>");
  std::string ref = rest[0];
  if (!ref.starts_with(kKeychainScheme)) ref = std::string(kKeychainScheme) + ref;
  auto value = (*r)->Resolve(ctx, ref);
  if (!value) return fail(value.error());
  cli::Print(*value + "\n");
  return {};
}

Status keychainList(const ContextPtr&, const Args&) {
  auto r = keychain();
  if (!r) return fail(r.error());
  auto names = (*r)->ListChecked();
  if (!names) return fail(names.error());
  // An empty list only covers fallback-file entries, because OS keystore contents are not listed;
  // the message says so.
  if (names->empty()) {
    cli::Info(
        "No fallback-file entries. OS keystore contents are not listed (use Keychain Access.app / Credential "
        "Manager / seahorse).");
    return {};
  }
  std::string out;
  for (const auto& n : *names) out += escapeControls(n) + "\n";
  cli::Print(out);
  return {};
}

Status keychainRm(const ContextPtr&, const Args& rest) {
  auto r = keychain();
  if (!r) return fail(r.error());
  if (rest.empty()) return fail("usage: brisko secrets keychain rm <service[#account]>");
  auto ref = splitServiceAccount(rest[0]);
  if (auto st = (*r)->Delete(ref.service, ref.account); !st) return st;
  cli::Success(fmt::format("Removed {} from keychain", label(ref)));
  return {};
}

Status keychainRotate(const ContextPtr& ctx, const Args& rest) {
  auto keys = keychain();
  if (!keys) return fail(keys.error());
  secrets::KeychainResolver& r = **keys;
  if (rest.empty()) {
    return fail("usage: brisko secrets keychain rotate <service[#account]> [<new-value>|--from-stdin]");
  }
  // The new value is read before anything is looked up or written, so bad or missing input leaves
  // the keychain untouched.
  auto value = readRotateValue(rest);
  if (!value) return fail(value.error());
  auto ref = splitServiceAccount(rest[0]);

  // The reference is rebuilt from the parsed parts, so it always carries the scheme, and
  // "#account" only when an account was named.
  std::string oldRef = std::string(kKeychainScheme) + ref.service;
  if (!ref.account.empty()) oldRef += "#" + ref.account;
  // A failed lookup is not an error here; it only selects the "no prior value" message below.
  auto old = r.Resolve(ctx, oldRef);

  // The old value was resolved before this write, so it can still be shown. Only its masked prefix
  // from rotatePrefix is printed, never the whole value.
  if (auto st = r.Set(ref.service, ref.account, *value); !st) return st;
  if (old) {
    cli::Success("Rotated " + label(ref) + " old_prefix=" + rotatePrefix(*old) + " — revoke at your provider");
  } else {
    cli::Success("Rotated " + label(ref) + " (no prior value)");
  }
  return {};
}

Status vaultCheck(const ContextPtr&, const Args&) {
  // The order matters: values[0] is the address, values[1] the role id and values[2] the secret
  // id, matching NewVaultClient's arguments. The first unset variable stops the check.
  std::string values[3];
  const char* names[3] = {"VAULT_ADDR", "VAULT_ROLE_ID", "VAULT_SECRET_ID"};
  for (int i = 0; i < 3; ++i) {
    values[i] = settings::env(names[i]);
    if (values[i].empty()) return fail(fmt::format("{} not set — export it before running vault check", names[i]));
  }
  cli::Info("Vault check → " + values[0]);

  // The login and the policy fetch below both use the background context, not the command's.
  auto client = secrets::NewVaultClient(Context::background(), values[0], values[1], values[2]);
  if (!client) {
    cli::Error("AppRole login failed: " + client.error().message());
    // The failure has already been printed, so the returned error is silent and the message is not
    // repeated.
    return fail(Error::silent());
  }
  cli::Success("AppRole login OK");
  auto policies = (*client)->Policies(Context::background());
  if (!policies) {
    // Failing to fetch policies is only a warning, so the check still succeeds. An empty policy
    // list prints nothing.
    cli::Warn("Could not fetch policies: " + policies.error().message());
  } else if (!policies->empty()) {
    cli::Print("  policies: " + join(*policies, ", ") + "\n");
  }
  (void)(*client)->Close();
  return {};
}

}  // namespace

std::string rotatePrefix(const std::string& old) {
  // Examples: "abc" or any value of up to 8 bytes gives "********", so a short secret is never
  // shown whole; "npm_abcdefgh1234" gives "npm_abcd…".
  if (old.size() <= 8) return "********";
  return old.substr(0, 8) + "…";
}

Result<std::string> readStdinValue(int fd, size_t max, std::string_view what) {
  // Read to the end (a pipe may deliver the value in pieces), but never store a silently
  // shortened secret.
  std::string data;
  char buf[4096];
  for (;;) {
    // Each read takes up to 4096 bytes; the loop runs until read returns 0 at end of input.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // An interrupted read is retried. Any other read error becomes "<what>: no input".
      if (errno == EINTR) continue;
      return fail(fmt::format("{}: no input", what));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    // The limit is checked after every piece and before the line end is dropped. With max 4096,
    // 4096 bytes pass but 4097 fail, including a 4096-byte value followed by a newline.
    if (data.size() > max) return fail(fmt::format("{}: input longer than {} bytes", what, max));
  }
  // The line end that echo and here-strings add is not part of the secret.
  if (!data.empty() && data.back() == '\n') {
    data.pop_back();
    if (!data.empty() && data.back() == '\r') data.pop_back();
  }
  return data;
}

Result<std::string> readRotateValue(const Args& args, int stdinFd) {
  // Three sources, in order: "rotate svc new" gives "new"; "rotate svc --from-stdin" reads stdinFd
  // up to kRotateStdinMax bytes; "rotate svc" falls back to BRISKO_NEW_SECRET.
  if (args.size() >= 2 && args[1] != "--from-stdin") return args[1];
  if (args.size() >= 2) {
    auto value = readStdinValue(stdinFd, kRotateStdinMax, "--from-stdin");
    if (value && value->empty()) return fail("--from-stdin: no input");
    return value;
  }
  std::string env = settings::env("BRISKO_NEW_SECRET");
  // An empty BRISKO_NEW_SECRET counts as unset.
  if (env.empty()) return fail("no new value: pass an arg, set BRISKO_NEW_SECRET, or use --from-stdin");
  return env;
}

Status cmdSecret(const ContextPtr& ctx, const Args& args) {
  // No words, or a request for help, prints the help text and succeeds.
  if (args.empty() || wantsHelp(args)) {
    printSecretHelp();
    return {};
  }
  // The keychain and vault words lead to the nested handlers, so "secret keychain ..." also
  // reaches cmdSecretsKeychain.
  static constexpr Subcommand words[] = {
      {"keychain", cmdSecretsKeychain}, {"vault", cmdSecretsVault}, {"set", secretSet},
      {"get", secretGet},               {"list", secretList},       {"delete", secretDelete},
  };
  return runSubcommand(ctx, args, words,
                       [](const Args& a) -> Status { return fail("unknown secret command: " + a[0]); });
}

Status cmdSecretsKeychain(const ContextPtr& ctx, const Args& args) {
  if (args.empty() || wantsHelp(args)) {
    printKeychainHelp();
    return {};
  }
  // ls, del and delete are aliases: ls maps to keychainList, and del and delete map to keychainRm.
  static constexpr Subcommand words[] = {
      {"set", keychainSet}, {"get", keychainGet}, {"list", keychainList},   {"ls", keychainList},
      {"rm", keychainRm},   {"del", keychainRm},  {"delete", keychainRm}, {"rotate", keychainRotate},
  };
  return runSubcommand(ctx, args, words, [](const Args& a) -> Status {
    // A keychain that cannot be opened is reported before the unknown word.
    if (auto r = keychain(); !r) return fail(r.error());
    return fail("unknown subcommand: " + a[0] + " (try: set, get, list, rm, rotate)");
  });
}

Status cmdSecretsVault(const ContextPtr& ctx, const Args& args) {
  // Only an explicit help request prints the help here; an empty argument list is passed on to
  // runSubcommand.
  if (wantsHelp(args)) {
    printVaultHelp();
    return {};
  }
  static constexpr Subcommand words[] = {{"check", vaultCheck}};
  return runSubcommand(ctx, args, words, [&](const Args& a) -> Status {
    // The fallback runs the check itself when its word list is empty, and otherwise names the
    // first word as unknown.
    if (!a.empty()) return fail("unknown secrets vault subcommand: " + a[0] + " (try: check)");
    return vaultCheck(ctx, a);
  });
}

}  // namespace brisko
