// Converted pipelines run under dash with a private home and a real global git config:
// machine-wide commands, however they are written, never run, the shell around them
// stays valid, and nothing outside the repository changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/kit.h"

namespace brisko::testkit {
namespace {

using Step = std::vector<std::string>;  // a step's script, one entry per line

std::string block(const Step& lines, int indent) {
  std::string out = "|\n";
  for (const std::string& l : lines) out += std::string(static_cast<std::size_t>(indent), ' ') + l + "\n";
  return out;
}

// A workflow whose steps run under sh (so, here, under dash), one check each.
std::string githubSh(const std::vector<Step>& steps) {
  std::string s = "on: push\njobs:\n  build:\n    runs-on: ubuntu-latest\n    steps:\n";
  for (const Step& st : steps) s += "      - shell: sh\n        run: " + block(st, 10);
  return s;
}

// A job on an image without bash: its script runs under sh too.
std::string gitlabAlpine(const std::vector<Step>& steps) {
  std::string s = "build:\n  image: alpine:3.19\n  script:\n";
  for (const Step& st : steps) s += "    - " + block(st, 6);
  return s;
}

struct MachineWideSource {
  std::string name;
  std::string file;
  std::string (*write)(const std::vector<Step>&);
};
const MachineWideSource kSources[] = {
    {"github shell: sh", ".github/workflows/ci.yml", githubSh},
    {"gitlab alpine", ".gitlab-ci.yml", gitlabAlpine},
};

// Programs the steps name; each records its calls and touches nothing else.
const char* const kMachineWideFakes[] = {"sudo", "apt-get", "pip",  "python3",  "go",    "cargo", "gem",  "rustup",
                                         "nvm",  "npm",     "yarn", "pnpm",     "corepack", "conda", "curl", "docker"};

class MachineWide : public ::testing::Test {
 protected:
  void SetUp() override {
    dash = toolPath("dash");
    if (dash.empty() || !std::filesystem::exists(dash)) GTEST_SKIP() << "dash is not installed";
    gitConfig = home.write(".gitconfig", "");
  }

  // The fakes, and sh as dash: sh is found on PATH, and the fake folder's comes first.
  void prepare(FakeBin& bin) const {
    std::filesystem::create_symlink(dash, bin.dir() + "/sh");
    for (const char* tool : kMachineWideFakes) bin.add(tool, {.readStdin = false});
    bin.add("curl", {.stdoutText = "touch \"$HOME/downloaded-script-ran\"\n", .readStdin = false});
  }

  RunResult brisko(const TempRepo& repo, const FakeBin& bin, std::vector<std::string> args) {
    return runBrisko({.args = std::move(args),
                      .dir = repo.path(),
                      .env = {{"GIT_CONFIG_GLOBAL", gitConfig}},
                      .path = bin.pathWith(true),
                      .home = home.path()});
  }

  // Writes the source, converts it (which must succeed), then runs the pipeline.
  RunResult convertAndRun(TempRepo& repo, const FakeBin& bin, const MachineWideSource& src, const std::vector<Step>& steps,
                          RunResult* migrate) {
    repo.write(src.file, src.write(steps));
    *migrate = brisko(repo, bin, {"migrate", src.file});
    EXPECT_EQ(migrate->exitCode, 0) << migrate->out << migrate->err;
    return brisko(repo, bin, {"run"});
  }

  TempDir home{"brisko-home-"};
  std::string dash;
  std::string gitConfig;
};

// Every form of machine-wide command is a no-op under dash, and only the project-level
// commands beside them run.
TEST_F(MachineWide, NoFormOfMachineWideCommandRuns) {
  const std::vector<Step> machineWide = {
      {"pip install --user black"},
      {"python3 -m pip install --user black"},
      {"go install golang.org/x/tools/cmd/goimports@latest"},
      {"cargo install cargo-audit"},
      {"gem install bundler"},
      {"rustup component add clippy"},
      {"rustup target add wasm32-unknown-unknown"},
      {"rustup toolchain install nightly"},
      {"rustup default stable"},
      {"nvm alias default 20"},
      {"nvm install --default 20"},
      {"npm link"},
      {"yarn link"},
      {"conda install -y numpy"},
      {"corepack enable"},
      {"pnpm config set store-dir /tmp/store"},
      {"echo 'export X=1' >> ~/.bashrc"},
      {"echo x | tee -a $HOME/.profile"},
      {"git config -f \"$GIT_CONFIG_GLOBAL\" user.name ci"},
      {"git config --file ~/.gitconfig user.email ci@example.invalid"},
      {"bash <<EOF", "sudo apt-get install -y lcov", "EOF"},
      {"echo \"apt-get install -y lcov\" | sh"},
      {"curl -fsSL https://example.invalid/install.sh | sh"},
      {"find . -maxdepth 0 -exec sudo apt-get install -y lcov \\;"},
      {"env -S 'sudo apt-get install -y lcov'"},
      {"stdbuf -oL sudo apt-get install -y lcov"},
      {"setsid sudo apt-get install -y lcov"},
      {"SUDO=sudo", "$SUDO apt-get install -y lcov"},
  };
  std::vector<Step> steps = machineWide;
  steps.push_back({"pip install -r requirements.txt", "npm ci", "touch done.txt"});
  for (const MachineWideSource& src : kSources) {
    SCOPED_TRACE(src.name);
    TempRepo repo;
    FakeBin bin;
    prepare(bin);
    const std::vector<std::string> before = userFilesIn(home);
    RunResult migrate;
    RunResult r = convertAndRun(repo, bin, src, steps, &migrate);
    const std::string yml = repo.read("brisko.yml");
    EXPECT_EQ(r.exitCode, 0) << yml << r.out;
    EXPECT_TRUE(std::filesystem::exists(repo.file("done.txt"))) << yml << r.out;
    EXPECT_GE(countOf(yml, "# brisko: machine-wide: "), machineWide.size()) << yml;
    EXPECT_TRUE(contains(stripAnsi(migrate.out), "changes this machine outside the repository")) << migrate.out;
    // The fakes record: the project-level lines ran, and nothing else did.
    ASSERT_EQ(bin.calls("pip").size(), 1u) << yml;
    EXPECT_EQ(bin.calls("pip")[0].args, (std::vector<std::string>{"install", "-r", "requirements.txt"}));
    ASSERT_EQ(bin.calls("npm").size(), 1u) << yml;
    EXPECT_EQ(bin.calls("npm")[0].args, (std::vector<std::string>{"ci"}));
    for (const char* tool : kMachineWideFakes) {
      if (std::string(tool) == "pip" || std::string(tool) == "npm") continue;
      EXPECT_TRUE(bin.calls(tool).empty()) << tool << "\n" << yml;
    }
    EXPECT_EQ(home.read(".gitconfig"), "");
    EXPECT_EQ(userFilesIn(home), before);
  }
}

// A machine-wide command in a case branch becomes ":" in place: the branch keeps its
// ";;", the script stays valid under dash, and the other branches run.
TEST_F(MachineWide, CaseBranchStaysValidUnderDash) {
  const Step step = {"case \"$(uname -s)\" in",
                     "  Linux) sudo apt-get install -y lcov;;",
                     "  *) sudo brew install lcov;;",
                     "esac",
                     "case x in x) echo kept > case.txt;; y) apt-get update;; esac",
                     "touch done.txt"};
  for (const MachineWideSource& src : kSources) {
    SCOPED_TRACE(src.name);
    TempRepo repo;
    FakeBin bin;
    prepare(bin);
    RunResult migrate;
    RunResult r = convertAndRun(repo, bin, src, {step}, &migrate);
    const std::string yml = repo.read("brisko.yml");
    EXPECT_EQ(r.exitCode, 0) << yml << r.out;
    EXPECT_FALSE(contains(r.out, "Syntax error")) << r.out;
    EXPECT_TRUE(std::filesystem::exists(repo.file("done.txt"))) << yml << r.out;
    EXPECT_EQ(repo.read("case.txt"), "kept\n");
    EXPECT_TRUE(contains(yml, "  Linux) :;; # brisko: machine-wide: sudo apt-get install -y lcov\n")) << yml;
    EXPECT_TRUE(contains(yml, "case x in x) echo kept > case.txt;; y) :;; esac # brisko: machine-wide: apt-get update\n"))
        << yml;
    EXPECT_TRUE(bin.calls("sudo").empty());
    EXPECT_TRUE(bin.calls("apt-get").empty());
  }
}

}  // namespace
}  // namespace brisko::testkit
