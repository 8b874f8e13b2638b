// `brisko migrate --action`: one marketplace action fetched from a loopback raw-content
// server, rendered as a stage entry, printed or placed in a pipeline file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/fs.h"
#include "config/config.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

using namespace std::chrono_literals;

// Action metadata shared by several tests. It declares two inputs, and only node-version has a
// default, so the rendered entry fills node-version from that default and fills cache only when
// --input supplies it.
constexpr std::string_view kSetupNode =
    "name: 'Setup Node.js environment'\n"
    "description: 'Setup a Node.js environment'\n"
    "inputs:\n"
    "  node-version:\n"
    "    description: 'Version Spec of the version to use.'\n"
    "    default: 20\n"
    "  cache:\n"
    "    description: 'Used to specify a package manager for caching.'\n"
    "runs:\n"
    "  using: node20\n";

// Wraps a fake HTTP server. Each run points the CLI at the server through BRISKO_GITHUB_RAW_URL
// and puts "migrate" in front of the arguments, so tests pass only the action flags.
struct RawServer {
  FakeHttpServer server;
  RunResult run(const std::vector<std::string>& args, const std::string& dir = "",
                Env env = {}) {
    // Env is taken by value, so this append leaves the caller's list unchanged, and the URL comes
    // after any entries the caller gave.
    env.emplace_back("BRISKO_GITHUB_RAW_URL", server.url());
    std::vector<std::string> full = {"migrate"};
    full.insert(full.end(), args.begin(), args.end());
    return runBrisko({.args = full, .dir = dir, .env = env});
  }
};

// Each malformed reference must exit with code 1 and print its own message, and the request count
// at the end shows that none of them reached the server.
TEST(MigrateAction, ReferencesAreCheckedBeforeAnyRequest) {
  RawServer raw;
  // There are two kinds of error: a reference without both "/" and "@" is unrecognized, while an
  // underscore, "..", a slash after "@" or a percent-encoded segment is rejected.
  const std::pair<std::string, std::string> cases[] = {
      {"actions/setup-node", "unrecognized action ref \"actions/setup-node\" — expected owner/repo@ref"},
      {"actions@v4", "unrecognized action ref \"actions@v4\" — expected owner/repo@ref"},
      {"my_org/tool@main", "rejected action ref \"my_org/tool@main\" — invalid characters or traversal"},
      {"o/../x@main", "rejected action ref \"o/../x@main\" — invalid characters or traversal"},
      {"o/r@feature/x", "rejected action ref \"o/r@feature/x\" — invalid characters or traversal"},
      {"o/r/%2e%2e@main", "rejected action ref \"o/r/%2e%2e@main\" — invalid characters or traversal"},
  };
  for (const auto& [ref, error] : cases) {
    RunResult r = raw.run({"--action", ref});
    EXPECT_EQ(r.exitCode, 1) << ref;
    EXPECT_TRUE(contains(stripAnsi(r.out), "  ✗ " + error + "\n")) << r.out;
  }
  // An empty --action value is reported as missing rather than as an unrecognized reference.
  RunResult missing = raw.run({"--action", ""});
  EXPECT_TRUE(contains(stripAnsi(missing.out), "  ✗ --action is required (e.g. actions/setup-node@v4)\n"));
  // The short -o is not one of this parser's flags.
  RunResult shortFlag = raw.run({"--action", "actions/setup-node@v4", "-o", "x.yml"});
  EXPECT_EQ(shortFlag.exitCode, 1);
  // Unlike the other messages, which go to stdout, the unknown-flag error and usage line go to
  // stderr.
  EXPECT_TRUE(contains(shortFlag.err, "flag provided but not defined: -o\nUsage of migrate --action:\n")) << shortFlag.err;
  EXPECT_EQ(raw.server.requestCount(), 0u);
}

TEST(MigrateAction, PrintsTheFiveLineEntry) {
  RawServer raw;
  // action.yml answers 404, so the fetch falls back to action.yaml; the two recorded requests
  // below confirm that order.
  raw.server.respond("GET", "/actions/setup-node/v4/action.yml", 404, "404: Not Found", "text/plain");
  raw.server.respond("GET", "/actions/setup-node/v4/action.yaml", 200, std::string(kSetupNode), "text/plain");
  RunResult r = raw.run({"--action", "actions/setup-node@v4", "--input", "cache=npm", "--input=unknown=1"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // The stage name is a lower-case hyphenated form of the action's name field. The with: keys are
  // listed in sorted order and every value is single-quoted, so the default 20 becomes '20', and
  // the unknown=1 input appears nowhere in the entry.
  EXPECT_EQ(stripAnsi(r.out),
            "════════════════════════════════════════\n"
            "   Brisko Migrate: Marketplace Action\n"
            "════════════════════════════════════════\n"
            "  i Resolving actions/setup-node@v4\n"
            "  ✓ Fetched " + raw.server.url() + "/actions/setup-node/v4/action.yaml — 2 inputs\n"
            "\n"
            "- name: setup-node-js-environment\n"
            "  uses: actions/setup-node@v4\n"
            "  with:\n"
            "    cache: 'npm'\n"
            "    node-version: '20'\n");
  auto requests = raw.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/actions/setup-node/v4/action.yml");
  EXPECT_EQ(requests[1].path, "/actions/setup-node/v4/action.yaml");
}

TEST(MigrateAction, FetchFailures) {
  {
    // Both file names fail, so the run makes exactly two requests and the error names the
    // reference.
    RawServer raw;  // every file answers 404
    raw.server.setDefault({404, "Not Found"});
    RunResult r = raw.run({"--action", "o/r@main"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(stripAnsi(r.out), "  ✗ fetch action.yml: no action.yml at o/r@main\n")) << r.out;
    EXPECT_EQ(raw.server.requestCount(), 2u);
  }
  {
    // A server that never answers: the wait is a setting (10 s by default).
    RawServer raw;
    raw.server.hang("GET", "/*");
    // A reference with a path after owner/repo is fetched as /owner/repo/ref/path/action.yml. The
    // 2s setting keeps the run well under the 10 s default.
    RunResult r = raw.run({"--action", "o/r/sub/dir@v1"}, "", {{"BRISKO_ACTION_FETCH_TIMEOUT", "2s"}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(stripAnsi(r.out), "  ✗ fetch action.yml: ")) << r.out;
    EXPECT_LT(r.elapsed, 10s);
    // Unlike a 404, a timeout does not go on to try action.yaml.
    ASSERT_EQ(raw.server.requestCount(), 1u);  // a transport error ends the search
    EXPECT_EQ(raw.server.requests()[0].path, "/o/r/v1/sub/dir/action.yml");
  }
  {
    // A redirect is followed (from https, only to https); the answer is read as usual.
    RawServer raw;
    // The redirect target is on the same fake server. The name comes from the redirected body,
    // while uses keeps the reference as it was given.
    raw.server.redirect("GET", "/o/r/v1/action.yml", 302, raw.server.url() + "/moved.yml");
    raw.server.respond("GET", "/moved.yml", 200, "name: Moved\n", "text/plain");
    RunResult r = raw.run({"--action", "o/r@v1"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(contains(stripAnsi(r.out), "\n- name: moved\n  uses: o/r@v1\n")) << r.out;
    EXPECT_TRUE(contains(stripAnsi(r.out),
                         "  ● action declares no inputs — may be a Docker/JS action without documented parameters\n"));
  }
}

TEST(MigrateAction, WarnsAboutRequiredInputs) {
  RawServer raw;
  // The input is required and has no default, so nothing can fill it.
  raw.server.respond("GET", "/o/r/v1/action.yml", 200, "name: Deploy\ninputs:\n  token:\n    required: true\n",
                     "text/plain");
  RunResult r = raw.run({"--action", "o/r@v1"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(stripAnsi(r.out),
                       "  ● required input \"token\" has no default — supply --input token=<value>\n\n"
                       "- name: deploy\n  uses: o/r@v1\n"))
      << r.out;
  // With no value to emit, the whole with: block is left out, not printed empty.
  EXPECT_FALSE(contains(r.out, "with:"));
}

// --output places the entry so that the file still loads with one more stage.
TEST(MigrateAction, AppendsToPipelineFiles) {
  RawServer raw;
  raw.server.respond("GET", "/actions/setup-node/v4/action.yml", 200, std::string(kSetupNode), "text/plain");
  TempDir d;
  d.write(".gitlab-ci.yml", "build:\n  script:\n    - make\n");
  // This conversion must succeed before the loop runs. The loop then covers a file that does not
  // exist yet (new.yml), brisko.yml, and a file whose last top-level key is not stages.
  ASSERT_EQ(runBrisko({.args = {"migrate", ".gitlab-ci.yml"}, .dir = d.path()}).exitCode, 0);
  // A deploy key follows stages here, so text appended at the end of the file would land under
  // deploy; the loaded stage count shows the entry went into stages.
  d.write("last-not-stages.yml", "stages:\n  - name: build\n    checks:\n      - make\ndeploy:\n  - name: site\n    run: echo\n");

  for (const std::string file : {"new.yml", "brisko.yml", "last-not-stages.yml"}) {
    SCOPED_TRACE(file);
    std::size_t before = 0;
    // before stays 0 for a file that does not exist, so new.yml must load with exactly one stage.
    if (fs::exists(d.file(file))) before = config::Load(d.file(file))->Stages.size();
    RunResult r = raw.run({"--action", "actions/setup-node@v4", "--output", file}, d.path());
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(stripAnsi(r.out).ends_with("  ✓ Appended stage to " + file + "\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "uses:"));  // the entry goes to the file only
    auto p = config::Load(d.file(file));
    ASSERT_TRUE(p.has_value()) << d.read(file);
    ASSERT_EQ(p->Stages.size(), before + 1);
    EXPECT_EQ(p->Stages.back().Name, "setup-node-js-environment");
    // Four-space indentation places the entry inside the stages list. Only node-version appears,
    // because this run passes no --input.
    EXPECT_TRUE(contains(d.read(file), "    uses: actions/setup-node@v4\n    with:\n      node-version: '20'\n"));
  }
  struct stat st{};
  ASSERT_EQ(::stat(d.file("new.yml").c_str(), &st), 0);
  // Only the permission bits are compared; the newly created file must be 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // A file that does not load is left as it was.
  d.write("broken.yml", "stages: [\n");
  RunResult broken = raw.run({"--action", "actions/setup-node@v4", "--output", "broken.yml"}, d.path());
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_TRUE(contains(stripAnsi(broken.out), "  ✗ broken.yml does not load (left unchanged): ")) << broken.out;
  // The byte-for-byte comparison proves that a failed append writes nothing.
  EXPECT_EQ(d.read("broken.yml"), "stages: [\n");
}

// Whatever the server sends, the command ends in bounded time with an entry that loads or
// a clear error.
TEST(MigrateAction, HostileActionFiles) {
  RawServer raw;
  std::string binary;
  // Builds 4096 bytes that are not valid text; they are appended after the YAML lines.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 131) % 256);
  // The name holds control bytes, one input key contains ": ", one default contains a newline, and
  // another is a backslash followed by a comment. The written entry must still load as exactly one
  // stage.
  raw.server.respond("GET", "/o/bin/v1/action.yml", 200,
                     "name: \"\x1b]0;title\x07: evil\"\ninputs:\n  \"a: b\":\n    default: \"x\ny\"\n  k:\n"
                     "    default: '\\' # \x01\n" + binary,
                     "text/plain");
  // The body is 1 MiB plus one byte, one more than the 1048576 bytes named in the error.
  raw.server.respond("GET", "/o/huge/v1/action.yml", 200, std::string((std::size_t{1} << 20) + 1, 'a'), "text/plain");

  TempDir d;
  RunResult r = raw.run({"--action", "o/bin@v1", "--output", "p.yml"}, d.path());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // The control bytes from the name field must not reach the terminal output.
  EXPECT_EQ(r.out.find('\x07'), std::string::npos);
  auto p = config::Load(d.file("p.yml"));
  ASSERT_TRUE(p.has_value()) << d.read("p.yml");
  EXPECT_EQ(p->Stages.size(), 1u);

  RunResult huge = raw.run({"--action", "o/huge@v1"});
  EXPECT_EQ(huge.exitCode, 1);
  EXPECT_TRUE(contains(stripAnsi(huge.out), "  ✗ fetch action.yml: action.yml is larger than 1048576 bytes\n"))
      << huge.out;
}

}  // namespace
}  // namespace brisko::testkit
