// The secret command end to end: the project store, keychain references through fake
// keyring tools, and the Vault check against a fake Vault.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/gotext.h"
#include "secrets/keychain.h"
#include "secrets/store.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

// Runs the built binary's secret, secrets keychain and secrets vault commands against throwaway
// folders and fake services, checking printed lines, exit codes and what ends up on disk.
// SecretCli gives every call in a test the same project and home folders and a PATH built by
// FakeBin. A test can therefore chain set, get, list and delete, then open the store directly
// through secrets::decrypt, secrets::New or secrets::Store to check what was written. The keychain
// tests either put a fake secret-tool on that PATH or leave it out, so the encrypted file in the
// home is used and kFallbackWarning appears on stderr. VaultCli points VAULT_ADDR at a
// FakeHttpServer with scripted answers and inspects the requests it recorded.
const std::string kFallbackWarning =
    "brisko: OS keyring unavailable — using encrypted fallback at ~/.brisko/keychain.enc (set "
    "BRISKO_KEYCHAIN_BACKEND=os to force OS)\n";

// One project folder and one home, shared by the calls of a test.
class SecretCli : public ::testing::Test {
 protected:
  // Every call runs with the fixture's project folder as working directory, its home folder as
  // home and a PATH from bin. env and stdinData pass straight through, so a case can add variables
  // or pipe a value, and "secret" is put in front of the words.
  RunResult brisko(std::vector<std::string> args, Env env = {},
                   std::optional<std::string> stdinData = std::nullopt) {
    args.insert(args.begin(), "secret");
    return runBrisko({.args = std::move(args),
                      .dir = project.path(),
                      .env = std::move(env),
                      .stdinData = std::move(stdinData),
                      .path = bin.pathWith(true),
                      .home = home.path()});
  }
  // The project store is .brisko/secrets.enc inside the project. Reading its raw bytes lets a test
  // compare them before and after a command.
  std::string storeBytes() { return readFile(project.file(".brisko/secrets.enc")); }

  TempDir project{"brisko-project-"};
  TempDir home{"brisko-home-"};
  // Tools added to bin record each call, read back through bin.calls.
  FakeBin bin;
};

// No words, a help flag in any letter case after a subcommand, and the bare word help all print
// the same page and exit 0.
TEST_F(SecretCli, Help) {
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"list", "--HELP"}, {"help"}}) {
    auto r = brisko(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(stripAnsi(r.out),
              "brisko secret — Manage encrypted project secrets (AES-256-GCM, machine-bound keys).\n\n"
              "Usage:  brisko secret <set|get|list|delete> [key] [value]\n\n"
              "Examples:\n"
              "  brisko secret set GITHUB_TOKEN ghp_xxxxxxxxxxxx\n"
              "  brisko secret get GITHUB_TOKEN\n"
              "  brisko secret list\n"
              "  brisko secret delete GITHUB_TOKEN\n"
              "  brisko secret set GITHUB_TOKEN - < token.txt   (the value from standard input: not in history or ps)\n\n");
  }
  // Showing help must not create the .brisko folder.
  EXPECT_FALSE(fs::exists(project.file(".brisko")));
}

// Each error is printed on stdout after a ✗ and ends with status 1. set with a key but no value
// and nothing piped is a usage error, and get of an unknown key reports it by name.
TEST_F(SecretCli, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  for (const Case& c : {Case{{"set", "A"}, "usage: brisko secret set <key> <value>"},
                        Case{{"get"}, "usage: brisko secret get <key>"},
                        Case{{"delete"}, "usage: brisko secret delete <key>"},
                        Case{{"get", "NOPE"}, "secret not found: NOPE"},
                        Case{{"remove", "A"}, "unknown secret command: remove"}}) {
    auto r = brisko(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.error;
    EXPECT_EQ(stripAnsi(r.out), std::string("  ✗ ") + c.error + "\n");
  }
}

TEST_F(SecretCli, SetGetListDelete) {
  auto r = brisko({"list"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out), "  i No secrets stored\n");

  // Words after the value are ignored.
  r = brisko({"set", "B_TOKEN", "first", "ignored"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out), "  ✓ Set secret: B_TOKEN\n");
  // Setting an existing key replaces it, and spaces around the value are kept.
  ASSERT_EQ(brisko({"set", "B_TOKEN", "  two words  "}).exitCode, 0);
  ASSERT_EQ(brisko({"set", "A_KEY", "a"}).exitCode, 0);

  r = brisko({"get", "B_TOKEN"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "  two words  \n");

  // list sorts the names, since A_KEY was set after B_TOKEN but comes first, and marks each with a
  // yellow bullet.
  r = brisko({"list"});
  EXPECT_EQ(r.out, "  \x1b[33m●\x1b[0m A_KEY\n  \x1b[33m●\x1b[0m B_TOKEN\n");

  // The file is bound to the folder path the command saw.
  auto plain = secrets::decrypt(storeBytes(), secrets::deriveKey(project.path()));
  ASSERT_TRUE(plain);
  // The plaintext is a compact JSON object with sorted keys.
  EXPECT_EQ(*plain, R"({"A_KEY":"a","B_TOKEN":"  two words  "})");

  const std::string before = storeBytes();
  // Deleting a name that was never set still succeeds and still rewrites the store.
  r = brisko({"delete", "NEVER_SET"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out), "  ✓ Deleted: NEVER_SET\n");
  EXPECT_NE(storeBytes(), before);  // rewritten with a fresh nonce

  ASSERT_EQ(brisko({"delete", "A_KEY"}).exitCode, 0);
  EXPECT_EQ(stripAnsi(brisko({"list"}).out), "  ● B_TOKEN\n");
}

// Runs hand secrets to checks under their names: a name that is no environment variable
// name is refused and nothing is stored; one stored before stays readable.
TEST_F(SecretCli, NamesAreVariableNames) {
  // Path pieces, a newline, a space, the empty name, a leading digit and the keychain's #
  // separator are each refused, and the refusal comes before any store file is created.
  for (std::string name : {"../../x", "K\nX", "a b", "", "1ST", "keychain#x"}) {
    SCOPED_TRACE(name);
    auto r = brisko({"set", name, "v"});
    EXPECT_EQ(r.exitCode, 1);
    // The message quotes the name with gotext::quote, so the expectation builds the same quoted
    // form, escapes included.
    EXPECT_EQ(stripAnsi(r.out), "  ✗ invalid secret name " + gotext::quote(name) +
                                    ": use an environment variable name (letters, digits and _, not starting with a "
                                    "digit)\n");
    EXPECT_FALSE(fs::exists(project.file(".brisko/secrets.enc")));
  }
  ASSERT_EQ(brisko({"set", "GOOD_NAME_80", "v"}).exitCode, 0);
  EXPECT_EQ(brisko({"get", "GOOD_NAME_80"}).out, "v\n");

  // Writing through the library skips the command's name rule. This plants a name the command
  // would now refuse, to show that list, get and delete still handle it.
  ASSERT_TRUE(secrets::New(project.path()).Set("OLD\nNAME", "old"));
  // list escapes the newline as \n so each name stays on one line, and GOOD_NAME_80 sorts before
  // OLD\nNAME.
  EXPECT_EQ(stripAnsi(brisko({"list"}).out), "  ● GOOD_NAME_80\n  ● OLD\\nNAME\n");
  EXPECT_EQ(brisko({"get", "OLD\nNAME"}).out, "old\n");
  EXPECT_EQ(stripAnsi(brisko({"delete", "OLD\nNAME"}).out), "  ✓ Deleted: OLD\\nNAME\n");

  // The keychain's names (a service, "#" and an account) are refused only when they would
  // break a line of its list, or name no service.
  for (std::string name : {"npm\ntoken", "#account", "svc#acc\tx"}) {
    SCOPED_TRACE(name);
    auto r = brisko({"keychain", "set", name, "v"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(stripAnsi(r.out).starts_with("  ✗ invalid keychain name ")) << r.out;
  }
  // None of the refused keychain names created the fallback file in the home.
  EXPECT_FALSE(fs::exists(home.file(".brisko/keychain.enc")));
}

// A value on standard input stays out of the shell's history and of ps.
TEST_F(SecretCli, SetReadsTheValueFromStandardInput) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> stdinData;
    std::string out;
    std::string stored;  // "" when nothing is
  };
  const std::vector<Case> cases = {
      {{"set", "STDIN_KEY", "-"}, "v", "  ✓ Set secret: STDIN_KEY\n", "v"},
      {{"set", "LINE_END", "-"}, "two words \r\n", "  ✓ Set secret: LINE_END\n", "two words "},
      {{"set", "MULTI", "-"}, "line 1\nline 2\n\n", "  ✓ Set secret: MULTI\n", "line 1\nline 2\n"},
      {{"set", "ALONE"}, "piped\n", "  ✓ Set secret: ALONE\n", "piped"},
      {{"set", "EMPTY", "-"}, "\n", "  ✗ standard input: no input\n", ""},
      {{"set", "ALONE_EMPTY"}, "", "  ✗ usage: brisko secret set <key> <value>\n", ""},
      {{"set", "HUGE", "-"}, std::string((1 << 20) + 1, 'x'), "  ✗ standard input: input longer than 1048576 bytes\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    auto r = brisko(c.args, {}, c.stdinData);
    EXPECT_EQ(stripAnsi(r.out), c.out);
    // A case stores something exactly when it should succeed, so the expected status follows from
    // stored.
    EXPECT_EQ(r.exitCode, c.stored.empty() ? 1 : 0);
    // Reading back through secrets::New checks the store itself; after a failure the key is absent
    // and reads as "".
    auto stored = secrets::New(project.path()).Get(c.args[1]);
    EXPECT_EQ(stored.value_or(""), c.stored);
  }
}

TEST_F(SecretCli, UnreadableStoreIsKeptAndReported) {
  ASSERT_EQ(brisko({"set", "KEEP", "me"}).exitCode, 0);
  std::string damaged = storeBytes();
  // XOR with 0x40 flips one bit of a byte near the end, which breaks the sealed data's
  // authentication without changing its length.
  damaged[damaged.size() - 3] ^= 0x40;
  writeFile(project.path(), ".brisko/secrets.enc", damaged, 0600);

  // A store that cannot be opened must not be replaced, or KEEP would be lost. set and delete both
  // fail, and the file's bytes stay the same.
  auto set = brisko({"set", "NEW", "x"});
  EXPECT_EQ(set.exitCode, 1);
  const std::string reason = "secret store " + project.path() +
                             "/.brisko/secrets.enc could not be opened: cipher: message authentication failed "
                             "(damaged, or written under another host name or folder path); move it aside to "
                             "start a new store";
  EXPECT_EQ(stripAnsi(set.out), "  ✗ " + reason + "\n");
  EXPECT_EQ(brisko({"delete", "KEEP"}).exitCode, 1);
  EXPECT_EQ(storeBytes(), damaged);

  // Readers say so too: the secret is not missing, the store cannot be opened.
  for (std::vector<std::string> args : {std::vector<std::string>{"list"}, {"get", "KEEP"}, {"get", "NEVER_SET"}}) {
    auto r = brisko(args);
    // A name that was never set also reports the store error, not "secret not found".
    EXPECT_EQ(r.exitCode, 1) << args.back();
    EXPECT_EQ(stripAnsi(r.out), "  ✗ " + reason + "\n") << args.back();
  }

  // Five bytes are too few to hold a sealed message, which gives the length reason inside the same
  // message frame, and the file is again left untouched.
  writeFile(project.path(), ".brisko/secrets.enc", "12345", 0600);
  EXPECT_EQ(brisko({"set", "NEW", "x"}).exitCode, 1);
  EXPECT_EQ(storeBytes(), "12345");
  auto get = brisko({"get", "KEEP"});
  EXPECT_EQ(get.exitCode, 1);
  EXPECT_EQ(stripAnsi(get.out), "  ✗ secret store " + project.path() +
                                    "/.brisko/secrets.enc could not be opened: ciphertext too short (damaged, or "
                                    "written under another host name or folder path); move it aside to start a new "
                                    "store\n");
}

// A `secret set` killed mid-save leaves a temporary copy of the sealed secrets beside the
// store; the next save that succeeds removes it, and nothing else.
TEST_F(SecretCli, NextSaveRemovesLeftoversOfAKilledWriter) {
  ASSERT_EQ(brisko({"set", "A", "1"}).exitCode, 0);
  // The leftover follows the temporary name of the store (.secrets.enc.tmp- and digits) and holds
  // a truncated copy. notes.tmp-1 shares only the .tmp- part and must survive the cleanup.
  const std::string leftover = project.file(".brisko/.secrets.enc.tmp-3141592653");
  writeFile(project.path(), ".brisko/.secrets.enc.tmp-3141592653", storeBytes().substr(0, 20), 0600);
  writeFile(project.path(), ".brisko/notes.tmp-1", "mine");

  auto r = brisko({"set", "B", "2"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(readFile(project.file(".brisko/notes.tmp-1")), "mine");
  // The store itself is intact: A is still readable after the save that removed the leftover.
  EXPECT_EQ(brisko({"get", "A"}).out, "1\n");
}

// A file sits where the .brisko folder belongs. Reading treats the store as absent, but a save
// fails when it opens the lock file secrets.enc.lock inside that path.
TEST_F(SecretCli, BriskoFolderThatIsAFile) {
  writeFile(project.path(), ".brisko", "not a folder");
  auto list = brisko({"list"});
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_EQ(stripAnsi(list.out), "  i No secrets stored\n");
  // The save reports the file system's error and touches nothing.
  auto set = brisko({"set", "A", "b"});
  EXPECT_EQ(set.exitCode, 1);
  EXPECT_EQ(stripAnsi(set.out), "  ✗ open " + project.path() + "/.brisko/secrets.enc.lock: not a directory\n");
  EXPECT_EQ(readFile(project.file(".brisko")), "not a folder");
}

TEST_F(SecretCli, KeychainHelp) {
  for (std::vector<std::string> args : {std::vector<std::string>{"keychain"}, {"keychain", "get", "-h"}}) {
    auto r = brisko(args);
    EXPECT_EQ(r.exitCode, 0);
    std::string out = stripAnsi(r.out);
    // Any help word shows the secret command's own page; the bare word shows keychain's.
    if (args.size() == 1) {
      // rfind with position 0 matches only at the start of the text, so this checks that the page
      // begins with the keychain title.
      EXPECT_EQ(out.rfind("brisko secrets keychain — Store secrets in the OS-native keystore", 0), 0u) << out;
      EXPECT_NE(out.find("Usage:  brisko secrets keychain <set|get|list|rm> [args]\n"), std::string::npos);
      EXPECT_NE(out.find("  brisko secrets keychain set deploy-bot#prod  hunt3r\n"), std::string::npos);
      EXPECT_NE(out.find("  echo $NEW | brisko secrets keychain rotate npm-publish-token --from-stdin\n\n"),
                std::string::npos);
    } else {
      EXPECT_EQ(out.rfind("brisko secret — ", 0), 0u) << out;
    }
  }
  // An unknown keychain word ends with status 1 and names the words that are accepted.
  auto r = brisko({"keychain", "peek"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(stripAnsi(r.out), "  ✗ unknown subcommand: peek (try: set, get, list, rm, rotate)\n");
}

TEST_F(SecretCli, KeychainThroughSecretTool) {
  // The fake secret-tool prints from-keyring for every call and records its arguments and stdin.
  bin.add("secret-tool", {.stdoutText = "from-keyring"});
  auto r = brisko({"keychain", "set", "deploy-bot#prod", "pw-value"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out), "  ✓ Stored deploy-bot#prod in keychain\n");
  EXPECT_EQ(r.err, "");
  auto call = bin.calls("secret-tool").back();
  // service#account is split into secret-tool's service and account attributes, with the full name
  // as label. The value goes on stdin and does not appear in the arguments.
  EXPECT_EQ(call.args, (std::vector<std::string>{"store", "--label=deploy-bot#prod", "service", "deploy-bot",
                                                 "account", "prod"}));
  EXPECT_EQ(call.stdinText, "pw-value");

  r = brisko({"keychain", "get", "keychain://deploy-bot#prod"});
  EXPECT_EQ(r.out, "from-keyring\n");
  EXPECT_EQ(bin.calls("secret-tool").back().args,
            (std::vector<std::string>{"lookup", "service", "deploy-bot", "account", "prod"}));

  r = brisko({"keychain", "rm", "npm"});
  EXPECT_EQ(stripAnsi(r.out), "  ✓ Removed npm from keychain\n");
  // Without a # the account is the current login name.
  EXPECT_EQ(bin.calls("secret-tool").back().args,
            (std::vector<std::string>{"clear", "service", "npm", "account", secrets::currentLoginName()}));

  // With secret-tool available, list shows only fallback-file entries, and there are none here.
  r = brisko({"keychain", "list"});
  EXPECT_EQ(stripAnsi(r.out),
            "  i No fallback-file entries. OS keystore contents are not listed (use Keychain Access.app / "
            "Credential Manager / seahorse).\n");
}

// No secret-tool is on PATH, so each command that would use the OS keyring falls back to the
// encrypted file in the home and prints the warning on stderr.
TEST_F(SecretCli, KeychainFallbackWithoutSecretTool) {
  const std::string user = secrets::currentLoginName();
  auto r = brisko({"keychain", "get", "github"});
  EXPECT_EQ(r.exitCode, 1);
  // A bare name is looked up as github#<login name>, and the message shows that full name.
  EXPECT_EQ(stripAnsi(r.out), "  ✗ keychain: github#" + user + " not found\n");
  EXPECT_EQ(r.err, kFallbackWarning);

  r = brisko({"keychain", "set", "github", "ghp_abc"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out), "  ✓ Stored github in keychain\n");
  EXPECT_EQ(r.err, kFallbackWarning);
  ASSERT_EQ(brisko({"keychain", "set", "npm#ci", "npm_x"}).exitCode, 0);

  EXPECT_EQ(brisko({"keychain", "get", "github"}).out, "ghp_abc\n");
  r = brisko({"keychain", "ls"});
  // ls lists the full names sorted, with the default account filled in for github.
  EXPECT_EQ(r.out, "github#" + user + "\nnpm#ci\n");
  EXPECT_EQ(r.err, "");  // listing reads only the file

  r = brisko({"keychain", "rm", "npm#ci"});
  EXPECT_EQ(stripAnsi(r.out), "  ✓ Removed npm#ci from keychain\n");
  EXPECT_EQ(r.err, kFallbackWarning);
  // del works like rm, and removing a name that is absent still succeeds.
  r = brisko({"keychain", "del", "absent"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out), "  ✓ Removed absent from keychain\n");
  EXPECT_EQ(brisko({"keychain", "list"}).out, "github#" + user + "\n");

  // Forcing the OS keyring turns the missing tool into an error, without the warning.
  r = brisko({"keychain", "get", "github"}, {{"BRISKO_KEYCHAIN_BACKEND", "os"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(stripAnsi(r.out), "  ✗ keychain: github#" + user +
                                  ": secret-tool lookup: exec: \"secret-tool\": executable file not found in $PATH\n");
  EXPECT_EQ(r.err, "");
}

// A fallback file that cannot be opened fails every keychain:// lookup that reaches it,
// from the command and from a pipeline's environment, instead of reading as "not found".
TEST_F(SecretCli, KeychainFallbackThatCannotBeOpened) {
  const std::string user = secrets::currentLoginName();
  // These bytes fail with the authentication reason below, not the length reason that five bytes
  // gave for the project store.
  const std::string damaged = "sealed-under-another-host-0123456789";
  writeFile(home.path(), ".brisko/keychain.enc", damaged, 0600);
  const std::string reason = "secret store " + home.path() +
                             "/.brisko/keychain.enc could not be opened: cipher: message authentication failed "
                             "(damaged, or written under another host name or folder path); move it aside to "
                             "start a new store";

  auto r = brisko({"keychain", "get", "github"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(stripAnsi(r.out), "  ✗ keychain: github#" + user + ": " + reason + "\n");
  EXPECT_EQ(r.err, kFallbackWarning);

  writeFile(project.path(), "brisko.yml",
            "stages:\n  - name: s\n    env:\n      TOKEN: keychain://ci-token\n    checks:\n"
            "      - name: c\n        run: echo \"token=[$TOKEN]\"\n");
  r = runBrisko({.args = {"run"}, .dir = project.path(), .path = bin.pathWith(true), .home = home.path()});
  EXPECT_EQ(r.exitCode, 1);
  // The run fails, and its output names the variable, the resolved keychain name and the store
  // error.
  EXPECT_NE(stripAnsi(r.out).find("env TOKEN: keychain: ci-token#" + user + ": " + reason + "\n"), std::string::npos)
      << r.out;
  // Neither the lookups nor the run rewrote the damaged file.
  EXPECT_EQ(readFile(home.file(".brisko/keychain.enc")), damaged);
}

TEST_F(SecretCli, KeychainRotate) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Env env;
    std::optional<std::string> stdinData;
    std::string out;
    std::string stored;  // value in the fallback file afterwards ("" when unchanged)
  };
  // The cases run in order against one fallback file, so each rotation replaces the previous
  // case's value. An old value of 8 bytes or fewer is fully masked, as "12345678" shows as
  // ********, while a longer one shows its first 8 bytes and an ellipsis, as "123456789" shows as
  // 12345678…. --from-stdin drops the trailing newline, BRISKO_NEW_SECRET supplies the value when
  // no word does, and 5000 bytes exceeds the 4096-byte limit.
  const std::vector<Case> cases = {
      {"first rotation", {"svc", "12345678"}, {}, {}, "  ✓ Rotated svc (no prior value)\n", "12345678"},
      {"8-byte old value", {"svc", "123456789"}, {}, {}, "  ✓ Rotated svc old_prefix=******** — revoke at your provider\n",
       "123456789"},
      {"9-byte old value", {"svc", "--from-stdin"}, {}, "from-stdin\n",
       "  ✓ Rotated svc old_prefix=12345678… — revoke at your provider\n", "from-stdin"},
      {"environment", {"svc#ci"}, {{"BRISKO_NEW_SECRET", "env-value"}}, {}, "  ✓ Rotated svc#ci (no prior value)\n",
       "env-value"},
      {"no value", {"svc"}, {}, {}, "  ✗ no new value: pass an arg, set BRISKO_NEW_SECRET, or use --from-stdin\n", ""},
      {"empty stdin", {"svc", "--from-stdin"}, {}, "", "  ✗ --from-stdin: no input\n", ""},
      {"stdin too long", {"svc", "--from-stdin"}, {}, std::string(5000, 'x'),
       "  ✗ --from-stdin: input longer than 4096 bytes\n", ""},
      {"no words", {}, {}, {},
       "  ✗ usage: brisko secrets keychain rotate <service[#account]> [<new-value>|--from-stdin]\n", ""},
  };
  const std::string user = secrets::currentLoginName();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"keychain", "rotate"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = brisko(args, c.env, c.stdinData);
    EXPECT_EQ(stripAnsi(r.out), c.out);
    // Failing cases expect nothing stored, so the status follows from stored and their file check
    // is skipped.
    EXPECT_EQ(r.exitCode, c.stored.empty() ? 1 : 0);
    if (!c.stored.empty()) {
      auto fallback = secrets::Store(home.file(".brisko/keychain.enc"), secrets::deriveKey(home.path()));
      // A name without # is stored under name#<login name>, the command's default account.
      std::string key = c.args.at(0).find('#') == std::string::npos ? c.args[0] + "#" + user : c.args[0];
      EXPECT_EQ(fallback.Get(key).value_or("<none>"), c.stored);
    }
  }
}

// Every check runs without a project folder, with VAULT_ADDR pointing at the fake server and fixed
// AppRole ids.
class VaultCli : public ::testing::Test {
 protected:
  // The default words run `brisko secrets vault check`.
  RunResult check(std::vector<std::string> args = {"vault", "check"}) {
    args.insert(args.begin(), "secrets");
    return runBrisko({.args = std::move(args),
                      .env = {{"VAULT_ADDR", vault.url()}, {"VAULT_ROLE_ID", "role-1"}, {"VAULT_SECRET_ID", "sid-1"}}});
  }
  FakeHttpServer vault;
};

TEST_F(VaultCli, CheckPrintsPoliciesAndRevokes) {
  vault.respond("POST", "/v1/auth/approle/login", 200, R"({"auth":{"client_token":"t-9","lease_duration":0}})");
  vault.respond("GET", "/v1/auth/token/lookup-self", 200, R"({"data":{"policies":["default","ci"]}})");
  auto r = check();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out), "  i Vault check → " + vault.url() +
                                  "\n"
                                  "  ✓ AppRole login OK\n"
                                  "  policies: default, ci\n");
  auto reqs = vault.requests();
  // Three requests in order: the login with both ids as JSON, the lookup of the token's policies,
  // and revoke-self carrying the token from the login.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].body, R"({"role_id":"role-1","secret_id":"sid-1"})");
  EXPECT_EQ(reqs[1].path, "/v1/auth/token/lookup-self");
  EXPECT_EQ(reqs[2].path, "/v1/auth/token/revoke-self");
  EXPECT_EQ(reqs[2].header("X-Vault-Token"), "t-9");

  // A bare "vault" runs the check too; an answer without data prints nothing more.
  vault.respond("GET", "/v1/auth/token/lookup-self", 200, "{}");
  r = check({"vault"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out), "  i Vault check → " + vault.url() + "\n  ✓ AppRole login OK\n");
}

TEST_F(VaultCli, RejectedLoginEndsWithStatusOne) {
  vault.respond("POST", "/v1/auth/approle/login", 400, R"({"errors":["invalid role ID"]})");
  auto r = check();
  EXPECT_EQ(r.exitCode, 1);
  // The HTTP status is reported, not the body's error text.
  EXPECT_EQ(stripAnsi(r.out), "  i Vault check → " + vault.url() +
                                  "\n"
                                  "  ✗ AppRole login failed: vault login: HTTP 400\n");
  // Only the login was sent; with no token there is no lookup and no revoke.
  EXPECT_EQ(vault.requestCount(), 1u);
}

// A Vault that redirects to another host (a second fake on 127.0.0.2 that would answer
// everything): neither the check nor a run sends that host anything, the secret_id and
// the token included, and no check receives its value. The error names the host.
TEST(VaultRedirects, NothingGoesToAnotherServer) {
  struct Case {
    const char* name;
    bool loginRedirected;  // 307 on the login itself, else 302 on every other request
    int checkExit;
    std::string checkLine;  // of `secrets vault check`, after the info line
    std::string runLine;    // of the run's stage
  };
  const std::vector<Case> cases = {
      {"after the login", false, 0, "  ✓ AppRole login OK\n  ● Could not fetch policies: ",
       "  ✗ secret env: env PW: vault read secret/data/app: "},
      {"the login", true, 1, "  ✗ AppRole login failed: vault login: ", "  ✗ vault: vault login: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer vault, other("127.0.0.2");
    // It answers every request with a token, policies and a secret value, so any request that
    // reached it could surface as OTHER-VALUE or other-token.
    other.setDefault({.status = 200,
                      .body = R"({"auth":{"client_token":"other-token","lease_duration":0},)"
                              R"("data":{"data":{"pw":"OTHER-VALUE"},"policies":["other"]}})",
                      .contentType = "application/json"});
    const std::string away = other.url();
    // Every /v1 path redirects to the same path on the other host. A 307 keeps the method and
    // body, so in that case the login POST holding the secret_id is what a client would resend.
    vault.on("*", "/v1/*", [&](const RecordedRequest& req) {
      return FakeResponse{.status = c.loginRedirected ? 307 : 302, .headers = {{"Location", away + req.path}}};
    });
    // In the first case the login is answered normally, so only the later requests redirect.
    if (!c.loginRedirected) {
      vault.respond("POST", "/v1/auth/approle/login", 200, R"({"auth":{"client_token":"tok-1","lease_duration":0}})");
    }
    const std::string refused =
        "redirected to " + away + ", another server: nothing was sent there (if that is the active node of this "
        "Vault, set VAULT_ADDR=" + away + ")\n";
    const Env env = {{"VAULT_ADDR", vault.url()}, {"VAULT_ROLE_ID", "role-1"}, {"VAULT_SECRET_ID", "sid-1"}};

    auto check = runBrisko({.args = {"secrets", "vault", "check"}, .env = env});
    EXPECT_EQ(check.exitCode, c.checkExit);
    EXPECT_EQ(stripAnsi(check.out), "  i Vault check → " + vault.url() + "\n" + c.checkLine + refused);

    TempRepo repo;
    repo.write("brisko.yml", R"(stages:
  - name: secret
    env:
      PW: vault://secret/data/app#pw
    checks:
      - name: show
        run: echo "pw=$PW"
)");
    repo.commit("pipeline");
    auto run = runBrisko({.args = {"run"}, .dir = repo.path(), .env = env});
    EXPECT_EQ(run.exitCode, 1);
    const std::string out = stripAnsi(run.out);
    EXPECT_TRUE(contains(out, c.runLine + refused)) << out;
    // Neither the other server's value nor the echo's output appears.
    EXPECT_FALSE(contains(out + run.err, "OTHER-VALUE")) << out;
    EXPECT_FALSE(contains(out, "pw=")) << out;

    // The other server received no request at all.
    EXPECT_EQ(other.requestCount(), 0u);
    // The real server saw the secret_id on the login only, and the token only with it.
    for (const auto& req : vault.requests()) {
      EXPECT_TRUE(req.path == "/v1/auth/approle/login" || req.header("X-Vault-Token") == "tok-1") << req.path;
    }
  }
}

// A missing VAULT_ROLE_ID is reported before any request is sent. An unknown word after vault ends
// with status 1 and names check as the accepted word.
TEST_F(VaultCli, MissingSettingsAndWords) {
  auto r = runBrisko({.args = {"secrets", "vault", "check"},
                      .env = {{"VAULT_ADDR", vault.url()}, {"VAULT_SECRET_ID", "s"}}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(stripAnsi(r.out), "  ✗ VAULT_ROLE_ID not set — export it before running vault check\n");
  EXPECT_EQ(vault.requestCount(), 0u);

  r = check({"vault", "login"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(stripAnsi(r.out), "  ✗ unknown secrets vault subcommand: login (try: check)\n");
}

}  // namespace
}  // namespace brisko::testkit
