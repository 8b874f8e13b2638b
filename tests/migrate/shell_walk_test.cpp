// The command walker: what a table's judge is asked of each command, looked through
// runners, variables and fed shells.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/strings.h"
#include "migrate/shell_scan.h"
#include "migrate/shell_walk.h"

namespace brisko::migrate::testing {
namespace {

// The commands the walker asks a judge of that holds nothing, each on one line.
std::vector<std::string> asked(std::string_view script, const Assignments& known = {}) {
  std::vector<std::string> out;
  const CommandJudge judge{.command = [&](const CommandWords& words) -> Verdict {
    out.push_back(join(words, " "));
    return std::nullopt;
  }};
  const ShellScan scan = scanShell(script);
  walkCommands(scan, judge, assignmentsOf(scan, known));
  return out;
}

// Runners that fetch a tool and run it are looked through to the tool, its package's
// version and scope left out; their own options, and `--`, are not the tool's.
TEST(ShellWalk, FetchingRunnersAreLookedThrough) {
  struct Case {
    std::string script;
    std::string tool;  // what the judge is asked
  };
  const Case cases[] = {
      {"npx vercel deploy --prod", "vercel deploy --prod"},
      {"npx vercel@latest deploy", "vercel deploy"},
      {"npx -y @scope/pkg@1 cmd", "pkg cmd"},
      {"npx --yes -p @angular/cli ng deploy", "ng deploy"},
      {"npx --package=@angular/cli -- ng deploy", "ng deploy"},
      {"npx -c 'netlify deploy --prod'", "netlify deploy --prod"},
      {"npm exec -- vercel deploy", "vercel deploy"},
      {"npm exec --yes --package=netlify-cli -- netlify deploy", "netlify deploy"},
      {"npm x --call='vercel deploy'", "vercel deploy"},
      {"pnpm dlx vercel deploy", "vercel deploy"},
      {"pnpm dlx --package netlify-cli netlify deploy", "netlify deploy"},
      {"pnpm dlx -c 'vercel deploy'", "vercel deploy"},
      {"yarn dlx -p netlify-cli netlify deploy", "netlify deploy"},
      {"bunx vercel deploy", "vercel deploy"},
      {"bun x --bun vercel@33 deploy", "vercel deploy"},
      {"pipx run twine upload dist/x", "twine upload dist/x"},
      {"pipx run --spec twine==4 twine upload x", "twine upload x"},
      {"uvx twine@5 upload x", "twine upload x"},
      {"uvx --python 3.12 --from 'twine>=5' twine upload x", "twine upload x"},
      {"uv tool run --with keyring twine==5 upload x", "twine upload x"},
      {"timeout 60 npx vercel deploy", "vercel deploy"},
      // Not a runner: asked as it stands.
      {"npx --version", "npx --version"},
      {"npm ci", "npm ci"},
      {"pnpm install", "pnpm install"},
      {"uv sync", "uv sync"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(asked(c.script), std::vector<std::string>{c.tool});
  }
}

// Words that begin with a variable are read as each value it may have: the script's, the
// step's variables (known), a default, an alternative; fed shells read their input.
TEST(ShellWalk, VariablesAndInputsAreReadThrough) {
  struct Case {
    std::string script;
    Assignments known;
    std::vector<std::string> asked;  // among what the judge is asked
  };
  const Case cases[] = {
      {"x=apt-get; y=install; $x $y -y lcov", {}, {"apt-get install -y lcov"}},
      {"OPS='upgrade --install'; helm $OPS app ./chart", {}, {"helm upgrade --install app ./chart"}},
      {"${KUBECTL:-kubectl} apply -f k8s", {}, {"kubectl apply -f k8s"}},
      {"KUBECTL=kubectl2; ${KUBECTL:-kubectl} apply", {}, {"kubectl apply", "kubectl2 apply"}},
      {"$KUBECTL2 apply", {{"KUBECTL2", {"kubectl"}}}, {"kubectl apply"}},
      {"kubectl $VERB -f x", {{"VERB", {"apply"}}}, {"kubectl apply -f x"}},
      {"${SUDO:+sudo} make", {}, {"make", "sudo make"}},
      {": ${HELM:=helm}; $HELM upgrade x", {}, {"helm upgrade x"}},
      {"sh -s <<< 'helm upgrade x'", {}, {"helm upgrade x"}},
      {"bash <<< \"kubectl apply -f x\"", {}, {"kubectl apply -f x"}},
      {"CMD='helm upgrade x'; sh -c \"$CMD\"", {}, {"helm upgrade x"}},
      {"D=/opt; cp x $D/bin", {}, {"cp x /opt/bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<std::string> got = asked(c.script, c.known);
    for (const std::string& want : c.asked) {
      EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << want << " among " << join(got, " | ");
    }
  }
  // A value the step's variables give is as known as the script's: nothing is unchecked.
  const CommandJudge none{.command = [](const CommandWords&) -> Verdict { return std::nullopt; }};
  const ShellScan scan = scanShell("$KUBECTL2 apply\n${TOOL:-make} test\n$PM install x");
  WalkResult walked = walkCommands(scan, none, assignmentsOf(scan, {{"KUBECTL2", {"kubectl"}}}));
  EXPECT_EQ(walked.unchecked, std::vector<std::string>{"$PM install x"});
}

// The walker reports the writes outside the repository of the script's own commands, with
// the file they name, and holds those it cannot move.
TEST(ShellWalk, WritesOutsideAreReported) {
  const CommandJudge judge{.command = [](const CommandWords&) -> Verdict { return std::nullopt; },
                           .writesOutside = [](std::string_view path) { return path.starts_with("/etc/"); }};
  const std::string script = "F=/etc/b; echo x > /etc/a | tee -a $F build.log; sh -c 'echo > /etc/c'";
  const ShellScan scan = scanShell(script);
  WalkResult walked = walkCommands(scan, judge, assignmentsOf(scan));
  std::vector<std::string> words, paths;
  for (const OutsideWrite& w : walked.writes) {
    words.push_back(script.substr(w.word.offset, w.word.length));
    paths.push_back(w.path);
  }
  EXPECT_EQ(words, (std::vector<std::string>{"/etc/a", "$F"}));
  EXPECT_EQ(paths, (std::vector<std::string>{"/etc/a", "/etc/b"}));
  ASSERT_EQ(walked.verdicts.size(), 4u);
  EXPECT_FALSE(walked.verdicts[1] || walked.verdicts[2]);
  EXPECT_TRUE(walked.verdicts[3]);
}

}  // namespace
}  // namespace brisko::migrate::testing
