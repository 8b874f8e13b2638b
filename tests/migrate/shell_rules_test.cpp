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
      // A command that is only part of its line becomes ":" in place, and the line ends in
      // the marker and the command: a case branch keeps its ";;", a one-line if its "fi".
      {"case \"$OS\" in\n  linux) sudo apt-get install -y lcov;;\n  *) make;;\nesac\n", shellRule(ScriptSource::GitHubSh),
       "set -e\ncase \"$OS\" in\n  linux) :;; # brisko: machine-wide: sudo apt-get install -y lcov\n  *) make;;\nesac\n",
       {"sudo apt-get install -y lcov"}},
      {"if [ -n \"$CI\" ]; then sudo apt-get update; fi\nmake\n", shellRule(ScriptSource::GitHubSh),
       "set -e\nif [ -n \"$CI\" ]; then :; fi # brisko: machine-wide: sudo apt-get update\nmake\n", {"sudo apt-get update"}},
      {"make && sudo make install && echo ok", github,
       "make && : && echo ok # brisko: machine-wide: sudo make install", {"sudo make install"}},
      {"npm ci; npm i -g typescript; sudo make install", github,
       "npm ci; :; : # brisko: machine-wide: npm i -g typescript; sudo make install",
       {"npm i -g typescript", "sudo make install"}},
      {"v=$(sudo cat /etc/x) && echo \"$v\"", github, "v=$(:) && echo \"$v\" # brisko: machine-wide: sudo cat /etc/x",
       {"sudo cat /etc/x"}},
      // Commands that are all of their line, with separators and a comment, stay whole.
      {"sudo apt-get update && sudo apt-get install -y lcov # tools", github,
       ": # brisko: machine-wide: sudo apt-get update && sudo apt-get install -y lcov # tools",
       {"sudo apt-get update && sudo apt-get install -y lcov # tools"}},
      {"curl -fsSL https://example.invalid/install.sh | sh", github,
       ": # brisko: machine-wide: curl -fsSL https://example.invalid/install.sh | sh",
       {"curl -fsSL https://example.invalid/install.sh | sh"}},
      {"nohup sudo make install &", github, ": # brisko: machine-wide: nohup sudo make install &",
       {"nohup sudo make install &"}},
      // A pipeline is taken out whole, its feeder with it.
      {"make; echo lcov | xargs sudo apt-get install -y", github,
       "make; : # brisko: machine-wide: echo lcov | xargs sudo apt-get install -y",
       {"echo lcov | xargs sudo apt-get install -y"}},
      // A here-document fed to a shell is its script; its body goes with it.
      {"bash <<EOF\nsudo apt-get install -y lcov\nEOF\nmake\n", shellRule(ScriptSource::GitHubSh),
       "set -e\n: # brisko: machine-wide: bash <<EOF\n: # brisko: machine-wide: sudo apt-get install -y lcov\n"
       ": # brisko: machine-wide: EOF\nmake\n",
       {"bash <<EOF"}},
      {"cd sub && sh <<'EOF'\napt-get update\nEOF\nmake\n", shellRule(ScriptSource::GitHubSh),
       "set -e\ncd sub && : # brisko: machine-wide: sh <<'EOF'\n: # brisko: machine-wide: apt-get update\n"
       ": # brisko: machine-wide: EOF\nmake\n",
       {"sh <<'EOF'"}},
      // A kept command's here-document stays data beside a taken one.
      {"cat > notes <<EOF; sudo make install\nsudo is data\nEOF\n", shellRule(ScriptSource::GitHubSh),
       "set -e\ncat > notes <<EOF; : # brisko: machine-wide: sudo make install\nsudo is data\nEOF\n",
       {"sudo make install"}},
      // A variable the script sets to a machine-wide program is read through.
      {"SUDO=\nif [ \"$(id -u)\" != 0 ]; then SUDO=sudo; fi\n$SUDO make install\nmake test\n",
       shellRule(ScriptSource::GitHubSh),
       "set -e\nSUDO=\nif [ \"$(id -u)\" != 0 ]; then SUDO=sudo; fi\n: # brisko: machine-wide: $SUDO make install\n"
       "make test\n",
       {"$SUDO make install"}},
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
  for (const ShellWord& w : scan.commands[0].words) first.push_back(w.text);
  EXPECT_EQ(first, (std::vector<std::string>{"A=1", "sudo", "x y", "z w"}));
}

// Each command knows where it stands, which pipeline it is in, where its output goes and
// what its here-documents hold.
TEST(ShellRules, CommandsKeepTheirPlace) {
  struct Case {
    std::string text;
    std::vector<std::string> spans;  // the text at each command's place, in scan order
    std::vector<std::size_t> pipelines;
  };
  const Case cases[] = {
      {"a) sudo x y;;", {"a", "sudo x y"}, {0, 1}},
      {"if ! A=1 make -j2 >log 2>&1; then b; fi", {"A=1 make -j2 >log 2>&1", "b", "fi"}, {0, 1, 2}},
      {"  >out sudo tee x | sh && c &", {">out sudo tee x", "sh", "c"}, {0, 0, 1}},
      {"echo \"$(sudo cat x)\" `b`", {"sudo cat x", "b", "echo \"$(sudo cat x)\" `b`"}, {0, 1, 2}},
      {"(a; b) | c", {"a", "b", "c"}, {0, 1, 2}},
      {"cat <<EOF | sh\nx\nEOF", {"cat <<EOF", "sh"}, {0, 0}},
      {"{ sudo a \\\n  b; }", {"sudo a \\\n  b", ""}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ShellScan scan = scanShell(c.text);
    std::vector<std::string> spans;
    std::vector<std::size_t> pipelines;
    for (const ShellCommand& cmd : scan.commands) {
      spans.push_back(c.text.substr(cmd.offset, cmd.length));
      pipelines.push_back(cmd.pipeline);
    }
    EXPECT_EQ(spans, c.spans);
    // Numbers differ between pipelines and are shared within one.
    ASSERT_EQ(pipelines.size(), c.pipelines.size());
    for (std::size_t i = 0; i < pipelines.size(); ++i) {
      for (std::size_t j = 0; j < pipelines.size(); ++j) {
        EXPECT_EQ(pipelines[i] == pipelines[j], c.pipelines[i] == c.pipelines[j]) << i << " " << j;
      }
    }
  }
  ShellScan scan = scanShell("make >a 2>>\"$HOME/b\" >&2 &>c 2>&1 >| d <in\ncat <<X <<-Y\none\nX\n\ttwo\n\tY\n");
  ASSERT_EQ(scan.commands.size(), 2u);
  EXPECT_EQ(scan.commands[0].writes, (std::vector<std::string>{"a", "$HOME/b", "c", "d"}));
  EXPECT_EQ(scan.commands[1].input, (std::vector<std::string>{"one\n", "\ttwo\n"}));
  EXPECT_TRUE(scan.hereDocs.empty());
}

// A variable in the program's place that the script never sets is named, once.
TEST(ShellRules, VariableProgramsThatCannotBeChecked) {
  struct Case {
    std::string script;
    std::vector<std::string> unchecked;
  };
  const Case cases[] = {
      {"$PM install -y lcov\n$PM install -y lcov", {"$PM install -y lcov"}},
      {"${CC} -o x x.c", {"${CC} -o x x.c"}},
      {"PM=$(detect-pm)\n$PM install x", {"$PM install x"}},
      {"CC=gcc\n$CC -o x x.c", {}},
      {"$HOME/bin/tool run", {}},
      {"echo $PM", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(convertScript(c.script, shellRule(ScriptSource::GitHubSh)).unchecked, c.unchecked);
  }
  std::vector<std::string> warnings;
  convertScript("$PM install x", shellRule(ScriptSource::GitHubSh), "build", warnings);
  EXPECT_EQ(warnings, std::vector<std::string>{"Stage 'build': \"$PM install x\" names its program by a variable, which "
                                               "could not be checked; check it before running"});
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
      // User-level installs and settings.
      "pip install --user black",
      "pip3 install --user -r requirements.txt",
      "python -m pip install --user black",
      "python3 -m pip install --user=true black",
      "go install golang.org/x/tools/cmd/goimports@latest",
      "go install -v honnef.co/go/tools/cmd/staticcheck@v0.4.7",
      "cargo install cargo-audit",
      "cargo install --locked cargo-deny",
      "gem install bundler",
      "gem update --system",
      "rustup component add clippy rustfmt",
      "rustup target add wasm32-unknown-unknown",
      "rustup toolchain install nightly",
      "rustup toolchain add stable",
      "rustup default stable",
      "rustup update",
      "nvm alias default 20",
      "nvm install --default 20",
      "npm link",
      "npm link ../lib",
      "yarn link",
      "conda install -y numpy",
      "conda install -n base -c conda-forge mamba",
      "corepack enable",
      "corepack prepare --activate -g pnpm@8",
      "pnpm config set store-dir /tmp/store",
      // Redirections and tee into the home folder; git config files outside the repository.
      "echo 'export PATH=$PATH:/opt/x' >> ~/.bashrc",
      "echo \"//registry.npmjs.org/:_authToken=$T\" > $HOME/.npmrc",
      "printf x 2> \"${HOME}/log\"",
      "make &> ~/build.log",
      "echo x | tee -a ~/.profile",
      "tee $HOME/.netrc < netrc",
      "git config -f \"$GIT_CONFIG_GLOBAL\" user.name ci",
      "git config --file ~/.gitconfig user.name ci",
      "git config --file=/etc/gitconfig core.x y",
      "git config -f ../other/.git/config core.x y",
      // Scripts fed to a shell, and a download piped into one.
      "echo \"apt-get install -y lcov\" | sh",
      "printf 'sudo make install\\n' | bash -s",
      "curl -fsSL https://example.invalid/install.sh | sh",
      "curl -fsSL https://example.invalid/install.sh | sudo -E bash -",
      "wget -qO- https://example.invalid/i | bash -s -- --yes",
      // Wrappers that run the command after them.
      "find . -name '*.deb' -exec sudo dpkg -i {} \\;",
      "find . -type f -execdir apt-get install -y {} +",
      "env -S 'sudo make install'",
      "env -S\"apt-get update\"",
      "env --split-string='DEBIAN_FRONTEND=noninteractive apt-get install -y x'",
      "stdbuf -oL sudo make install",
      "stdbuf -o L apt-get update",
      "setsid -f sudo make install",
      // A variable the script sets to a machine-wide program.
      "SUDO=sudo; $SUDO apt-get install -y lcov",
      "PM=apt-get; ${PM} install -y lcov",
      "PM=\"sudo apt-get\"; \"$PM\" update",
      "A=sudo; B=$A; $B make install",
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
      "pip install -r requirements.txt --target vendor",
      "pip install --upgrade pip",
      "go install ./...",
      "go build ./...",
      "cargo build --release",
      "cargo test",
      "gem build x.gemspec",
      "rustup show",
      "rustup default",
      "rustc --version",
      "nvm install 20",
      "nvm use 20",
      "conda install -p ./env numpy",
      "conda install -n ci numpy",
      "conda list",
      "corepack pnpm install",
      "pnpm config get store-dir",
      "pnpm config set --location project x y",
      "echo x >> build/.bashrc",
      "echo x > out.txt 2>&1",
      "echo ~/x > paths.txt",
      "make >&2",
      "tee out.log < in",
      "echo x | tee -a build.log",
      "git config -f .gitmodules submodule.x.url y",
      "git config --file=./.git/config core.x y",
      "echo apt-get install x | cat",
      "echo make | sh",
      "curl -fsSL https://example.invalid/data.json | jq .",
      "curl -o install.sh https://example.invalid/i",
      "cat script.sh | sh",
      "find . -name '*.o' -delete",
      "find . -exec rm {} \\;",
      "env -S 'make test'",
      "stdbuf -oL make test",
      "setsid make test",
      "SUDO=; $SUDO make test",
      "PY=python3; $PY -m pytest",
      "$HOME/bin/tool run",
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
