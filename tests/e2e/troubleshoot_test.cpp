// `brisko troubleshoot` (and `ts`): five sections, one fix line per problem, a count.
#include <gtest/gtest.h>

#include "support/kit.h"

namespace brisko::testkit {
namespace {

// Every tool present; git answers `remote -v` with an origin and the hooks query as at the
// top of a working tree with the default hooks folder.
FakeBin healthyTools() {
  FakeBin bin;
  bin.add("git", {.script = "case \"$1\" in\n"
                            "  remote) printf 'origin\\thttps://git.example/o/r.git (fetch)\\n' ;;\n"
                            "  rev-parse) printf '\\n.git/hooks\\n' ;;\n"
                            "  *) exit 128 ;;\n"
                            "esac"});
  for (const char* tool : {"go", "node", "docker"}) bin.add(tool);
  return bin;
}

// A project that passes every section.
void makeHealthy(const TempDir& dir) {
  dir.write("brisko.yml", "checks:\n  - go vet ./...\n");  // top-level checks, no stages
  dir.write("go.mod", "module example.com/x\n\ngo 1.22\n");
  dir.write(".git/hooks/pre-push", "#!/bin/sh\nbrisko run\n", 0755);
}

std::string lastLine(const std::string& out) {
  std::string s = stripAnsi(out);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s.substr(s.rfind('\n') + 1);
}

TEST(TroubleshootCommand, EmptyMachineAndFolder) {
  FakeBin nothing;
  TempDir dir;
  RunResult r = runBrisko({.args = {"troubleshoot"}, .dir = dir.path(), .unset = {"ANTHROPIC_API_KEY"},
                           .path = nothing.pathWith(false)});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out),
            "════════════════════════════════════════\n"
            "          Brisko Troubleshoot\n"
            "════════════════════════════════════════\n"
            "\n  Environment\n"
            "  ●   Git not found\n"
            "    Fix: Install from https://git-scm.com/downloads\n"
            "  ●   Go not found\n"
            "    Fix: Install from https://go.dev/dl/\n"
            "  ●   Node.js not found\n"
            "    Fix: Install from https://nodejs.org or: brew install node\n"
            "  ●   Docker not found\n"
            "    Fix: Install from https://docs.docker.com/get-docker/\n"
            "  ●   ANTHROPIC_API_KEY not set (AI features disabled)\n"
            "    Fix: export ANTHROPIC_API_KEY=sk-ant-...\n"
            "\n  Configuration\n"
            "  ●   brisko.yml not found or invalid\n"
            "    Fix: brisko init\n"
            "\n  Project Detection\n"
            "  ●   No projects detected\n"
            "    Fix: Ensure source files exist (package.json, go.mod, etc.)\n"
            "\n  Git Hook\n"
            "  ●   pre-push hook not installed\n"
            "    Fix: brisko init (or create manually)\n"
            "\n  Connectivity\n"
            "  ●   No git remote configured\n"
            "    Fix: git remote add origin <url>\n"
            "\n"
            "  ● 9 issue(s) found — see fixes above\n");
  // The heading is bold and the fix word green.
  EXPECT_NE(r.out.find("\x1b[1m\n  Environment\x1b[0m\n"), std::string::npos);
  EXPECT_NE(r.out.find("    \x1b[32mFix:\x1b[0m brisko init\n"), std::string::npos);
}

TEST(TroubleshootCommand, HealthyProject) {
  FakeBin bin = healthyTools();
  TempDir dir;
  makeHealthy(dir);
  for (const char* word : {"troubleshoot", "ts"}) {
    RunResult r = runBrisko({.args = {word}, .dir = dir.path(), .env = {{"ANTHROPIC_API_KEY", "sk-test"}},
                             .path = bin.pathWith(false)});
    EXPECT_EQ(r.exitCode, 0);
    std::string out = stripAnsi(r.out);
    for (const char* line : {"  ✓   Git installed\n", "  ✓   ANTHROPIC_API_KEY configured\n",
                             "  ✓   brisko.yml found\n", "  ✓   go detected (.)\n", "  ✓   pre-push hook installed\n",
                             "  ✓   Git remote configured\n"}) {
      EXPECT_NE(out.find(line), std::string::npos) << word << ": " << line;
    }
    EXPECT_EQ(lastLine(r.out), "  ✓ No issues found — environment is healthy") << word;
  }
  // Git is asked where it keeps the hooks and which remotes there are; nothing more.
  auto gitCalls = bin.calls("git");
  ASSERT_EQ(gitCalls.size(), 4u);
  EXPECT_EQ(gitCalls[0].args, (std::vector<std::string>{"rev-parse", "--show-cdup", "--git-path", "hooks"}));
  EXPECT_EQ(gitCalls[1].args, (std::vector<std::string>{"remote", "-v"}));
}

TEST(TroubleshootCommand, ConfigurationAndHookProblems) {
  struct Case {
    const char* name;
    const char* pipeline;  // nullptr: no file
    const char* hook;      // nullptr: keep the healthy hook
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {"no pipeline file", nullptr, nullptr, {"  ●   brisko.yml not found or invalid\n"}},
      {"invalid pipeline file", "stages: {broken\n", nullptr, {"  ●   brisko.yml not found or invalid\n"}},
      {"neither stages nor checks", "on: [push]\n", nullptr, {"  ●   No stages or checks defined\n"}},
      {"missing stage folder",
       "stages:\n  - name: api\n    dir: services/api\n    checks: [make]\n  - name: root\n    checks: [make]\n",
       nullptr,
       {"  ●   Stage 'api' dir 'services/api' does not exist\n"}},
      {"foreign hook", nullptr, "#!/bin/sh\nmake lint\n",
       {"  ●   brisko.yml not found or invalid\n", "  ●   pre-push hook exists but doesn't reference brisko\n"}},
  };
  FakeBin bin = healthyTools();
  for (const auto& c : cases) {
    TempDir dir;
    makeHealthy(dir);
    std::remove(dir.file("brisko.yml").c_str());
    if (c.pipeline) dir.write("brisko.yml", c.pipeline);
    if (c.hook) dir.write(".git/hooks/pre-push", c.hook, 0755);
    RunResult r = runBrisko({.args = {"ts"}, .dir = dir.path(), .env = {{"ANTHROPIC_API_KEY", "k"}},
                             .path = bin.pathWith(false)});
    EXPECT_EQ(r.exitCode, 0) << c.name;
    std::string out = stripAnsi(r.out);
    for (const auto& p : c.problems) EXPECT_NE(out.find(p), std::string::npos) << c.name << ": " << p << out;
    EXPECT_EQ(lastLine(r.out), "  ● " + std::to_string(c.problems.size()) + " issue(s) found — see fixes above")
        << c.name;
  }
}

TEST(TroubleshootCommand, Help) {
  RunResult r = runBrisko({.args = {"ts", "-h"}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out),
            "brisko troubleshoot — Diagnose environment issues with actionable fixes. Alias: brisko ts\n\n"
            "Usage:  brisko troubleshoot\n\n"
            "Examples:\n"
            "  brisko troubleshoot\n"
            "  brisko ts\n\n");
}

}  // namespace
}  // namespace brisko::testkit
