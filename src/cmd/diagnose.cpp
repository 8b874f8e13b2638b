#include <fmt/format.h>

#include "base/paths.h"
#include "base/process.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "cmd/aicmd.h"
#include "cmd/commands.h"
#include "detect/detect.h"
#include "runner/runner.h"

namespace brisko {

// The explanation and the fix are a model's text: shown, never obeyed by the terminal.
void printDiagnoses(const std::vector<ai::Diagnosis>& diagnoses) {
  for (const auto& d : diagnoses) {
    cli::Print("\n");
    cli::Info(cli::Bold(d.Check) + " — " + d.Confidence + " confidence");
    cli::Print(fmt::format("    {}\n", stripControls(d.Explanation)));
    cli::Print(fmt::format("    {} {}\n", cli::Green("Fix:"), stripControls(d.Suggestion)));
  }
}

// The words after the command word are the error text to explain (flags dropped); with
// none, the repository's own checks are run and their failures explained. Succeeds
// whatever the checks did.
Status cmdDiagnose(const ContextPtr& ctx, const Args& args) {
  auto client = getAIClient(args);
  if (!client) return fail(client.error());
  cli::Header("Brisko Diagnose");

  std::vector<std::string> words;
  for (const auto& a : args) {
    if (a.empty() || a[0] != '-') words.push_back(a);
  }

  cli::Spinner spinner;
  if (!words.empty()) {
    const std::string text = join(words, " ");
    runner::Run run;
    runner::Result r;
    r.Check = "user-supplied error";
    r.Passed = false;
    r.Output = text;
    run.Results.push_back(r);
    run.Passed = false;
    spinner.Start("AI analyzing error...");
    auto diagnoses = ai::DiagnoseRun(ctx, *client, run);
    spinner.Stop(!diagnoses.empty());
    printDiagnoses(diagnoses);
    return {};
  }

  spinner.Start("Running checks...");
  std::string root = fs::currentDir().value_or(".");
  auto projects = detect::Scan(root);
  auto run = runner::Execute(ctx, root, projects);
  spinner.Stop(true);
  if (proc::interrupted()) return fail("interrupted");  // a partial run is nothing to diagnose
  if (run.Passed) {
    cli::Success("All checks passed — nothing to diagnose");
    return {};
  }
  cli::Spinner analysing;
  analysing.Start("AI analyzing failures...");
  auto diagnoses = ai::DiagnoseRun(ctx, *client, run);
  analysing.Stop(!diagnoses.empty());
  printDiagnoses(diagnoses);
  return {};
}

}  // namespace brisko
