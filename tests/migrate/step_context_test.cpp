// The step-context rules every nesting converter shares.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.h"
#include "migrate/pipeline_text.h"
#include "migrate/step_context.h"

namespace brisko::migrate {
namespace {

// withWorkspaceVariables adds one export per listed name that the command reads as $NAME or
// ${NAME...}, in the order of the names list, not the order in the command: the fourth case reads
// CI_BUILDS_DIR first but exports CI_PROJECT_DIR first. A longer name that merely begins with a
// listed one, or a bare word without $, adds nothing.
TEST(WorkspaceVariables, OnlyCommandsThatNameOneGainTheExport) {
  constexpr std::array<std::string_view, 2> names = {"CI_PROJECT_DIR", "CI_BUILDS_DIR"};
  // Every export takes this value, the repository's top folder from git, wrapped in double quotes
  // so a path with spaces stays one word.
  const std::string root = "\"$(git rev-parse --show-toplevel)\"";
  struct Case {
    std::string_view command;
    std::string want;
  } cases[] = {
      {"make test", "make test"},
      {"cd $CI_PROJECT_DIR && make", "export CI_PROJECT_DIR=" + root + "\ncd $CI_PROJECT_DIR && make"},
      {"echo \"${CI_PROJECT_DIR}/x\"", "export CI_PROJECT_DIR=" + root + "\necho \"${CI_PROJECT_DIR}/x\""},
      {"echo ${CI_BUILDS_DIR:-/b} $CI_PROJECT_DIR",
       "export CI_PROJECT_DIR=" + root + "\nexport CI_BUILDS_DIR=" + root + "\necho ${CI_BUILDS_DIR:-/b} $CI_PROJECT_DIR"},
      // A longer name that begins with one of them is another variable.
      {"echo $CI_PROJECT_DIRECTORY", "echo $CI_PROJECT_DIRECTORY"},
      {"echo CI_PROJECT_DIR", "echo CI_PROJECT_DIR"},
  };
  for (const Case& c : cases) EXPECT_EQ(withWorkspaceVariables(c.command, names), c.want) << c.command;
}

// A step that only builds returns false and leaves its guard and the warnings untouched. A step
// that publishes returns true, keeps its own condition first followed by "; ", adds text quoting
// the publishing command, and adds exactly one warning naming the step's label.
TEST(OutsideSystems, AStepThatPublishesIsGuardedAfterItsOwnCondition) {
  std::vector<std::string> warnings;
  PlannedCheck build{.name = "build", .run = "docker build -t app ."};
  EXPECT_FALSE(guardOutsideSystems(build, "Step 'build'", warnings));
  EXPECT_EQ(build.guard, "");
  EXPECT_TRUE(warnings.empty());

  // Only the second line of this run publishes; the first is the same command the build step runs.
  PlannedCheck push{.name = "push", .run = "docker build -t app .\ndocker push app"};
  push.guard = "github.event_name == 'release'";
  EXPECT_TRUE(guardOutsideSystems(push, "Step 'push'", warnings));
  EXPECT_TRUE(push.guard.starts_with("github.event_name == 'release'; ")) << push.guard;
  EXPECT_NE(push.guard.find("docker push app"), std::string::npos) << push.guard;
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Step 'push'"), std::string::npos) << warnings[0];
}

// "windows" matches in any case and anywhere in the name, and so do the server-core and nanoserver
// images. "win" matches alone or followed by digits, as in win32, win10 and win2012r2. Any other
// letters joined to "win" make it another word, as in winery, erwin and winx64. An empty name is
// not Windows.
TEST(NamesWindows, TheWordOrWinAloneOrNumberedAsAPartOfTheName) {
  const std::string_view windows[] = {"windows",        "Windows-2022",     "shared-windows", "saas-windows-medium-amd64",
                                      "win",            "WIN",              "win32-ps",       "ps_win64",
                                      "builder.win10",  "vs2017-win2016",   "win2012r2",      "acme/win-runner",
                                      "windowsservercore-ltsc2019", "lts-nanoserver-1809", "self-hosted, Windows"};
  const std::string_view others[] = {"", "linux", "darwin", "darwin-arm64", "winery", "twine", "wine", "windy",
                                     "macos-14", "ubuntu-latest", "winx64", "erwin"};
  for (std::string_view name : windows) EXPECT_TRUE(namesWindows(name)) << name;
  for (std::string_view name : others) EXPECT_FALSE(namesWindows(name)) << name;
}

// The result is "PowerShell: " plus the first line only PowerShell reads, or empty. Comment lines
// and commands both shells run, such as dotnet or msbuild, are passed over. Any line only a POSIX
// shell reads empties the result, even when it comes after a PowerShell line.
TEST(PowerShellScript, OnlyAScriptClearlyWrittenForPowerShell) {
  struct Case {
    std::string_view script;
    std::string want;
  } cases[] = {
      {"Write-Host hi", "PowerShell: Write-Host hi"},
      {"dotnet build\nGet-ChildItem -Recurse out", "PowerShell: Get-ChildItem -Recurse out"},
      {"# set up\n$ErrorActionPreference = 'Stop'\nmsbuild", "PowerShell: $ErrorActionPreference = 'Stop'"},
      {"dotnet test --logger $env:LOGGER", "PowerShell: dotnet test --logger $env:LOGGER"},
      {"$Env:PATH += ';C:\\tools'", "PowerShell: $Env:PATH += ';C:\\tools'"},
      {"& \"C:\\Program Files\\tool.exe\" /q", "PowerShell: & \"C:\\Program Files\\tool.exe\" /q"},
      {".\\build.ps1 -Configuration Release", "PowerShell: .\\build.ps1 -Configuration Release"},
      {"[Net.ServicePointManager]::SecurityProtocol = 'Tls12'",
       "PowerShell: [Net.ServicePointManager]::SecurityProtocol = 'Tls12'"},
      {"if ($IsWindows) {\n  Set-Location src\n}", "PowerShell: Set-Location src"},
      // Nothing only PowerShell reads.
      {"make\ndotnet build\necho done", ""},
      {"if ($x) {\n}", ""},
      // Lower-case verb-noun commands are Linux's too.
      {"update-alternatives --set java x\nwrite-host hi", ""},
      {"Frobnicate-It now", ""},
      {"X=1 make", ""},
      // A line only a POSIX shell reads says the script is not PowerShell's.
      {"Write-Host hi\nexport A=1", ""},
      {"Write-Host hi\nset -e", ""},
      {"Write-Host hi\nif [ -f x ]; then make; fi", ""},
      {"Write-Host hi\ncat <<EOF\nx\nEOF", ""},
      {"Write-Host hi\nmake 2>/dev/null", ""},
      {"Write-Host hi\n./build.sh", ""},
      {"Write-Host hi\nmake \\\n  all", ""},
      {"Write-Host hi\nsudo make install", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(powerShellScript(c.script), c.want) << c.script;
}

// The step runs on its branches only and says so on the others; the names reach the shell
// as they stand, whatever they hold.
TEST(OnBranchesOnly, RunsOnItsBranchesAndSaysItSkippedOnOthers) {
  // With no branches the script comes back unchanged.
  EXPECT_EQ(onBranchesOnly("make", "build-2", {}), "make");
  const std::vector<std::string> main = {"main"};
  // The whole script sits inside one test of BRISKO_RUN_BRANCH, and the else branch prints the
  // step name and this run's branch.
  EXPECT_EQ(onBranchesOnly("make\nmake test", "build-2", main),
            "if [ \"$BRISKO_RUN_BRANCH\" = main ]; then\nmake\nmake test\nelse\n"
            "  echo \"brisko: step 'build-2' runs only on branch main (this run: $BRISKO_RUN_BRANCH) — skipped\"\nfi");
  // Each of these names holds something sh would expand or end a string on if it were pasted into
  // the script unquoted. Running the script proves each name is compared and printed exactly as
  // written.
  const std::vector<std::string> odd = {"rel/$(x) \"q\" `y`", "it's\\"};
  // Exit code 3 shows the body ran, since the skip branch ends with status 0.
  const std::string script = onBranchesOnly("echo ran; exit 3", "b-1", odd);
  struct Case {
    std::string branch;
    int exitCode;
    std::string out;
  } cases[] = {
      {odd[0], 3, "ran\n"},
      {odd[1], 3, "ran\n"},
      {"main", 0,
       "brisko: step 'b-1' runs only on branches rel/$(x) \"q\" `y`, it's\\ (this run: main) — skipped\n"},
  };
  for (const Case& c : cases) {
    // Each case runs the script under sh with BRISKO_RUN_BRANCH set to that case's branch.
    proc::Result r = proc::run({.argv = {"sh", "-c", script}, .envMode = proc::EnvMode::Overlay,
                                  .env = {{"BRISKO_RUN_BRANCH", c.branch}}});
    // A branch that does not match gives status 0 and one line naming every branch, joined by ",
    // ".
    EXPECT_EQ(r.exitCode, c.exitCode) << c.branch << "\n" << script << "\n" << r.out;
    EXPECT_EQ(r.out, c.out) << c.branch;
  }
}

// An unguarded check writes allow_failure right after its run line at the same indent. A guarded
// check keeps the setting only as a commented line.
TEST(AllowedFailure, IsWrittenWithTheCheckAndKeptWhenGuarded) {
  PipelinePlan plan;
  plan.stages.push_back(PlannedStage{.name = "test"});
  plan.stages[0].checks.push_back(PlannedCheck{.name = "lint", .run = "make lint", .allowFailure = true});
  plan.stages[0].checks.push_back(
      PlannedCheck{.name = "deploy", .run = "make deploy", .guard = "manual", .allowFailure = true});
  std::string text = renderPipeline(plan);
  EXPECT_NE(text.find("      - name: lint\n        run: make lint\n        allow_failure: true\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("      #   allow_failure: true\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace brisko::migrate
