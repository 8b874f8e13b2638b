// brisko index: the code-intelligence index of the working folder, and its upload.
#include <algorithm>

#include <fmt/format.h>

#include "account/userconfig.h"
#include "base/git.h"
#include "base/paths.h"
#include "base/settings.h"
#include "cli/cli.h"
#include "cmd/commands.h"
#include "intel/codeintel.h"
#include "intel/upload.h"

namespace brisko {

namespace {

// Languages are listed in the iteration order of ci.Stats.Languages, each with its file count.
void printLanguages(const intel::CodeIntel& ci) {
  cli::Print("\n");
  cli::Info("Languages:");
  for (const auto& [lang, n] : ci.Stats.Languages) {
    cli::Print(fmt::format("  {} {}: {} files\n", cli::Dot, lang, n));
  }
}

// Prints nothing without symbols. Otherwise it shows the first 10 in stored order; for example, 23
// symbols show 10 and then "... and 13 more".
void printSymbolSample(const intel::CodeIntel& ci) {
  if (ci.Symbols.empty()) return;
  cli::Print("\n");
  cli::Info("Exported symbols (sample):");
  const size_t shown = std::min<size_t>(ci.Symbols.size(), 10);
  for (size_t i = 0; i < shown; ++i) {
    const auto& s = ci.Symbols[i];
    cli::Print(fmt::format("  {} {} {} ({}:{})\n", cli::Dot, cli::Green(s.Kind), s.Name, s.File, s.Line));
  }
  if (ci.Symbols.size() > 10) cli::Print(fmt::format("  ... and {} more\n", ci.Symbols.size() - 10));
}

void printComplexity(const intel::CodeIntel& ci) {
  cli::Print("\n");
  cli::Info("Highest complexity:");
  // These pointers into ci.Files stay valid while ci is alive, which covers this function.
  std::vector<const intel::FileProfile*> files;
  for (const auto& [path, p] : ci.Files) {
    // Files with complexity 0 are left out entirely.
    if (p.Complexity > 0) files.push_back(&p);
  }
  // Equal counts stay in path order.
  std::stable_sort(files.begin(), files.end(), [](auto* a, auto* b) { return a->Complexity > b->Complexity; });
  // At most five files are printed, highest complexity first.
  for (size_t i = 0; i < files.size() && i < 5; ++i) {
    cli::Print(fmt::format("  {} {} (complexity: {})\n", cli::Dot, files[i]->Path, files[i]->Complexity));
  }
}

void printHotspots(const std::string& folder) {
  auto hs = intel::GitHotspots(folder, 8);
  // With no hotspots, not even the heading is printed.
  if (hs.empty()) return;
  cli::Print("\n");
  cli::Info("Git hotspots (most changed files):");
  for (const auto& h : hs) {
    cli::Print(fmt::format("  {} {} ({} changes, {} authors)\n", cli::Dot, h.File, h.Changes, h.Authors));
  }
}

// Uploads the graph when a login token and an origin remote are known; otherwise tips
// at login. A failed upload fails the command: the user asked for it by logging in, and
// an exit status of 0 would tell a script it happened.
Status uploadIfAuth(const intel::CodeIntel& ci, cli::Spinner& spinner) {
  // BRISKO_TOKEN wins over the saved login token.
  std::string repo = git::gitRemoteRepo();
  std::string token = settings::env("BRISKO_TOKEN");
  if (token.empty()) token = account::loadAuthToken();
  // A missing token or remote is not an error: only the tip is printed and the command succeeds.
  if (token.empty() || repo.empty()) {
    cli::Print("\n");
    cli::Print(cli::Dim("  Tip: " + cli::Blue("brisko login") + " to upload and enable blast radius analysis") + "\n");
    return ok();
  }
  spinner.Start("Uploading code intelligence...");
  Status st = intel::uploadGraph(repo, ci.DepGraph, token);
  // The spinner is stopped with the upload's outcome before any message is printed.
  spinner.Stop(st.has_value());
  if (!st) return fail(Error::wrap("Upload failed", st.error()));
  cli::Success("Intelligence uploaded — blast radius + smart test selection enabled");
  return ok();
}

}  // namespace

// The folder is scanned under a spinner, the stats are printed, and then uploadIfAuth runs; the
// command's status is the upload's status.
Status cmdIndex(const ContextPtr&, const Args& args) {
  if (wantsHelp(args)) {
    printSubUsage("index", "brisko index",
                  "Build a dependency graph and code intelligence index for blast radius analysis.", {},
                  {"brisko index", "brisko index --upload"});
    return ok();
  }
  auto folder = fs::currentDir();
  // A failure of currentDir is also reported as "scan failed".
  if (!folder) return std::unexpected(Error::wrap("scan failed", folder.error()));

  cli::Header("Brisko Index — Code Intelligence");
  auto spinner = cli::NewSpinner();
  spinner->Start("Scanning codebase...");
  auto ci = intel::BuildCodeIntel(*folder);
  // The spinner is stopped before the error check so that it never keeps animating on failure.
  spinner->Stop(ci.has_value());
  if (!ci) return std::unexpected(Error::wrap("scan failed", ci.error()));

  cli::Success(fmt::format("Indexed {} files, {} symbols, {} dependencies", ci->Stats.TotalFiles,
                           ci->Stats.TotalSymbols, ci->Stats.TotalEdges));
  printLanguages(*ci);
  printSymbolSample(*ci);
  printComplexity(*ci);
  printHotspots(*folder);
  return uploadIfAuth(*ci, *spinner);
}

}  // namespace brisko
