// act's command line from the run options, the private secret and environment files,
// the option checks, and the pair readers of the actions command.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "actions/actions.h"
#include "support/kit.h"

namespace brisko::actions {
namespace {

using testkit::ScopedEnv;
using testkit::TempDir;
using Strings = std::vector<std::string>;

const Strings kFixedTail = {"--container-architecture",
                            "linux/amd64",
                            "-P",
                            "ubuntu-20.04=catthehacker/ubuntu:act-20.04",
                            "-P",
                            "ubuntu-22.04=catthehacker/ubuntu:act-22.04",
                            "-P",
                            "ubuntu-24.04=catthehacker/ubuntu:act-24.04",
                            "-P",
                            "ubuntu-latest=catthehacker/ubuntu:act-latest"};

// Returns a copy of a with b appended.
Strings concat(Strings a, const Strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every file in the folder, for checking that nothing was left behind.
Strings filesIn(const std::string& dir) {
  // Used on the TMPDIR folder to show that no private file remained.
  Strings out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

// The value after `flag` in args, or "".
std::string after(const Strings& args, const std::string& flag) {
  // i + 1 < size keeps a trailing flag with no value from reading past the end. The first
  // occurrence wins.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) return args[i + 1];
  }
  return "";
}

// Each test gets its own temporary folder as TMPDIR, so the files buildArgs creates land there and
// can be counted.
class ArgsTest : public ::testing::Test {
 protected:
  TempDir tmp{"brisko-act-tmp-"};
  // Declared after tmp because its initializer reads tmp.path(), and members are built in
  // declaration order.
  ScopedEnv tmpdir{"TMPDIR", tmp.path()};
};

TEST_F(ArgsTest, FixedPartAndOrder) {
  struct Case {
    const char* name;
    RunOptions opts;
    Strings want;
  };
  RunOptions full;
  full.EventName = "push";
  full.Workflows = ".github/workflows/ci.yml";
  full.Job = "test";
  RunOptions agent;
  agent.EventName = "push";
  agent.JSON = true;
  agent.WorkDir = "/repo";  // the working folder is no argument
  RunOptions switches;
  // The expected order below (dryrun, verbose, bind, json, reuse) is fixed by buildArgs, not by
  // the order the fields are set.
  switches.Reuse = switches.JSON = switches.Bind = switches.Verbose = switches.DryRun = true;
  RunOptions forms;
  forms.EventPath = "event.json";
  forms.Matrix = {{"os", "linux"}, {"node", "20"}};
  forms.Inputs = {{"b", "2"}, {"a", "x=y"}};
  forms.LocalRepositories = {{"org/act@v1", "/src/act"}};
  // The platform pairs alone, for the row where the architecture pair moves ahead of the pair
  // options.
  const Strings platforms(kFixedTail.begin() + 2, kFixedTail.end());
  // Arguments come in this order: event, workflows, job, switches, architecture, eventpath,
  // matrix, input, platforms, local repositories. Matrix and Inputs are emitted sorted by key,
  // matrix joined with ':' and inputs with '='. A value that holds '=' is kept whole ("a=x=y").
  const Case cases[] = {
      {"empty", {}, kFixedTail},
      {"event, workflows, job", full,
       concat({"push", "--workflows", ".github/workflows/ci.yml", "-j", "test"}, kFixedTail)},
      {"agent server", agent, concat({"push", "--json"}, kFixedTail)},
      {"switches", switches, concat({"--dryrun", "--verbose", "--bind", "--json", "--reuse"}, kFixedTail)},
      {"pair forms", forms,
       concat(concat({"--container-architecture", "linux/amd64", "--eventpath", "event.json", "--matrix", "node:20",
                      "--matrix", "os:linux", "--input", "a=x=y", "--input", "b=2"},
                     platforms),
              {"--local-repository", "org/act@v1=/src/act"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = buildArgs(c.opts);
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(built->args, c.want);
    // No option here asks for a private file, so none is registered for removal.
    EXPECT_TRUE(built->files.paths().empty());
  }
  EXPECT_TRUE(filesIn(tmp.path()).empty()) << "no option asked for a private file";
}

// A platform with a default's key (ubuntu-latest) replaces that default, and a new key
// (self-hosted) is merged in. All -P pairs come out sorted by key, and a set ContainerArchitecture
// replaces linux/amd64.
TEST_F(ArgsTest, PlatformsOverrideAndAdd) {
  RunOptions o;
  o.ContainerArchitecture = "linux/arm64";
  o.Platforms = {{"ubuntu-latest", "node:20"}, {"self-hosted", "me/runner"}};
  auto built = buildArgs(o);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->args, (Strings{"--container-architecture", "linux/arm64", "-P", "self-hosted=me/runner", "-P",
                                  "ubuntu-20.04=catthehacker/ubuntu:act-20.04", "-P",
                                  "ubuntu-22.04=catthehacker/ubuntu:act-22.04", "-P",
                                  "ubuntu-24.04=catthehacker/ubuntu:act-24.04", "-P", "ubuntu-latest=node:20"}));
}

TEST_F(ArgsTest, SecretAndEnvFiles) {
  RunOptions o;
  // Z_KEY listed first checks that the files are sorted by key. A newline in a value is written as
  // a backslash followed by n, while a value already ending in backslash-n is written as it is. An
  // empty env key is written as "=empty key".
  o.Secrets = {{"Z_KEY", "z"}, {"A_KEY", "line1\nline2"}, {"B", "a=b c\\n"}};
  o.Env = {{"MODE", "ci"}, {"", "empty key"}};
  // With umask 0 a plain create could be group- or world-readable, so mode 0600 must come from
  // buildArgs itself. The old umask is restored right away so later tests are unaffected.
  const mode_t old = ::umask(0);  // the files are private whatever the umask allows
  auto built = buildArgs(o);
  ::umask(old);
  ASSERT_TRUE(built) << built.error().message();

  const std::string secretPath = after(built->args, "--secret-file");
  const std::string envPath = after(built->args, "--env-file");
  // The secret file is registered first, then the env file, and both are removed later through
  // files.
  ASSERT_EQ(built->files.paths(), (Strings{secretPath, envPath}));
  // Secret file first, then the environment file, at the end of the list.
  EXPECT_EQ(Strings(built->args.end() - 4, built->args.end()), (Strings{"--secret-file", secretPath, "--env-file", envPath}));
  // Both files are created in TMPDIR, each under its own fixed name prefix.
  EXPECT_EQ(std::filesystem::path(secretPath).parent_path(), tmp.path());
  EXPECT_TRUE(std::filesystem::path(secretPath).filename().string().starts_with("brisko-act-secrets-"));
  EXPECT_TRUE(std::filesystem::path(envPath).filename().string().starts_with("brisko-act-env-"));

  EXPECT_EQ(testkit::readFile(secretPath), "A_KEY=line1\\nline2\nB=a=b c\\n\nZ_KEY=z\n");
  EXPECT_EQ(testkit::readFile(envPath), "=empty key\nMODE=ci\n");
  for (const auto& p : {secretPath, envPath}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // Only the permission bits are compared: owner read and write, nothing else.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
  }
  // No secret value is ever an argument.
  for (const auto& a : built->args) EXPECT_EQ(a.find("line1"), std::string::npos) << a;

  // removeAll deletes both files, leaving the temporary folder empty.
  built->files.removeAll();
  EXPECT_TRUE(filesIn(tmp.path()).empty());
}

// GitHubToken becomes a GITHUB_TOKEN secret only when Secrets has no such key; a caller-supplied
// GITHUB_TOKEN wins. o.Secrets is unchanged after the first call.
TEST_F(ArgsTest, GitHubTokenPrecedence) {
  {
    RunOptions o;
    o.GitHubToken = "tok";
    auto built = buildArgs(o);
    ASSERT_TRUE(built);
    EXPECT_EQ(testkit::readFile(after(built->args, "--secret-file")), "GITHUB_TOKEN=tok\n");
    EXPECT_TRUE(o.Secrets.empty()) << "the caller's table is left as it was";
  }
  RunOptions o;
  o.GitHubToken = "tok";
  o.Secrets = {{"GITHUB_TOKEN", "mine"}, {"X", "1"}};
  auto built = buildArgs(o);
  ASSERT_TRUE(built);
  EXPECT_EQ(testkit::readFile(after(built->args, "--secret-file")), "GITHUB_TOKEN=mine\nX=1\n");
}

// A TMPDIR naming a folder that does not exist makes file creation fail. The secrets error is
// wrapped with "create secrets file:" and the env error is not. In both cases no file is left in
// tmp.
TEST_F(ArgsTest, FileErrorsLeaveNothing) {
  const std::string missing = tmp.file("missing");
  // gone shadows the fixture's TMPDIR for this test only.
  ScopedEnv gone("TMPDIR", missing);
  RunOptions secretsOnly;
  secretsOnly.Secrets = {{"A", "1"}};
  auto e1 = buildArgs(secretsOnly);
  ASSERT_FALSE(e1);
  EXPECT_EQ(e1.error().message(),
            "create secrets file: createtemp " + missing + "/brisko-act-secrets-*: no such file or directory");

  RunOptions envOnly;
  envOnly.Env = {{"A", "1"}};
  auto e2 = buildArgs(envOnly);
  ASSERT_FALSE(e2);
  EXPECT_EQ(e2.error().message(), "createtemp " + missing + "/brisko-act-env-*: no such file or directory");
  EXPECT_TRUE(filesIn(tmp.path()).empty());
}

// Each row sets fields on a fresh RunOptions and compares the first error Validate returns.
// Secret, env and input keys reject '=' and whitespace, and only secret keys must be non-empty.
// Values and matrix keys are not checked. Local repository keys reject any whitespace, but paths
// reject only whitespace other than a space. The event name is checked before the token.
TEST(Options, Validate) {
  struct Case {
    const char* name;
    void (*set)(RunOptions&);
    // An empty string means the row expects Validate to succeed.
    const char* want;  // "" = valid
  };
  const Case cases[] = {
      {"all empty", [](RunOptions&) {}, ""},
      {"values are free", [](RunOptions& o) {
         o.Secrets = {{"K", "a b\n="}};
         o.Env = {{"", "x y"}};
         o.Inputs = {{"", "v"}};
         o.Matrix = {{"a b", "c d"}};
       }, ""},
      {"event", [](RunOptions& o) { o.EventName = "pull request"; }, "event \"pull request\" contains whitespace"},
      {"empty secret key", [](RunOptions& o) { o.Secrets = {{"", "v"}}; }, "secret key cannot be empty"},
      {"secret key", [](RunOptions& o) { o.Secrets = {{"A=B", "v"}}; }, "secret key \"A=B\" contains invalid characters"},
      {"secret key tab", [](RunOptions& o) { o.Secrets = {{"A\tB", "v"}}; }, "secret key \"A\\tB\" contains invalid characters"},
      {"env key", [](RunOptions& o) { o.Env = {{"A B", "v"}}; }, "env key \"A B\" contains invalid characters"},
      {"input key", [](RunOptions& o) { o.Inputs = {{"a\nb", "v"}}; }, "input key \"a\\nb\" contains invalid characters"},
      {"local empty path", [](RunOptions& o) { o.LocalRepositories = {{"org/x@v1", ""}}; },
       "local repository mapping has empty key or path"},
      {"local key space", [](RunOptions& o) { o.LocalRepositories = {{"org/x v1", "/p"}}; },
       "local repository mapping \"org/x v1\"=\"/p\" contains invalid whitespace"},
      {"local path space is fine", [](RunOptions& o) { o.LocalRepositories = {{"org/x@v1", "/my path"}}; }, ""},
      {"local path newline", [](RunOptions& o) { o.LocalRepositories = {{"org/x@v1", "/p\n"}}; },
       "local repository mapping \"org/x@v1\"=\"/p\\n\" contains invalid whitespace"},
      {"token", [](RunOptions& o) { o.GitHubToken = "ab cd"; }, "github token contains whitespace"},
      {"first check wins", [](RunOptions& o) {
         o.GitHubToken = "a b";
         o.EventName = "a b";
       }, "event \"a b\" contains whitespace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions o;
    c.set(o);
    auto st = o.Validate();
    // Error messages quote keys with escapes, so a tab shows as \t and a newline as \n.
    if (std::string(c.want).empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.want);
    }
  }
}

// parseKV splits on commas and trims spaces around keys and values. It drops empty pairs and pairs
// lacking sep, and splits at the first sep only, so "x=y" stays a value. A later duplicate wins,
// so A ends as 3. With ':' as sep, "os=linux" yields nothing.
TEST(Options, ParseKV) {
  struct Case {
    const char* text;
    char sep;
    Table want;
  };
  const Case cases[] = {
      {"", '=', {}},
      {"A=1,B=2", '=', {{"A", "1"}, {"B", "2"}}},
      {" A = 1 ,, noeq , B=x=y ,A=3", '=', {{"A", "3"}, {"B", "x=y"}}},
      {"os:linux,node:20", ':', {{"node", "20"}, {"os", "linux"}}},
      {"os=linux", ':', {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseKV(c.text, c.sep), c.want) << c.text;
}

// The same pair rules apply per line of a file. Blank lines and lines starting with # are skipped,
// and the trailing "\r" is trimmed with the spaces. A line without '=' is dropped, the later B=5
// overrides B = 3, and the last line needs no line feed.
TEST(Options, ReadKVFile) {
  TempDir dir;
  const std::string path = dir.write("pairs", "# comment\n\n  B = 3 \r\nnoequals\nA=x=y\n#C=4\nB=5");
  auto pairs = readKVFile(path);
  ASSERT_TRUE(pairs);
  EXPECT_EQ(*pairs, (Table{{"A", "x=y"}, {"B", "5"}}));

  auto missing = readKVFile(dir.file("nope"));
  ASSERT_FALSE(missing);
  // A missing file reports "open <path>: no such file or directory". A folder is refused as well,
  // with its message unchecked.
  EXPECT_EQ(missing.error().message(), "open " + dir.file("nope") + ": no such file or directory");
  EXPECT_FALSE(readKVFile(dir.path())) << "a folder is no pair file";
}

}  // namespace
}  // namespace brisko::actions
