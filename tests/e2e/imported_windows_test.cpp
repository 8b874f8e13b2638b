// Jobs written for a Windows machine, converted and run by `brisko run` with sh as dash:
// a runner tag, label, pool, image or resource class that names Windows in any usual form,
// or a script only PowerShell reads, keeps the job from running, and the conversion names
// the OS; a name that only holds "win" inside a longer word does not.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/strings.h"
#include "support/imported_pipeline.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

// One table row: label names the test instance and its printed parameter, file is where convert
// writes content in the repo, and named is matched as a substring of the conversion report.
struct WindowsJobCase {
  std::string label;
  std::string file;
  std::string content;  // a job that leaves win.txt, and one that leaves ran.txt
  // The bitbucket rows expect 'win-1' rather than 'win', and several rows expect the evidence in
  // double quotes, so the text must match the converter's report exactly.
  std::string named;    // what the conversion says, "" when the job runs
};

// Each Windows job first leaves its marker, then runs a line sh cannot: run under sh, the
// marker would be there.
const std::vector<WindowsJobCase>& windowsJobCases() {
  // Built once on first call and returned by reference, so ValuesIn can read it. The darwin row
  // holds "win" only inside "darwin" and "twine", and its job leaves mac.txt rather than win.txt.
  // Each other row names Windows by a tag, runner, resource class, pool, demand, label or
  // PowerShell line.
  static const std::vector<WindowsJobCase> cases = {
      {"gitlab win32 tag", ".gitlab-ci.yml",
       "build:\n  script: [touch ran.txt]\nwin:\n  tags: [win32-ps]\n  script: [touch win.txt, 'Write-Host hi']\n",
       "Job 'win' runs on Windows (tags: [win32-ps])"},
      {"gitlab win64 tag", ".gitlab-ci.yml",
       "build:\n  script: [touch ran.txt]\nwin:\n  tags: [docker, build_WIN64]\n  script: [touch win.txt, 'dir /b']\n",
       "Job 'win' runs on Windows (tags: [docker, build_WIN64])"},
      {"gitlab windows in a tag", ".gitlab-ci.yml",
       "build:\n  script: [touch ran.txt]\nwin:\n  tags: [saas-windows-medium-amd64]\n  script: [touch win.txt, 'dir']\n",
       "Job 'win' runs on Windows (tags: [saas-windows-medium-amd64])"},
      {"gitlab powershell script", ".gitlab-ci.yml",
       "build:\n  script: [touch ran.txt]\nwin:\n  tags: [shared]\n"
       "  script: [touch win.txt, '$ErrorActionPreference = \"Stop\"', 'Get-ChildItem']\n",
       "Job 'win' runs on Windows (PowerShell: $ErrorActionPreference = \"Stop\")"},
      {"gitlab darwin tag runs", ".gitlab-ci.yml",
       "build:\n  script: [touch ran.txt]\nmac:\n  tags: [darwin, twine]\n  script: [touch mac.txt]\n", ""},
      {"bitbucket windows runner", "bitbucket-pipelines.yml",
       "pipelines:\n  default:\n    - step: {name: lin, script: [touch ran.txt]}\n"
       "    - step:\n        name: win\n        runs-on: [self.hosted, windows]\n        script: [touch win.txt, dir]\n",
       "Step 'win-1' runs on Windows (\"runs-on: [self.hosted, windows]\")"},
      {"bitbucket powershell script", "bitbucket-pipelines.yml",
       "pipelines:\n  default:\n    - step: {name: lin, script: [touch ran.txt]}\n"
       "    - step:\n        name: win\n        runs-on: [self.hosted]\n"
       "        script: [touch win.txt, 'New-Item -ItemType Directory out']\n",
       "Step 'win-1' runs on Windows (\"PowerShell: New-Item -ItemType Directory out\")"},
      {"circleci windows resource class", ".circleci/config.yml",
       "version: 2.1\njobs:\n  lin: {docker: [{image: cimg/base:stable}], steps: [{run: touch ran.txt}]}\n"
       "  win: {machine: true, resource_class: acme/win-runner, steps: [{run: touch win.txt}, {run: dir}]}\n"
       "workflows:\n  w: {jobs: [lin, win]}\n",
       "Job 'win' runs on Windows (\"resource_class: acme/win-runner\")"},
      {"circleci powershell steps", ".circleci/config.yml",
       "version: 2.1\njobs:\n  lin: {docker: [{image: cimg/base:stable}], steps: [{run: touch ran.txt}]}\n"
       "  win: {machine: true, resource_class: acme/builder,\n"
       "        steps: [{run: touch win.txt}, {run: 'Write-Host hi'}]}\n"
       "workflows:\n  w: {jobs: [lin, win]}\n",
       "Job 'win' runs on Windows (\"PowerShell: Write-Host hi\")"},
      {"azure self-hosted pool", "azure-pipelines.yml",
       "jobs:\n  - job: lin\n    steps: [{script: touch ran.txt}]\n"
       "  - job: win\n    pool: {name: win-agents}\n    steps: [{script: touch win.txt}, {script: dir}]\n",
       "Job 'win' runs on Windows (\"pool: win-agents\")"},
      {"azure windows demand", "azure-pipelines.yml",
       "jobs:\n  - job: lin\n    steps: [{script: touch ran.txt}]\n"
       "  - job: win\n    pool:\n      name: Default\n      demands: Agent.OS -equals Windows_NT\n"
       "    steps: [{script: touch win.txt}, {script: dir}]\n",
       "Job 'win' runs on Windows (\"demands: Agent.OS -equals Windows_NT\")"},
      {"github win64 label", ".github/workflows/ci.yml",
       "on: push\njobs:\n  lin:\n    runs-on: ubuntu-latest\n    steps: [{run: touch ran.txt}]\n"
       "  win:\n    runs-on: [self-hosted, win64]\n    steps: [{run: touch win.txt}, {run: dir}]\n",
       "Job 'win' runs on Windows (\"runs-on: self-hosted, win64\")"},
      {"codebuild powershell phase", "buildspec.yml",
       "version: 0.2\nphases:\n  install:\n    commands: [touch ran.txt]\n"
       "  build:\n    commands: [touch win.txt, '$env:CONFIG = \"Release\"']\n",
       "Phase 'build' runs on Windows (\"PowerShell: $env:CONFIG = \"Release\"\")"},
  };
  return cases;
}

// Lets gtest print a failing parameter by its label instead of dumping the struct's bytes.
void PrintTo(const WindowsJobCase& c, std::ostream* os) { *os << c.label; }

// Adds nothing to DashPipelineTest's setup: unlike the stage-line suite it registers no fake
// tools, since none of these jobs should reach a tool call.
class ImportedWindows : public DashPipelineTest, public ::testing::WithParamInterface<WindowsJobCase> {};

TEST_P(ImportedWindows, WindowsJobsNeverRunAndAreNamed) {
  const WindowsJobCase& c = GetParam();
  TempRepo repo;
  // The report is the converter's own text and the only place the OS name is checked; brisko.yml
  // is read after the run.
  std::string report = convert(repo, c.file, c.content);
  RunResult run = runPipeline(repo);
  const std::string yml = repo.read("brisko.yml");
  // Exit status 0 is expected in both branches. The marker files, not the status, show which jobs
  // ran, since a Windows job's second line might succeed or fail under sh.
  EXPECT_EQ(run.exitCode, 0) << yml << run.out;
  // An empty name marks the darwin row: nothing may be called Windows, and both its job and the
  // build job must run, so no guard comment is expected and the test ends here.
  if (c.named.empty()) {
    EXPECT_FALSE(contains(report, "runs on Windows")) << report;
    expectMarkers(repo, run, {"ran.txt", "mac.txt"}, {});
    return;
  }
  EXPECT_TRUE(contains(report, c.named)) << report;
  // A guard comment shows the Windows job was kept in brisko.yml, commented out, rather than
  // dropped. A missing win.txt proves it did not run, and ran.txt shows the other job did.
  EXPECT_TRUE(contains(yml, "# brisko: guarded: ")) << yml;
  expectMarkers(repo, run, {"ran.txt"}, {"win.txt"});
}

// paramName turns each label, with its spaces, into a name gtest accepts.
INSTANTIATE_TEST_SUITE_P(Table, ImportedWindows, ::testing::ValuesIn(windowsJobCases()),
                         [](const auto& info) { return paramName(info.param.label); });

}  // namespace
}  // namespace brisko::testkit
