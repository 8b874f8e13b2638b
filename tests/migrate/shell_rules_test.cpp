// The shell rules of the source systems and the machine-wide command table.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "migrate/migrate.h"
#include "migrate/shell_rules.h"
#include "roundtrip.h"

namespace brisko::migrate::testing {
namespace {

TEST(ShellRules, ConvertScript) {
  struct Case {
    std::string script;
    std::optional<ShellRule> rule;
    std::string run;
    std::vector<std::string> machineWide;
  };
  const ShellRule github = shellRule(ScriptSource::GitHubDefault);
  const Case cases[] = {
      {"npm test", github, "npm test", {}},
      {"npm test\n", github, "npm test\n", {}},
      {"a\nb\n", github, "bash -e -c 'a\nb\n'", {}},
      {"a\nb", shellRule(ScriptSource::GitHubBash), "bash --noprofile --norc -eo pipefail -c 'a\nb'", {}},
      {"echo 'x'\nb", shellRule(ScriptSource::CircleCI), "bash -eo pipefail -c 'echo '\\''x'\\''\nb'", {}},
      {"a\nb", shellRule(ScriptSource::GitHubSh), "set -e\na\nb", {}},
      {"a\nb", shellRule(ScriptSource::JenkinsSh), "set -e\na\nb", {}},
      {"a\nb", shellRule(ScriptSource::CodeBuildSh), "set -e\na\nb", {}},
      {"a\nb", shellRule(ScriptSource::GitLabSh), "set -e\na\nb", {}},
      {"a\nb", shellRule(ScriptSource::Azure), "bash --noprofile --norc -c 'a\nb'", {}},
      // Another shell: as it stands, machine-wide lines included.
      {"sudo x\ny", std::nullopt, "sudo x\ny", {}},
      // A step with nothing else left runs true.
      {"sudo apt-get install -y lcov", github, "# brisko: machine-wide: sudo apt-get install -y lcov\ntrue",
       {"sudo apt-get install -y lcov"}},
      {"# set up\nnpm config set loglevel error\n", github,
       "# set up\n# brisko: machine-wide: npm config set loglevel error\ntrue", {"npm config set loglevel error"}},
      // A continued line is commented as a whole, indentation kept.
      {"npm ci\n  sudo apt-get install \\\n    lcov\nnpm test\n", shellRule(ScriptSource::GitLabSh),
       "set -e\nnpm ci\n  # brisko: machine-wide: sudo apt-get install \\\n    # brisko: machine-wide: lcov\nnpm test\n",
       {"sudo apt-get install lcov"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ConvertedScript got = convertScript(c.script, c.rule);
    EXPECT_EQ(got.run, c.run);
    EXPECT_EQ(got.machineWide, c.machineWide);
  }
}

TEST(ShellRules, StepContextGoesBeforeTheCommand) {
  EXPECT_EQ(withStepContext("npm test", {}, ""), "npm test");
  EXPECT_EQ(withStepContext("npm test", {{"A", "1"}, {"TOKEN", "\"$NPM_TOKEN\""}}, "web app"),
            "export A=1 TOKEN=\"$NPM_TOKEN\"\ncd 'web app' || exit 1\nnpm test");
  EXPECT_EQ(withStepContext("set -e\nmake", {}, "sub"), "cd sub || exit 1\nset -e\nmake");
  for (const char* good : {"A", "_x", "PATH_2"}) EXPECT_TRUE(isShellName(good)) << good;
  for (const char* bad : {"", "2A", "A-B", "A.B", "A B"}) EXPECT_FALSE(isShellName(bad)) << bad;
}

TEST(ShellRules, MachineWideCommands) {
  const char* const yes[] = {
      "sudo make install",
      "su -c 'make install'",
      "doas make install",
      "/usr/bin/sudo ls",
      "apt-get -y install lcov",
      "apt install -y lcov",
      "apt-get -o Dpkg::Options::=--force-confnew -y upgrade",
      "apt-get update",
      "DEBIAN_FRONTEND=noninteractive apt-get install -y lcov",
      "env -u X DEBIAN_FRONTEND=noninteractive apt-get -q remove lcov",
      "yum install -y gcc",
      "dnf -y remove gcc",
      "apk add --no-cache bash",
      "zypper in -y gcc",
      "pacman -Syu --noconfirm",
      "pacman -S git",
      "pacman -R git",
      "brew install lcov",
      "brew update",
      "git config --global core.autocrlf input",
      "git -C . config --system core.x y",
      "npm config set loglevel error",
      "npm set registry https://r.invalid",
      "yarn config set registry https://r.invalid",
      "pip config set global.timeout 60",
      "pip3 config set global.timeout 60",
      "make && sudo make install",
      "echo x | sudo tee /etc/x",
      "if ! command -v lcov; then sudo apt-get install lcov; fi",
      "(cd build; apt-get install -y lcov)",
  };
  const char* const no[] = {
      "npm ci",
      "npm install",
      "npm config get registry",
      "npm config set --location=project fund false",
      "npm config set -L project fund false",
      "git config user.name ci",
      "git config --local core.x y",
      "apt-cache search lcov",
      "apt list --installed",
      "dnf list installed",
      "apk info",
      "brew list",
      "pacman -Ss git",
      "pacman -Q",
      "echo sudo apt-get install lcov",
      "echo 'x; sudo y'",
      "# sudo apt-get install lcov",
      "pip install -r requirements.txt",
      "yarn install",
      "sudoku --solve",
      "SUDO=1 make",
  };
  for (const char* line : yes) EXPECT_TRUE(isMachineWide(line)) << line;
  for (const char* line : no) EXPECT_FALSE(isMachineWide(line)) << line;
}

TEST(ShellRules, GitHubShells) {
  struct Case {
    std::string shell;
    bool windows;
    std::optional<ShellRule> rule;
  };
  const Case cases[] = {
      {"", false, ShellRule{ScriptShell::Bash, "-e"}},
      {"", true, std::nullopt},
      {"bash", false, ShellRule{ScriptShell::Bash, "--noprofile --norc -eo pipefail"}},
      {"bash", true, ShellRule{ScriptShell::Bash, "--noprofile --norc -eo pipefail"}},
      {"sh", false, ShellRule{ScriptShell::Sh, "-e"}},
      {"bash -l {0}", false, ShellRule{ScriptShell::Bash, "-l"}},
      {"pwsh", false, std::nullopt},
      {"python", false, std::nullopt},
      {"cmd", true, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(gitHubShellRule(c.shell, c.windows), c.rule) << c.shell;
}

TEST(ShellRules, ImagesWithoutBash) {
  EXPECT_TRUE(imageHasBash(""));
  EXPECT_TRUE(imageHasBash("node:20"));
  EXPECT_FALSE(imageHasBash("alpine:3.19"));
  EXPECT_FALSE(imageHasBash("node:20-Alpine"));
  EXPECT_FALSE(imageHasBash("busybox"));
}

// The planned command of the one check whose run holds "second", per source system.
template <class P>
std::string secondRun(const P& p) {
  for (const PlannedStage& s : p.plan.stages) {
    for (const PlannedCheck& c : s.checks) {
      if (c.run && c.run->find("second") != std::string::npos) return *c.run;
    }
  }
  return "<none>";
}

TEST(ShellRules, EachConverterWritesItsSourcesRule) {
  struct Case {
    std::string system;
    std::string run;  // planned command of the two-line step "first\nsecond\n"
    std::string got;
  };
  const Case cases[] = {
      {"github", "bash -e -c 'first\nsecond\n'",
       secondRun(ConvertActionsPlanned(Workflow{.Content = "on: push\njobs:\n  b:\n    steps:\n      - run: |\n"
                                                          "          first\n          second\n"}))},
      {"github shell: bash", "bash --noprofile --norc -eo pipefail -c 'first\nsecond\n'",
       secondRun(ConvertActionsPlanned(Workflow{.Content = "on: push\njobs:\n  b:\n    defaults:\n      run:\n"
                                                          "        shell: bash\n    steps:\n      - run: |\n"
                                                          "          first\n          second\n"}))},
      {"github windows", "first\nsecond\n",
       secondRun(ConvertActionsPlanned(Workflow{.Content = "on: push\njobs:\n  b:\n    runs-on: windows-latest\n"
                                                          "    steps:\n      - run: |\n"
                                                          "          first\n          second\n"}))},
      {"composite sh", "set -e\nfirst\nsecond",
       secondRun(ConvertCompositePlanned("name: a\nruns:\n  using: composite\n  steps:\n    - shell: sh\n"
                                         "      run: |\n        first\n        second\n"))},
      {"codebuild", "set -e\nfirst\nsecond\n",
       secondRun(ConvertBuildspecPlanned("version: 0.2\nphases:\n  build:\n    commands:\n      - |\n"
                                         "        first\n        second\n"))},
      {"gitlab", "bash -eo pipefail -c 'first\nsecond\n'",
       secondRun(ConvertGitLabPlanned("b:\n  script:\n    - |\n      first\n      second\n"))},
      {"gitlab alpine", "set -e\nfirst\nsecond\n",
       secondRun(ConvertGitLabPlanned("image: alpine\nb:\n  script:\n    - |\n      first\n      second\n"))},
      {"bitbucket", "bash -eo pipefail -c 'first\nsecond\n'",
       secondRun(ConvertBitbucketPlanned("pipelines:\n  default:\n    - step:\n        script:\n          - |\n"
                                         "            first\n            second\n"))},
      {"bitbucket alpine step", "set -e\nfirst\nsecond\n",
       secondRun(ConvertBitbucketPlanned("pipelines:\n  default:\n    - step:\n        image: alpine\n"
                                         "        script:\n          - |\n            first\n            second\n"))},
      {"jenkins", "set -e\nfirst\nsecond",
       secondRun(ConvertJenkinsfilePlanned(
           "pipeline {\n  stages {\n    stage('b') { steps { sh \"first\\nsecond\" } }\n  }\n}\n"))},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.run) << c.system;
}

}  // namespace
}  // namespace brisko::migrate::testing
