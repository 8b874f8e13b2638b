// The script writer: a converted script keeps its source's shell, and the commands a
// no-op table holds are taken out in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/strings.h"
#include "migrate/machine_wide.h"
#include "migrate/shell_rules.h"
#include "migrate/shell_scan.h"
#include "migrate/shell_script.h"
#include "support/kit.h"

namespace brisko::migrate::testing {
namespace {

TEST(ShellScript, ConvertScript) {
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
      // A fallback after "||" keeps the failure before it.
      {"command -v lcov || sudo apt-get install -y lcov\nmake\n", shellRule(ScriptSource::GitHubSh),
       "set -e\ncommand -v lcov || (exit $?) # brisko: machine-wide: sudo apt-get install -y lcov\nmake\n",
       {"sudo apt-get install -y lcov"}},
      {"npm ci; npm i -g typescript; sudo make install", github,
       "npm ci; :; : # brisko: machine-wide: npm i -g typescript; sudo make install",
       {"npm i -g typescript", "sudo make install"}},
      {"v=$(sudo apt-get install x) && echo \"$v\"", github,
       "v=$(:) && echo \"$v\" # brisko: machine-wide: sudo apt-get install x", {"sudo apt-get install x"}},
      // sudo before a command no table holds is taken out: the command runs without it.
      {"v=$(sudo cat /etc/x) && echo \"$v\"", github, "v=$(cat /etc/x) && echo \"$v\"", {}},
      {"timeout 600 sudo -E -u ci npm test", github, "timeout 600 npm test", {}},
      // Commands that are all of their line, with separators and a comment, stay whole.
      {"sudo apt-get update && sudo apt-get install -y lcov # tools", github,
       ": # brisko: machine-wide: sudo apt-get update && sudo apt-get install -y lcov # tools",
       {"sudo apt-get update && sudo apt-get install -y lcov # tools"}},
      {"echo 'apt-get install -y lcov' | sh", github, ": # brisko: machine-wide: echo 'apt-get install -y lcov' | sh",
       {"echo 'apt-get install -y lcov' | sh"}},
      {"nohup sudo make install &", github, ": # brisko: machine-wide: nohup sudo make install &",
       {"nohup sudo make install &"}},
      // A pipeline is taken out whole, its feeder with it.
      {"make; echo lcov | xargs sudo apt-get install -y", github,
       "make; : # brisko: machine-wide: echo lcov | xargs sudo apt-get install -y",
       {"echo lcov | xargs sudo apt-get install -y"}},
      // A here-document fed to a shell is its script; its body goes with it, as comments
      // where its line is commented, else as the data of the no-op.
      {"bash <<EOF\nsudo apt-get install -y lcov\nEOF\nmake\n", shellRule(ScriptSource::GitHubSh),
       "set -e\n: # brisko: machine-wide: bash <<EOF\n# brisko: machine-wide: sudo apt-get install -y lcov\n"
       "# brisko: machine-wide: EOF\nmake\n",
       {"bash <<EOF"}},
      {"cd sub && sh <<'EOF'\napt-get update\nEOF\nmake\n", shellRule(ScriptSource::GitHubSh),
       "set -e\ncd sub && : <<'EOF' # brisko: machine-wide: sh <<'EOF'\napt-get update\nEOF\nmake\n",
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
      {"crontab - <<EOF\nrm -rf build\nEOF\nmake\n", shellRule(ScriptSource::GitHubSh),
       "set -e\n: # brisko: machine-wide: crontab - <<EOF\n# brisko: machine-wide: rm -rf build\n"
       "# brisko: machine-wide: EOF\nmake\n",
       {"crontab - <<EOF"}},
      // A here-document inside a substitution is data too.
      {"msg=$(cat <<EOF\nsudo apt-get install x\nEOF\n)\necho \"$msg\"\n", shellRule(ScriptSource::GitHubSh),
       "set -e\nmsg=$(cat <<EOF\nsudo apt-get install x\nEOF\n)\necho \"$msg\"\n", {}},
      // A quoted text over several lines is one command: a line of it is never commented.
      {"echo \"notes\nsudo apt-get install x\"\nmake\n", shellRule(ScriptSource::GitHubSh),
       "set -e\necho \"notes\nsudo apt-get install x\"\nmake\n", {}},
      // A command another table holds is commented whole, over every line it spans.
      {"git commit -m \"notes\nsudo apt-get install x\"\nmake\n", shellRule(ScriptSource::GitHubSh),
       "set -e\n: # brisko: own checkout: git commit -m \"notes\n: # brisko: own checkout: sudo apt-get install x\"\n"
       "make\n",
       {}},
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
    EXPECT_EQ(got.taken(NoOpKind::MachineWide), c.machineWide);
  }
  std::vector<std::string> warnings;
  convertScript("command -v lcov || sudo apt-get install -y lcov", github, "build", warnings);
  EXPECT_EQ(warnings.back(), "Stage 'build': \"sudo apt-get install -y lcov\" is a fallback after \"||\" that is not "
                             "run here: the failure before it stands");
}

// Lines that dash does not read as bash does, and look-alikes that it reads the same way.
TEST(ShellScript, BashOnlySyntax) {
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
TEST(ShellScript, PipesUnderPipefail) {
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
TEST(ShellScript, ScriptsOverTheArgumentLimit) {
  // Compared without printing: the texts are over 128 KiB.
  const ShellRule bash = shellRule(ScriptSource::CircleCI);
  std::string small(proc::kMaxArgumentLength, 'x');
  EXPECT_TRUE(underShell(small, bash) == "bash -eo pipefail -c " + small);
  std::string big = "BRISKO_SCRIPT\n" + std::string(proc::kMaxArgumentLength, 'x');
  EXPECT_TRUE(underShell(big, bash) ==
              "bash -eo pipefail -c '. /dev/fd/3' 3<<'BRISKO_SCRIPT_1'\n" + big + "\nBRISKO_SCRIPT_1\n");
  std::string pwsh = underShell(small, ShellRule{ScriptShell::Pwsh, ""});
  EXPECT_TRUE(pwsh.starts_with("pwsh -command '. ([scriptblock]::Create([IO.File]::ReadAllText(\"/dev/fd/3\")))' "
                               "3<<'BRISKO_SCRIPT'\n$ErrorActionPreference = 'stop'\nxxx"))
      << pwsh.substr(0, 200);
  // The sh form holds the script itself: the runner passes a long command through a file.
  EXPECT_TRUE(underShell(big, shellRule(ScriptSource::GitHubSh)) == "set -e\n" + big);
}

TEST(ShellScript, HereDocumentsAndCommands) {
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
      // An unquoted body joins a backslash-ended line with the next before the delimiter
      // test, as the shell reads it; a quoted one ends at its first line.
      {"cat <<EOF\necho one \\\nEOF\ncat <<END\nEOF\ncat <<X", {"X"}, false},
      {"cat <<EOF\necho one \\\\\nEOF\ncat <<END", {"END"}, false},
      {"cat <<'EOF'\necho one \\\nEOF\ncat <<END", {"END"}, false},
      {"x=$(cat <<EOF\necho one \\\nEOF\n)\nEOF\n)", {}, false},
      {"x=$(cat <<\"EOF\"\necho one \\\nEOF\n)", {}, false},
      // Lines joined into the delimiter end the body in bash, not in dash: unread.
      {"cat <<EOF\nEO\\\nF\nEOF\n", {}, true},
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
  EXPECT_FALSE(scanShell("cat <<EOF").hereDocs.at(0).quoted);
  EXPECT_TRUE(scanShell("cat <<E\\OF").hereDocs.at(0).quoted);
  // Where a body within the text begins and where its terminating line does.
  const std::string doc = "ssh h <<EOF\nrun \\\nEOF\nEOF\nmake";
  const HereDoc read = scanShell(doc).commands.at(0).hereDocs.at(0);
  EXPECT_EQ(doc.substr(read.body, read.end - read.body), "run \\\nEOF\n");
  // A command after "||" is a fallback; one after "&&", ";" or "|" is not.
  std::vector<std::string> fallbacks;
  for (const ShellCommand& c : scanShell("a || b && c; d || \\\n  e | f || # why\n { g; }").commands) {
    if (c.afterOr && !c.words.empty()) fallbacks.push_back(c.words.back().text);
  }
  EXPECT_EQ(fallbacks, (std::vector<std::string>{"b", "e", "g"}));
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

// Functions are read as definitions, each command knows the function whose body it is in
// and the subshell or substitution it runs in, and input redirections are named.
TEST(ShellScript, FunctionsSubshellsAndInputs) {
  const std::string text =
      "f() {\n  make a\n}\nfunction g { make b; }\nh () { i() { make c; }; }\n(cd x && make d) && echo $(pwd) && f "
      "< ~/in 3<&0";
  ShellScan scan = scanShell(text);
  std::vector<std::string> names;
  for (const ShellFunction& fn : scan.functions) {
    names.push_back(fn.name + "=" + text.substr(fn.begin, fn.end - fn.begin));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"f={\n  make a\n}", "g={ make b; }", "h={ i() { make c; }; }",
                                             "i={ make c; }"}));
  std::vector<std::string> commands;
  for (const ShellCommand& c : scan.commands) {
    std::vector<std::string> words;
    for (const ShellWord& w : c.words) words.push_back(w.text);
    const std::string in = c.function < 0 ? "" : scan.functions[static_cast<std::size_t>(c.function)].name;
    commands.push_back(join(words, " ") + " [" + in + " " + std::to_string(c.context) + "]");
  }
  EXPECT_EQ(commands, (std::vector<std::string>{"{ [f 0]", "make a [f 0]", "} [f 0]", "{ make b [g 0]", "} [g 0]",
                                                "{ { make c [i 0]", "} [i 0]", "} [h 0]", "cd x [ 1]", "make d [ 1]",
                                                "pwd [ 2]", "echo $(pwd) [ 0]", "f [ 0]"}));
  EXPECT_EQ(scan.contextParents, (std::vector<std::size_t>{0, 0, 0}));
  ASSERT_EQ(scan.commands.back().reads.size(), 1u);
  EXPECT_EQ(scan.commands.back().reads[0].text, "~/in");
  EXPECT_TRUE(scanShell("function g { x; }").bashOnly);
}

// Each command knows where it stands, which pipeline it is in, where its output goes and
// what its here-documents hold.
TEST(ShellScript, CommandsKeepTheirPlace) {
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
  const std::string text = "make >a 2>>\"$HOME/b\" >&2 &>c 2>&1 >| d <in\ncat <<X <<-Y\none\nX\n\ttwo\n\tY\n"
                           "sh -s <<< \"apt-get update\" <<<'x y'\n";
  ShellScan scan = scanShell(text);
  ASSERT_EQ(scan.commands.size(), 3u);
  // Each target as the command receives it, and as it stands in the text.
  std::vector<std::string> writes, written;
  for (const ShellWord& w : scan.commands[0].writes) {
    writes.push_back(w.text);
    written.push_back(text.substr(w.offset, w.length));
  }
  EXPECT_EQ(writes, (std::vector<std::string>{"a", "$HOME/b", "c", "d"}));
  EXPECT_EQ(written, (std::vector<std::string>{"a", "\"$HOME/b\"", "c", "d"}));
  EXPECT_EQ(scan.commands[1].input, (std::vector<std::string>{"one\n", "\ttwo\n"}));
  EXPECT_TRUE(scan.commands[1].hereDoc);
  // A here-string's word is the command's input too.
  EXPECT_EQ(scan.commands[2].input, (std::vector<std::string>{"apt-get update", "x y"}));
  EXPECT_FALSE(scan.commands[2].hereDoc);
  EXPECT_TRUE(scan.hereDocs.empty());
  const ShellWord& program = scan.commands[2].words[0];
  EXPECT_EQ(text.substr(program.offset, program.length), "sh");
}

// A file written outside the repository through a redirection or by tee lands in the
// run's private folder, and the command that writes it runs and decides its step; a
// command held for another reason stays held whole.
TEST(ShellScript, WritesOutsideAreMoved) {
  const std::string to = "\"${BRISKO_RUN_TMP:-${TMPDIR:-/tmp}}\"/";
  struct Case {
    std::string script;
    std::optional<ShellRule> rule;
    std::string run;
    std::vector<std::string> moved;  // the paths moved, as written
    std::vector<std::string> machineWide;
  };
  const ShellRule github = shellRule(ScriptSource::GitHubDefault);
  const ShellRule circle = shellRule(ScriptSource::CircleCI);
  const ShellRule sh = shellRule(ScriptSource::GitHubSh);
  const Case cases[] = {
      {"node lib/run-tests x | tee ~/test262.tap", circle,
       "bash -eo pipefail -c 'node lib/run-tests x | tee " + to + "test262.tap'", {"~/test262.tap"}, {}},
      {"make > ~/report", github, "make > " + to + "report", {"~/report"}, {}},
      {"make 2>\"$HOME/err.log\" >/dev/null", github, "make 2>" + to + "err.log >/dev/null", {"\"$HOME/err.log\""}, {}},
      {"echo 127.0.0.1 x >> /etc/hosts", github, "echo 127.0.0.1 x >> " + to + "hosts", {"/etc/hosts"}, {}},
      {"echo x | tee -a build.log ~/copy.log", github, "echo x | tee -a build.log " + to + "copy.log", {"~/copy.log"},
       {}},
      {"tee /etc/x <<< 'a b'", github, "bash -e -c 'tee " + to + "x <<< '\\''a b'\\'''", {"/etc/x"}, {}},
      {"OUT=/etc/app.conf\necho x > $OUT\n", sh, "set -e\nOUT=/etc/app.conf\necho x > " + to + "app.conf\n", {"$OUT"},
       {}},
      // A here-document's body stays the data it was.
      {"cat > ~/.npmrc <<EOF\n//r/:_authToken=x\nEOF\nnpm ci\n", sh,
       "set -e\ncat > " + to + ".npmrc <<EOF\n//r/:_authToken=x\nEOF\nnpm ci\n", {"~/.npmrc"}, {}},
      // Beside a held command on its line, each is rewritten in place.
      {"sudo apt-get update; make | tee ~/log", github,
       ":; make | tee " + to + "log # brisko: machine-wide: sudo apt-get update", {"~/log"}, {"sudo apt-get update"}},
      // Writes into the repository, the temporary folder or a stream stay as they are.
      {"make > build.log 2>/dev/null | tee /tmp/x", sh, "make > build.log 2>/dev/null | tee /tmp/x", {}, {}},
      // A held command keeps its writes: it is taken out whole.
      {"sudo make install > ~/log", github, ": # brisko: machine-wide: sudo make install > ~/log", {},
       {"sudo make install > ~/log"}},
      {"echo 'make install' | sudo sh | tee ~/log", github,
       ": # brisko: machine-wide: echo 'make install' | sudo sh | tee ~/log", {},
       {"echo 'make install' | sudo sh | tee ~/log"}},
      // Inside a script another command runs, the write cannot be moved: held.
      {"sh -c 'echo x > ~/y'", github, ": # brisko: machine-wide: sh -c 'echo x > ~/y'", {}, {"sh -c 'echo x > ~/y'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ConvertedScript got = convertScript(c.script, c.rule);
    EXPECT_EQ(got.run, c.run);
    std::vector<std::string> moved;
    for (const MovedWrite& m : got.moved) moved.push_back(m.path);
    EXPECT_EQ(moved, c.moved);
    EXPECT_EQ(got.taken(NoOpKind::MachineWide), c.machineWide);
    EXPECT_FALSE(got.onlyNoOps && !c.moved.empty());
  }
  std::vector<std::string> warnings;
  convertScript("node run-tests | tee ~/t.tap\nsudo make install\n", shellRule(ScriptSource::CircleCI), "test",
                warnings);
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                "Stage 'test': \"sudo make install\" changes this machine outside the repository; uncomment to run it "
                "(marked \"# brisko: machine-wide:\")",
                "Stage 'test': \"tee ~/t.tap\" writes ~/t.tap outside the repository; written into the run's private "
                "folder instead ($BRISKO_RUN_TMP/t.tap)"}));
}

// A read of a file that a write before it moved into the run's private folder reads it
// there: later in the script, and in the later steps of the same stage.
TEST(ShellScript, MovedWritesKeepTheirReaders) {
  const ShellRule circle = shellRule(ScriptSource::CircleCI);
  const std::string to = "\"${BRISKO_RUN_TMP:-${TMPDIR:-/tmp}}\"/";
  EXPECT_EQ(convertScript("node t | tee ~/t.tap\ntap-check < ~/t.tap\ncat $HOME/t.tap ~/other\n", circle).run,
            "bash -eo pipefail -c 'node t | tee " + to + "t.tap\ntap-check < " + to + "t.tap\ncat " + to +
                "t.tap ~/other\n'");
  // On one line, only after the write.
  EXPECT_EQ(convertScript("cat ~/t.tap; node t > ~/t.tap; wc -l ~/t.tap", shellRule(ScriptSource::GitHubSh)).run,
            "cat ~/t.tap; node t > " + to + "t.tap; wc -l " + to + "t.tap");
  std::vector<std::string> warnings;
  ScriptContext context;
  convertScript("node t | tee ~/test262.tap", circle, "test", warnings, {}, &context);
  EXPECT_EQ(convertScript("cd ~ && grep -q '^ok' test262.tap", circle, "test", warnings, {}, &context).run,
            "cd ~ && grep -q '^ok' " + to + "test262.tap");
  EXPECT_EQ(convertScript("cat ~/test262.tap", circle, "other", warnings, {}, &context).run, "cat ~/test262.tap");
  EXPECT_EQ(warnings.back(),
            "Stage 'test': \"grep -q '^ok' test262.tap\" reads ~/test262.tap, which an earlier write of the job put "
            "into the run's private folder; read there instead ($BRISKO_RUN_TMP/test262.tap)");
}

// A script is left with nothing to run when every command that does some work was taken
// out (onlyNoOps: assignments, reserved words and comments are no work), or when what is
// left only sets variables, options or folders, or prints (nothingLeft), in its own shell
// and the functions it calls.
TEST(ShellScript, NothingLeftOnceItsCommandsAreTakenOut) {
  const struct {
    const char* script;
    bool onlyNoOps;
    bool nothingLeft;
  } cases[] = {
      {"sudo apt-get install -y x", true, true},
      {"# deps\nsudo apt-get install -y x\n", true, true},
      {"x=apt-get; y=install; $x $y -y foo", true, true},
      {"export DEBIAN_FRONTEND=noninteractive\nsudo apt-get install -y x", false, true},
      {"export GOBIN=$HOME/bin\ngo install a.invalid/x@latest\ngo install a.invalid/y@latest", false, true},
      {"V=$(make version)\nsudo apt-get install -y x", false, false},
      {"if [ -n \"$CI\" ]; then\n  sudo apt-get install -y x\nfi", false, true},
      {"git fetch origin\ngit checkout -f main", true, true},
      {"git fetch origin\nmake build", false, false},
      {"make build", false, false},
      // What is left only sets variables, options or folders, or prints.
      {"cd ~ && true", false, true},
      {"set -eux; shopt -s globstar; pushd docs; popd; :", false, true},
      {"echo \"Build started on `date`\"", false, true},
      {"printf '%s\\n' a; unset X; readonly Y=1", false, true},
      {"echo hi > out.txt", false, false},
      {"echo hi >/dev/null", false, true},
      {"sudo npm test", false, false},
      // A function works where it is called.
      {"f() {\n  sudo apt-get install -y x\n}\nf", false, true},
      {"function f {\n  echo setting up\n}\nf\nexport A=1", false, true},
      {"f() { make; }\nf", false, false},
      {"f() { make; }\necho done", false, true},
      {"f() { make; }\ng() { f; }\ng", false, false},
      // A write moved into the run's folder that nothing reads, its reader taken out.
      {"echo \"deb https://x.invalid stable main\" | sudo tee /etc/apt/sources.list.d/x.list\nsudo apt-get update",
       false, true},
      {"echo x | sudo tee -a /etc/hosts > /dev/null\nsudo apt-get update", false, true},
      {"echo x | sudo tee ~/.x.conf\nmake", false, false},
  };
  for (const auto& c : cases) {
    const ConvertedScript got = convertScript(c.script, shellRule(ScriptSource::GitHubSh));
    EXPECT_EQ(got.onlyNoOps, c.onlyNoOps) << c.script;
    EXPECT_EQ(got.nothingLeft, c.nothingLeft) << c.script;
  }
}

// The converted script run by dash in a folder of its own, whose ./ut.sh exits with `test`,
// with recording fakes on PATH for what the rows take out: its exit status, and whether
// anything taken out ran (a fake was called, or a body's `touch x` made x).
struct DashRun {
  int status = -1;
  bool takenOutRan = false;
};

std::optional<DashRun> underDash(const std::string& script, int test) {
  const std::string dash = testkit::toolPath("dash");
  if (!std::filesystem::exists(dash)) return std::nullopt;
  const testkit::TempDir work("brisko-script-work-");
  work.write("ut.sh", "#!/bin/sh\nexit " + std::to_string(test) + "\n", 0755);
  testkit::FakeBin bin;
  const char* const fakes[] = {"ssh", "kubectl"};
  for (const char* fake : fakes) bin.add(fake, {.readStdin = false});
  proc::Options run{.argv = {dash, "-c", script},
                    .dir = work.path(),
                    .envMode = proc::EnvMode::Exact,
                    .env = {{"PATH", bin.pathWith()}, {"HOME", work.path()}, {"LANG", "C"}}};
  run.timeout = std::chrono::minutes(2);
  const proc::Result result = proc::run(run);
  DashRun out{.status = result.exitCode, .takenOutRan = std::filesystem::exists(work.file("x"))};
  for (const char* fake : fakes) out.takenOutRan = out.takenOutRan || !bin.calls(fake).empty();
  return out;
}

// A command taken out takes all of itself out and keeps the shell around it as it was:
// the body of a here-document it opens stays data (its delimiter quoted, ending where the
// shell ends it) or comments wherever the command stands, an operator that ends its line
// stays code, the lines keep their number, and what reads only its output goes with it,
// named beside it. What stands in for it keeps the status it found: a script whose test
// (./ut.sh) decides it, under dash, passes and fails with the test and never runs what was
// taken out; a fallback after "||" keeps the failure before it. Text the reader cannot
// follow to its end is not cut.
TEST(ShellScript, TakenOutCommandsTakeAllOfThemselves) {
  struct Case {
    std::string script;
    std::string run;  // after "set -e\n"
    std::vector<std::string> outside;
  };
  const Case cases[] = {
      {"out=$(ssh h <<EOF\ntouch x\nEOF\n)\nmake\n",
       "out=$(: <<'EOF'\ntouch x\nEOF\n) # brisko: outside: ssh h <<EOF\nmake\n", {"ssh h <<EOF"}},
      {"make && echo \"`ssh h <<\\EOF\ntouch x\nEOF\n`\"\n",
       "make && echo \"`: <<'EOF'\ntouch x\nEOF\n`\" # brisko: outside: ssh h <<\\EOF\n", {"ssh h <<\\EOF"}},
      {"a=$(ssh h <<-A; cat <<B | ssh k sh\n\ttouch x\n\tA\ntouch y\nB\n)\nmake\n",
       "a=$(: <<-'A'; : <<'B'\n\ttouch x\n\tA\ntouch y\nB\n) # brisko: outside: ssh h <<-A; cat <<B | ssh k sh\nmake\n",
       {"ssh h <<-A", "ssh k sh"}},
      // Beside a kept command's here-document, a held one's stays open on its no-op.
      {"cat <<A > notes; ssh h <<B\nkept\nA\ntouch x\nB\nmake\n",
       "cat <<A > notes; : <<'B' # brisko: outside: ssh h <<B\nkept\nA\ntouch x\nB\nmake\n", {"ssh h <<B"}},
      // An operator at the end of a line stays code, the markers after it.
      {"pip install -r requirements.txt ||\n  exit 1\nmake\n",
       ": || # brisko: machine-wide: pip install -r requirements.txt\n  exit 1\nmake\n", {}},
      {"kubectl apply -f k.yml &&\n  make\n", ": && # brisko: outside: kubectl apply -f k.yml\n  make\n",
       {"kubectl apply -f k.yml"}},
      {"make && npm publish \\\n  --access public\nmake\n",
       "make && : \\\n # brisko: outside: npm publish --access public\nmake\n", {"npm publish --access public"}},
      // What reads only its output: the rest of its pipeline, and a file only it wrote.
      {"kubectl apply -f k.yml | grep -q created && make\n",
       ": && make # brisko: outside: kubectl apply -f k.yml | grep -q created\n", {"kubectl apply -f k.yml"}},
      {"make | kubectl apply -f - | grep -q created\n",
       "make | cat >/dev/null # brisko: outside: kubectl apply -f - | grep -q created\n", {"kubectl apply -f -"}},
      {"kubectl apply -f k.yml |\n  grep created\nmake\n",
       ": # brisko: outside: kubectl apply -f k.yml |\n  : # brisko: outside: grep created\nmake\n",
       {"kubectl apply -f k.yml"}},
      {"kubectl apply -f k.yml > out.txt; grep ok out.txt; make\n",
       ":; (exit $?); make # brisko: outside: kubectl apply -f k.yml > out.txt; grep ok out.txt\n",
       {"kubectl apply -f k.yml > out.txt; grep ok out.txt"}},
      {"kubectl apply -f k.yml > out.txt\ncd sub\ncat ../out.txt\nmake\n",
       ": # brisko: outside: kubectl apply -f k.yml > out.txt\ncd sub\n(exit $?) # brisko: outside: cat ../out.txt\n"
       "make\n",
       {"kubectl apply -f k.yml > out.txt; cat ../out.txt"}},
      // A file a kept command writes again is the step's own.
      {"kubectl apply -f k.yml > out.txt\nmake > out.txt\ngrep ok out.txt\n",
       ": # brisko: outside: kubectl apply -f k.yml > out.txt\nmake > out.txt\ngrep ok out.txt\n",
       {"kubectl apply -f k.yml > out.txt"}},
      // After a test, as a step's last lines: a body is data, never a `:` that passes.
      {"./ut.sh && ssh deploy@host \"bash -s\" <<'EOF'\n  cd /srv/app && touch x\nEOF\n",
       "./ut.sh && : <<'EOF' # brisko: outside: ssh deploy@host \"bash -s\" <<'EOF'\n  cd /srv/app && touch x\nEOF\n",
       {"ssh deploy@host \"bash -s\" <<'EOF'"}},
      {"./ut.sh && kubectl apply -f - <<EOF\nkind: Namespace\nEOF\n",
       "./ut.sh && : <<'EOF' # brisko: outside: kubectl apply -f - <<EOF\nkind: Namespace\nEOF\n",
       {"kubectl apply -f - <<EOF"}},
      {"./ut.sh && cat <<EOF | ssh h sh\ntouch x\nEOF\n",
       "./ut.sh && : <<'EOF' # brisko: outside: cat <<EOF | ssh h sh\ntouch x\nEOF\n", {"ssh h sh"}},
      // A reader on a later line keeps the status it found: the file is missing where its
      // writer did not run.
      {"./ut.sh && kubectl apply -f k.yml > out.txt\ncat out.txt\n",
       "./ut.sh && : # brisko: outside: kubectl apply -f k.yml > out.txt\n(exit $?) # brisko: outside: cat out.txt\n",
       {"kubectl apply -f k.yml > out.txt; cat out.txt"}},
      {"./ut.sh && kubectl apply -f k.yml > out.txt\ncat out.txt\ntrue\n",
       "./ut.sh && : # brisko: outside: kubectl apply -f k.yml > out.txt\n(exit $?) # brisko: outside: cat out.txt\n"
       "true\n",
       {"kubectl apply -f k.yml > out.txt; cat out.txt"}},
      // A fallback after "||" is not run here: the failure before it stands.
      {"./ut.sh || kubectl rollout undo deploy/app\n",
       "./ut.sh || (exit $?) # brisko: outside: kubectl rollout undo deploy/app\n",
       {"kubectl rollout undo deploy/app"}},
      {"./ut.sh ||\n  ssh deploy@host \"systemctl restart app\"\n",
       "./ut.sh ||\n  (exit $?) # brisko: outside: ssh deploy@host \"systemctl restart app\"\n",
       {"ssh deploy@host \"systemctl restart app\""}},
      // So does a subshell or braced group after "||" that a held command ends: the status
      // the group found, kept at its start where something runs before it.
      {"./ut.sh || (kubectl rollout undo deploy/app)\n",
       "./ut.sh || ( (exit $?)) # brisko: outside: kubectl rollout undo deploy/app\n",
       {"kubectl rollout undo deploy/app"}},
      {"./ut.sh || { echo \"rolling back\"; kubectl rollout undo deploy/app; }\n",
       "./ut.sh || { brisko_failed=$?; echo \"rolling back\"; (exit $brisko_failed); } # brisko: outside: kubectl "
       "rollout undo deploy/app\n",
       {"kubectl rollout undo deploy/app"}},
      {"./ut.sh || (echo back; ssh h restart)\n",
       "./ut.sh || (brisko_failed=$?; echo back; (exit $brisko_failed)) # brisko: outside: ssh h restart\n",
       {"ssh h restart"}},
      {"./ut.sh || { kubectl rollout undo deploy/app; }\n",
       "./ut.sh || { (exit $?); } # brisko: outside: kubectl rollout undo deploy/app\n",
       {"kubectl rollout undo deploy/app"}},
      // A loop that waits on a held command ends at once: a while condition is false, an
      // until condition true.
      {"while ssh h 'pgrep -f deploy'; do sleep 1; done\n./ut.sh\n",
       "while false; do sleep 1; done # brisko: outside: ssh h 'pgrep -f deploy'\n./ut.sh\n",
       {"ssh h 'pgrep -f deploy'"}},
      {"until ! ssh h 'test -f /srv/lock'; do sleep 1; done\n./ut.sh\n",
       "until ! false; do sleep 1; done # brisko: outside: ssh h 'test -f /srv/lock'\n./ut.sh\n",
       {"ssh h 'test -f /srv/lock'"}},
      {"./ut.sh\nwhile ! ssh h 'test -f /srv/ready'; do\n  sleep 5\ndone\n",
       "./ut.sh\nwhile ! :; do # brisko: outside: ssh h 'test -f /srv/ready'\n  sleep 5\ndone\n",
       {"ssh h 'test -f /srv/ready'"}},
      {"until ssh h 'test -f /srv/ready' | grep -q yes; do sleep 1; done; ./ut.sh\n",
       "until :; do sleep 1; done; ./ut.sh # brisko: outside: ssh h 'test -f /srv/ready' | grep -q yes\n",
       {"ssh h 'test -f /srv/ready'"}},
      // A loop reading what a held command writes reads nothing.
      {"ssh h ls | while read f; do echo \"$f\"; done\n./ut.sh\n",
       ": | while read f; do echo \"$f\"; done # brisko: outside: ssh h ls\n./ut.sh\n", {"ssh h ls"}},
      // An unquoted body goes on past a delimiter joined to a backslash-ended line: at the
      // top level, inside a substitution (the data's delimiter one no body line equals), and
      // beside a test.
      {"ssh h <<EOF\necho one \\\nEOF\ntouch x\nEOF\n./ut.sh\n",
       ": # brisko: outside: ssh h <<EOF\n# brisko: outside: echo one \\\n# brisko: outside: EOF\n"
       "# brisko: outside: touch x\n# brisko: outside: EOF\n./ut.sh\n",
       {"ssh h <<EOF"}},
      {"out=$(ssh h <<EOF\necho one \\\nEOF\ntouch x\nEOF\n)\n./ut.sh\n",
       "out=$(: <<'EOF_BRISKO_DATA'\necho one \\\nEOF\ntouch x\nEOF_BRISKO_DATA\n) # brisko: outside: ssh h <<EOF\n"
       "./ut.sh\n",
       {"ssh h <<EOF"}},
      {"./ut.sh && ssh h <<EOF\necho one \\\nEOF\ntouch x\nEOF\n",
       "./ut.sh && : <<'EOF_BRISKO_DATA' # brisko: outside: ssh h <<EOF\necho one \\\nEOF\ntouch x\nEOF_BRISKO_DATA\n",
       {"ssh h <<EOF"}},
      // A quoted delimiter ends the body at its first line.
      {"out=$(ssh h <<'EOF'\necho one \\\nEOF\n)\n./ut.sh\n",
       "out=$(: <<'EOF'\necho one \\\nEOF\n) # brisko: outside: ssh h <<'EOF'\n./ut.sh\n", {"ssh h <<'EOF'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const ConvertedScript got = convertScript(c.script, shellRule(ScriptSource::GitHubSh));
    EXPECT_EQ(got.run, "set -e\n" + c.run);
    std::vector<std::string> outside;
    for (const NoOp& n : got.outside) outside.push_back(n.command);
    EXPECT_EQ(outside, c.outside);
    EXPECT_FALSE(got.outsideOnly);
    // The lines keep their number.
    EXPECT_EQ(std::count(got.run.begin(), got.run.end(), '\n'), std::count(c.script.begin(), c.script.end(), '\n') + 1);
    if (c.script.find("./ut.sh") == std::string::npos) continue;
    for (const int test : {0, 1}) {
      const std::optional<DashRun> ran = underDash(got.run, test);
      if (!ran) break;  // no dash here: the text alone is checked
      EXPECT_EQ(ran->status, test) << got.run;
      EXPECT_FALSE(ran->takenOutRan) << got.run;
    }
  }
  // A here-document whose substitution is never closed: nothing is cut, and the step is
  // guarded whole.
  const ConvertedScript open = convertScript("make\nout=$(ssh h <<EOF\ntouch x\nEOF\n", shellRule(ScriptSource::GitHubSh));
  EXPECT_EQ(open.run, "set -e\nmake\nout=$(ssh h <<EOF\ntouch x\nEOF\n");
  EXPECT_TRUE(open.outsideOnly);
  ASSERT_EQ(open.outside.size(), 1u);
  EXPECT_EQ(open.outside[0].command, "ssh h <<EOF");
  // So is one whose body the shells end in different places.
  const ConvertedScript unsure =
      convertScript("ssh h <<EOF\nEO\\\nF\ntouch x\nEOF\n./ut.sh\n", shellRule(ScriptSource::GitHubSh));
  EXPECT_TRUE(unsure.outsideOnly);
  EXPECT_EQ(unsure.run, "set -e\nssh h <<EOF\nEO\\\nF\ntouch x\nEOF\n./ut.sh\n");
}

// Tests used as conditions, and what a substitution in them only asks, do no work.
TEST(ShellScript, ConditionsAreNoWork) {
  const struct {
    const char* script;
    bool nothingLeft;
  } cases[] = {
      {"if [ \"$(npm config get registry)\" ]; then echo set; fi", true},
      {"[[ -n \"$CI\" ]] && echo on CI", true},
      {"[ \"$X\" = 1 ] || echo other", true},
      {"test \"$(git rev-parse --abbrev-ref HEAD)\" = main || echo other", true},
      {"if [ \"$(node --version)\" != v20 ]; then echo old; fi", true},
      {"echo done | tee ~/note.txt", true},
      // A test alone decides its step; a substitution that runs something is work.
      {"[ -f dist/app.js ]", false},
      {"if [ \"$(./run-tests.sh)\" = ok ]; then echo passed; fi", false},
      {"[ -d docs ] || exit 1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convertScript(c.script, shellRule(ScriptSource::GitHubSh)).nothingLeft, c.nothingLeft) << c.script;
  }
}

// A variable in the program's place that the script never sets is named, once.
TEST(ShellScript, VariableProgramsThatCannotBeChecked) {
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

}  // namespace
}  // namespace brisko::migrate::testing
