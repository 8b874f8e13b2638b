// The shell rules of the source systems and the machine-wide command table.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "migrate/actions.h"
#include "migrate/bitbucket.h"
#include "migrate/buildspec.h"
#include "migrate/composite.h"
#include "migrate/gitlab.h"
#include "migrate/jenkins.h"
#include "base/process.h"
#include "migrate/shell_rules.h"
#include "migrate/shell_scan.h"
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
  const ShellRule circle = shellRule(ScriptSource::CircleCI);
  const ShellRule python{ScriptShell::Python, ""};
  const Case cases[] = {
      {"npm test", github, "npm test", {}},
      {"npm test\n", github, "npm test\n", {}},
      {"a\nb\n", github, "bash -e -c 'a\nb\n'", {}},
      {"a\nb", shellRule(ScriptSource::GitHubBash), "bash --noprofile --norc -eo pipefail -c 'a\nb'", {}},
      {"echo 'x'\nb", circle, "bash -eo pipefail -c 'echo '\\''x'\\''\nb'", {}},
      {"a\nb", shellRule(ScriptSource::GitHubSh), "set -e\na\nb", {}},
      {"a\nb", shellRule(ScriptSource::JenkinsSh), "set -e\na\nb", {}},
      {"a\nb", shellRule(ScriptSource::CodeBuildSh), "set -e\na\nb", {}},
      {"a\nb", shellRule(ScriptSource::GitLabSh), "set -e\na\nb", {}},
      {"a\nb", shellRule(ScriptSource::Azure), "bash --noprofile --norc -c 'a\nb'", {}},
      // Another shell: as it stands, machine-wide lines included.
      {"sudo x\ny", std::nullopt, "sudo x\ny", {}},
      // A step with nothing else left is its no-op, which passes.
      {"sudo apt-get install -y lcov", github, ": # brisko: machine-wide: sudo apt-get install -y lcov",
       {"sudo apt-get install -y lcov"}},
      {"# set up\nnpm config set loglevel error\n", github,
       "# set up\n: # brisko: machine-wide: npm config set loglevel error\n", {"npm config set loglevel error"}},
      // A continued line is commented as a whole, indentation kept.
      {"npm ci\n  sudo apt-get install \\\n    lcov\nnpm test\n", shellRule(ScriptSource::GitLabSh),
       "set -e\nnpm ci\n  : # brisko: machine-wide: sudo apt-get install \\\n    : # brisko: machine-wide: lcov\nnpm "
       "test\n",
       {"sudo apt-get install lcov"}},
      // The no-op keeps a branch whose only command was commented valid shell.
      {"if [ -n \"$CI\" ]; then\n  sudo apt-get install -y lcov\nfi\nmake\n", shellRule(ScriptSource::GitHubSh),
       "set -e\nif [ -n \"$CI\" ]; then\n  : # brisko: machine-wide: sudo apt-get install -y lcov\nfi\nmake\n",
       {"sudo apt-get install -y lcov"}},
      // A here-document's body is data: a Dockerfile line stays as it is written.
      {"cat > Dockerfile <<'EOF'\nFROM debian\nRUN apt-get install -y curl\nEOF\ndocker build .\n",
       shellRule(ScriptSource::GitHubSh),
       "set -e\ncat > Dockerfile <<'EOF'\nFROM debian\nRUN apt-get install -y curl\nEOF\ndocker build .\n", {}},
      {"cat <<-END > x\n\tsudo rm -rf /\n\tEND\napt-get update\n", shellRule(ScriptSource::GitHubSh),
       "set -e\ncat <<-END > x\n\tsudo rm -rf /\n\tEND\n: # brisko: machine-wide: apt-get update\n",
       {"apt-get update"}},
      // The body of a command that is commented out would run as commands: it goes with it.
      {"sudo tee /etc/x <<EOF\nrm -rf build\nEOF\nmake\n", shellRule(ScriptSource::GitHubSh),
       "set -e\n: # brisko: machine-wide: sudo tee /etc/x <<EOF\n: # brisko: machine-wide: rm -rf build\n"
       ": # brisko: machine-wide: EOF\nmake\n",
       {"sudo tee /etc/x <<EOF"}},
      // A here-document inside a substitution is data too.
      {"msg=$(cat <<EOF\nsudo apt-get install x\nEOF\n)\necho \"$msg\"\n", shellRule(ScriptSource::GitHubSh),
       "set -e\nmsg=$(cat <<EOF\nsudo apt-get install x\nEOF\n)\necho \"$msg\"\n", {}},
      // A quoted text over several lines is one command: a line of it is never commented.
      {"git commit -m \"notes\nsudo apt-get install x\"\nmake\n", shellRule(ScriptSource::GitHubSh),
       "set -e\ngit commit -m \"notes\nsudo apt-get install x\"\nmake\n", {}},
      // One-line steps that sh would run differently run under their source's shell.
      {"node build.js | tee log.txt", circle, "bash -eo pipefail -c 'node build.js | tee log.txt'", {}},
      {"node build.js | tee log.txt", shellRule(ScriptSource::GitHubBash),
       "bash --noprofile --norc -eo pipefail -c 'node build.js | tee log.txt'", {}},
      {"false | true", github, "false | true", {}},
      {"a | b", shellRule(ScriptSource::Azure), "a | b", {}},
      {"a | b", shellRule(ScriptSource::GitLabSh), "a | b", {}},
      {"[[ -f x ]] && make", github, "bash -e -c '[[ -f x ]] && make'", {}},
      {"[[ -f x ]] && make", shellRule(ScriptSource::GitLabSh), "[[ -f x ]] && make", {}},
      {"[[ -f x ]] && make", shellRule(ScriptSource::JenkinsSh), "[[ -f x ]] && make", {}},
      {"echo '[[ a | b ]]'", circle, "echo '[[ a | b ]]'", {}},
      // Python and PowerShell run under their interpreters, machine-wide look-alikes untouched.
      {"import os\nos.system('sudo x')\n", python,
       "python3 /dev/fd/3 3<<'BRISKO_SCRIPT'\nimport os\nos.system('sudo x')\nBRISKO_SCRIPT\n", {}},
      {"print(1)", python, "python3 /dev/fd/3 3<<'BRISKO_SCRIPT'\nprint(1)\nBRISKO_SCRIPT\n", {}},
      {"Write-Output hi", ShellRule{ScriptShell::Pwsh, ""},
       "pwsh -command '$ErrorActionPreference = '\\''stop'\\''\nWrite-Output hi\nif ((Test-Path -LiteralPath "
       "variable:\\LASTEXITCODE)) { exit $LASTEXITCODE }\n'",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ConvertedScript got = convertScript(c.script, c.rule);
    EXPECT_EQ(got.run, c.run);
    EXPECT_EQ(got.machineWide, c.machineWide);
  }
}

// Lines that dash does not read as bash does, and look-alikes that it reads the same way.
TEST(ShellRules, BashOnlySyntax) {
  const ShellRule bash = shellRule(ScriptSource::GitHubDefault);  // bash without pipefail
  const char* const bashOnly[] = {
      "[[ -f x ]]",
      "if [[ $a == b ]]; then echo y; fi",
      "(( n += 1 ))",
      "diff <(sort a) <(sort b)",
      "tee >(wc -l) < x",
      "echo $'a\\tb'",
      "mkdir -p build/{debug,release}",
      "cp x{,.bak}",
      "echo {1..3}",
      "arr=(a b c)",
      "echo ${arr[0]}",
      "echo ${#arr[@]}",
      "function f { echo; }",
      "source ./env.sh",
      "make &> log",
      "make |& tee log",
      "echo ${v//a/b}",
      "echo ${v/a/b}",
      "echo ${v:1:2}",
      "echo ${v: -1}",
      "echo ${!name}",
      "echo ${v^^}",
      "[ \"$a\" == b ]",
      "test $a == b",
      "select x in a b; do break; done",
      "shopt -s globstar",
      "declare -A m",
      "typeset x=1",
      "set -o pipefail",
      "set -euo pipefail",
      "time make",
      "let n=1",
      "x+=1",
      "cat <<< \"$v\"",
      "echo -e 'a\\nb'",
      "read -s -p pw x",
      "trap 'echo' ERR",
      "pushd sub",
      "echo \"$(echo $'x')\"",
      "out=$( [[ -d x ]] && echo y )",
      "printf -v x %s y",
  };
  const char* const same[] = {
      "npm test",
      "echo '[[ x ]]'",
      "echo \"{a,b}\"",
      "echo '$'\"'\"'x'",
      "echo 'a=(b)'",
      "find . -name '*.js' -exec rm {} +",
      "find . -exec echo {} \\;",
      "git log @{u}..HEAD",
      "echo ${v:-default} ${v:=x} ${v#pre} ${v%suf} ${#v} ${!}",
      "echo $((1 << 2)) $(( a < b ))",
      "[ \"$a\" = b ]",
      "echo a == b",
      "make 2>&1 > log",
      "make >| log",
      "a || b",
      "a && b & wait",
      "f() { echo; }",
      "{ echo a; echo b; }",
      "set -eu",
      "echo -n x",
      "read -r line",
      "# [[ commented ]]",
      "echo x # [[ a ]] {a,b}",
      "awk '{print $1, $2}' file",
      "curl -d '{\"a\":1,\"b\":2}' x",
      "echo \"${v}\" '${a[0]}'",
      "export A=1 B=\"two words\"",
      "case $x in a|b) echo;; esac",
  };
  for (const char* line : bashOnly) EXPECT_TRUE(needsOwnShell(line, bash)) << line;
  for (const char* line : same) EXPECT_FALSE(needsOwnShell(line, bash)) << line;
  // sh sources: never.
  for (const char* line : bashOnly) EXPECT_FALSE(needsOwnShell(line, shellRule(ScriptSource::GitLabSh))) << line;
}

// A pipe hides its left side's failure from sh; sources with pipefail see it.
TEST(ShellRules, PipesUnderPipefail) {
  const ShellRule pipefail = shellRule(ScriptSource::CircleCI);
  const char* const pipes[] = {"a | b", "a|b", "a && b | c", "x=$(a | b)", "echo \"$(a | b)\"", "a `b | c`"};
  const char* const none[] = {"a || b", "echo 'a | b'", "echo \"a | b\"", "echo a \\| b", "make >| log",
                              "# a | b", "echo $((1 | 2))"};
  for (const char* line : pipes) EXPECT_TRUE(needsOwnShell(line, pipefail)) << line;
  for (const char* line : none) EXPECT_FALSE(needsOwnShell(line, pipefail)) << line;
  struct Rule {
    ScriptSource source;
    bool pipefail;
  };
  const Rule rules[] = {
      {ScriptSource::GitHubDefault, false}, {ScriptSource::GitHubBash, true},     {ScriptSource::GitHubSh, false},
      {ScriptSource::CircleCI, true},       {ScriptSource::GitLabBash, true},     {ScriptSource::GitLabSh, false},
      {ScriptSource::BitbucketBash, true},  {ScriptSource::BitbucketSh, false},   {ScriptSource::CodeBuildSh, false},
      {ScriptSource::CodeBuildBash, false}, {ScriptSource::JenkinsSh, false},     {ScriptSource::Azure, false},
  };
  for (const Rule& r : rules) {
    EXPECT_EQ(runsWithPipefail(shellRule(r.source)), r.pipefail) << static_cast<int>(r.source);
    EXPECT_EQ(needsOwnShell("a | b", shellRule(r.source)), r.pipefail) << static_cast<int>(r.source);
  }
  EXPECT_TRUE(runsWithPipefail(ShellRule{ScriptShell::Bash, "-o pipefail -e"}));
  EXPECT_FALSE(runsWithPipefail(ShellRule{ScriptShell::Bash, "-l"}));
}

// A script longer than one argument may be is read from a here-document, delimited by a
// line the script does not hold.
TEST(ShellRules, ScriptsOverTheArgumentLimit) {
  // Compared without printing: the texts are over 128 KiB.
  const ShellRule bash = shellRule(ScriptSource::CircleCI);
  std::string small(proc::kMaxArgumentLength, 'x');
  EXPECT_TRUE(underShell(small, bash) == "bash -eo pipefail -c " + small);
  std::string big = "BRISKO_SCRIPT\n" + std::string(proc::kMaxArgumentLength, 'x');
  EXPECT_TRUE(underShell(big, bash) ==
              "bash -eo pipefail /dev/fd/3 3<<'BRISKO_SCRIPT_1'\n" + big + "\nBRISKO_SCRIPT_1\n");
  std::string pwsh = underShell(small, ShellRule{ScriptShell::Pwsh, ""});
  EXPECT_TRUE(pwsh.starts_with("pwsh -command '. ([scriptblock]::Create([IO.File]::ReadAllText(\"/dev/fd/3\")))' "
                               "3<<'BRISKO_SCRIPT'\n$ErrorActionPreference = 'stop'\nxxx"))
      << pwsh.substr(0, 200);
  // The sh form holds the script itself: the runner passes a long command through a file.
  EXPECT_TRUE(underShell(big, shellRule(ScriptSource::GitHubSh)) == "set -e\n" + big);
}

TEST(ShellRules, HereDocumentsAndCommands) {
  struct Case {
    std::string text;
    std::vector<std::string> delimiters;
    bool open;
  };
  const Case cases[] = {
      {"cat <<EOF > x", {"EOF"}, false},
      {"cat <<'EOF' | sh", {"EOF"}, false},
      {"cat << \"E O\"", {"E O"}, false},
      {"cat <<-EOF; cat <<X", {"EOF", "X"}, false},
      {"cat <<< EOF", {}, false},
      {"echo '<<EOF'", {}, false},
      {"echo $((1<<2))", {}, false},
      {"echo \"open", {}, true},
      {"echo 'open", {}, true},
      {"echo $(open", {}, true},
      {"echo ok # don't", {}, false},
      // A body within the text is read as data, and is no longer to come.
      {"cat <<EOF\nsudo x \"\nEOF\ncat <<END", {"END"}, false},
      {"x=$(cat <<EOF\n)\nEOF\n)", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ShellScan scan = scanShell(c.text);
    std::vector<std::string> delimiters;
    for (const HereDoc& d : scan.hereDocs) delimiters.push_back(d.delimiter);
    EXPECT_EQ(delimiters, c.delimiters);
    EXPECT_EQ(scan.open, c.open);
  }
  EXPECT_TRUE(scanShell("cat <<-EOF").hereDocs.at(0).stripTabs);
  // Nesting past any real script is left unread rather than followed down the stack.
  std::string deep = "echo ";
  for (int i = 0; i < 100000; ++i) deep += "$(\"${";
  EXPECT_TRUE(scanShell(deep).open);
  EXPECT_FALSE(isMachineWide(deep));
  // Words as the command receives them; redirections are not words.
  ShellScan scan = scanShell("A=1 \"sudo\" 'x y' z\\ w 2>/dev/null <in >>out; echo \"$(apt-get update)\"");
  ASSERT_EQ(scan.commands.size(), 3u);
  std::vector<std::string> first;
  for (const ShellWord& w : scan.commands[0]) first.push_back(w.text);
  EXPECT_EQ(first, (std::vector<std::string>{"A=1", "sudo", "x y", "z w"}));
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
      // Global installs and user-wide settings of language package managers.
      "npm install -g typescript",
      "npm i -g typescript",
      "npm install --global typescript",
      "npm -g uninstall typescript",
      "npm update --location=global",
      "yarn global add typescript",
      "pnpm add -g typescript",
      "pnpm add --global typescript",
      "composer global require phpunit/phpunit",
      "composer self-update",
      "composer selfupdate --2",
      "bundle config set path vendor/bundle",
      "bundle config set --global jobs 4",
      "bundle config path vendor/bundle",
      "python3 -m pip config set global.timeout 60",
      "python -m pip config set global.index-url https://r.invalid",
      "python3.12 -m pip config set global.timeout 60",
      // Wrappers that run the command after them.
      "timeout 60 apt-get update",
      "timeout -s KILL 5m sudo make install",
      "nice -n 10 apt-get install -y lcov",
      "echo lcov | xargs sudo apt-get install",
      "xargs -n 1 npm i -g < tools.txt",
      "env -i sudo make install",
      "command sudo make install",
      "time sudo make install",
      "time -p apt-get update",
      "nohup sudo make install &",
      "sh -c 'apt-get update'",
      "bash -ec \"sudo make install\"",
      "/bin/sh -xc 'brew install lcov'",
      "timeout 10 sh -c 'npm i -g typescript'",
      "eval 'sudo make install'",
      "eval sudo make install",
      "echo \"$(sudo cat /etc/shadow)\"",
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
      "npm i lodash",
      "npm install --save-dev typescript",
      "npm ls -g",
      "npm root -g",
      "yarn global list",
      "yarn global bin",
      "yarn add typescript",
      "pnpm add typescript",
      "pnpm install",
      "composer install",
      "composer require phpunit/phpunit",
      "bundle config set --local path vendor/bundle",
      "bundle config get path",
      "bundle config",
      "bundle install",
      "python3 -m pip install -r requirements.txt",
      "python -m pip config list",
      "python3 -m venv .venv",
      "python3 -c 'import os'",
      "command -v sudo",
      "timeout 60 make test",
      "xargs -n 1 echo",
      "sh -c 'make test'",
      "sh ./install-sudo.sh",
      "bash -e ./ci.sh",
      "eval \"$(ssh-agent -s)\"",
      "echo 'sh -c \"sudo x\"'",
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
      {"pwsh", false, ShellRule{ScriptShell::Pwsh, ""}},
      {"powershell", true, ShellRule{ScriptShell::Pwsh, ""}},
      {"python", false, ShellRule{ScriptShell::Python, ""}},
      {"python", true, ShellRule{ScriptShell::Python, ""}},
      {"cmd", true, std::nullopt},
      {"perl {0}", false, std::nullopt},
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
