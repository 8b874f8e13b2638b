/*
 * Checks soleProgram, which finds the one external program a shell line runs and where its name
 * starts, and execForm, which rewrites the line so the shell replaces itself with that program.
 * The table lists lines that qualify and many that do not. The second test runs both forms through
 * sh and compares what they print and how they exit.
 */
#include "base/shell_line.h"

#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "base/process.h"

namespace brisko::shell {
namespace {

// program is the name soleProgram must find, or empty when it must find none.
struct LineCase {
  std::string line;
  std::string program;  // "": not one program
};

// Accepted lines may carry comments, blank lines, quoted or escaped arguments, plain parameter
// expansions and redirections after the name. Builtins, keywords, prefix assignments or
// redirections, a quoted or expanded name, more than one command, substitutions, $'...' quoting,
// heredocs and unclosed quotes all yield none.
const LineCase kLineCases[] = {
    {"make -v", "make"},
    {"  ./gradlew build --info", "./gradlew"},
    {"/usr/bin/env", "/usr/bin/env"},
    {"go test ./... # the unit tests", "go"},
    {"make -v\n", "make"},
    {"# build it\n\nmake all\n  # done\n", "make"},
    {"bash -eo pipefail -c 'echo start\nmake -v'", "bash"},
    {"npm run \"lint; fix\" 'a|b' x\\;y \\\n  --flag", "npm"},
    {"go test ${GOFLAGS:-} $PKG \"${HOME}/x\" $1 $$ a#b", "go"},
    {"make >build.log 2>&1 <in.txt 3<>f 4>>g >&- # quiet", "make"},
    {"cmake --build build -j 3 >#x", "cmake"},  // the comment begins after the operator
    {"printf \"$'x'\" 'a'", ""},                // printf is the shell's own
    {"echo hi", ""},
    {"cd web", ""},
    {"exec make", ""},
    {"export A=1", ""},
    {"set -e", ""},
    {"exit 3", ""},
    {"true", ""},
    {"test -f x", ""},
    {". ./env.sh", ""},
    {"if true; then make; fi", ""},
    {"{ make; }", ""},
    {"(make)", ""},
    {"! make", ""},
    {"time make", ""},
    {"A=1 make", ""},
    {"A=1", ""},
    {">out", ""},
    {"2>&1 make", ""},
    {"-x make", ""},
    {"'make' -v", ""},
    {"$MAKE -v", ""},
    {"make;make", ""},
    {"make -v; echo done", ""},
    {"make && make install", ""},
    {"make || true", ""},
    {"make | tee log", ""},
    {"make &", ""},
    {"make &>log", ""},
    {"make >|log", ""},
    {"make\nmake install", ""},
    {"make # fine\nmake install", ""},
    {"make $(nproc)", ""},
    {"make \"$(nproc)\"", ""},
    {"make `nproc`", ""},
    {"make $((1+2))", ""},
    {"make ${A:-$(nproc)}", ""},
    {"make ${A:- x; rm y}", ""},
    {"make $'a\\'b'", ""},
    {"make <<EOF\nx\nEOF", ""},
    {"make <<<x", ""},
    {"diff <(a) b", ""},
    {"make 'open", ""},
    {"make \"open", ""},
    {"make \\", ""},
    {"", ""},
    {"  \n# only a comment\n", ""},
};

TEST(ShellLine, SoleProgram) {
  for (const LineCase& c : kLineCases) {
    const auto got = soleProgram(c.line);
    EXPECT_EQ(got ? std::string(got->name) : "", c.program) << c.line;
    if (got) {
      // at is an offset into the original line, so leading blanks and comment lines count toward
      // it: in "  ./gradlew" it is 2.
      EXPECT_EQ(c.line.substr(got->at, got->name.size()), c.program) << c.line;
    }
  }
}

// What the shell prints for a line and for its exec form is the same, and the exec form
// runs as the shell's own process.
TEST(ShellLine, ExecFormMeansTheSame) {
  const LineCase cases[] = {
      {"# first\n/bin/echo one 'two  three' \"$HOME\" x\\ y # four\n", "/bin/echo"},
      {"sh -c 'echo $#' a b c >&2", "sh"},
      {"env -i A=${NOPE:-fallback} /bin/sh -c 'echo $A'", "env"},
  };
  for (const LineCase& c : cases) {
    const auto program = soleProgram(c.line);
    ASSERT_TRUE(program) << c.line;
    const proc::Result plain = proc::run({.argv = {"sh", "-c", c.line}});
    const proc::Result exec = proc::run({.argv = {"sh", "-c", execForm(c.line, *program)}});
    // The plain run must succeed, so that matching output cannot come from both forms failing
    // alike.
    EXPECT_TRUE(plain.ok()) << plain.describe();
    EXPECT_EQ(exec.out, plain.out) << c.line;
    EXPECT_EQ(exec.exitCode, plain.exitCode) << c.line;
  }
  // The program's parent is the shell's: this test.
  const std::string line = "sh -c 'cat /proc/$PPID/comm'";
  const auto program = soleProgram(line);
  ASSERT_TRUE(program);
  // The inner sh expands $PPID to its own parent. That parent is this test only if the outer shell
  // exec'd the inner one, so the output matches this test's comm; otherwise it would name the
  // outer sh.
  const proc::Result exec = proc::run({.argv = {"sh", "-c", execForm(line, *program)}});
  EXPECT_EQ(exec.out, fs::readFile("/proc/self/comm").value_or("?"));
}

}  // namespace
}  // namespace brisko::shell
