// init's project picker and detection report.
#include <fmt/format.h>

#include <array>
#include <cctype>
#include <charconv>
#include <set>

#include "cli/cli.h"
#include "cmd/init.h"
#include "base/strings.h"

namespace brisko {

namespace {

// Compared against whole lowercased path segments, not substrings.
constexpr std::array<std::string_view, 8> kGeneratedDirNames = {
    "gen", "dist", "build", "target", "vendor", "codegen", "generated", "node_modules",
};

std::string projectLabel(const detect::Project& p) {
  return fmt::format("{} {} ({})", cli::Bold(p.Stack), p.Framework, p.Dir);
}

}  // namespace

// "apps/Dist/web" has the segment "dist", so it is true; "distribution" is false. "bin" counts
// only as the whole path or the last segment: "tools/bin" is true, "bin/tool" is false.
bool looksGenerated(std::string_view dir) {
  const std::string d = lower(dir);
  size_t start = 0;
  for (;;) {
    size_t slash = d.find('/', start);
    // With no slash left, the rest of the path is the last segment.
    std::string_view seg =
        std::string_view(d).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    for (auto name : kGeneratedDirNames) {
      if (seg == name) return true;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return d == "bin" || d.ends_with("/bin");
}

void printProjectChoices(const std::vector<detect::Project>& projects, const std::vector<bool>& included,
                         const cli::PromptIO& io) {
  std::string out = "\n";
  for (size_t i = 0; i < projects.size(); ++i) {
    std::string mark = included[i] ? cli::Green("[x]") : cli::Dim("[ ]");
    out += fmt::format("    {} {}) {}\n", mark, i + 1, projectLabel(projects[i]));
  }
  io.write(out);
}

// Compared after lowercasing, so "ALL" and "None" also work; the choice overwrites every entry.
bool applyBulkChoice(std::string_view input, std::vector<bool>& included) {
  const std::string in = lower(input);
  if (in == "a" || in == "all") {
    std::fill(included.begin(), included.end(), true);
    return true;
  }
  if (in == "n" || in == "none") {
    std::fill(included.begin(), included.end(), false);
    return true;
  }
  return false;
}

void runProjectPickerLoop(const std::vector<detect::Project>& projects, std::vector<bool>& included,
                          const cli::PromptIO& io) {
  for (;;) {
    printProjectChoices(projects, included, io);
    io.write("\n  Toggle [number], Enter to confirm, A=all, N=none: ");
    std::string line = std::string(trimSpace(io.readLine()));
    // An empty line, whether from Enter or the end of input, confirms the selection.
    if (line.empty()) return;
    if (applyBulkChoice(line, included)) continue;
    std::string_view digits = line;
    // A leading '+' is removed by hand, since std::from_chars does not accept it.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    size_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Anything that is not wholly digits, such as "2x", "-1" or a lone "+", is ignored and the
    // list is redrawn.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) continue;
    // Numbering is 1-based, so "3" toggles projects[2]; numbers out of range are ignored.
    if (n >= 1 && n <= projects.size()) included[n - 1] = !included[n - 1];
  }
}

std::vector<detect::Project> collectIncludedProjects(const std::vector<detect::Project>& projects,
                                                     const std::vector<bool>& included) {
  std::vector<detect::Project> out;
  for (size_t i = 0; i < projects.size(); ++i) {
    if (included[i]) out.push_back(projects[i]);
  }
  // Selecting nothing falls back to every detected project.
  if (out.empty()) {
    cli::Warn("No projects selected; falling back to all detected projects.");
    return projects;
  }
  return out;
}

std::vector<detect::Project> pickProjectsInteractive(const std::vector<detect::Project>& projects, bool nonInteractive,
                                                     const cli::PromptIO& io) {
  // With fewer than two projects, or in non-interactive mode, no prompt is shown.
  if (projects.size() < 2 || nonInteractive) return projects;
  std::vector<bool> included;
  included.reserve(projects.size());
  // Folders that look generated start unchecked.
  for (const auto& p : projects) included.push_back(!looksGenerated(p.Dir));
  io.write("\n" + cli::InfoLine("Multiple projects detected. Select which to include:"));
  runProjectPickerLoop(projects, included, io);
  return collectIncludedProjects(projects, included);
}

void printDetectedProjects(const std::string& dir, const std::vector<detect::Project>& projects) {
  cli::Success(fmt::format("Found {} project(s)", projects.size()));
  for (size_t i = 0; i < projects.size(); ++i) {
    cli::Step(static_cast<int>(i + 1), static_cast<int>(projects.size()), projectLabel(projects[i]));
  }
  if (detect::IsTurboRepo(dir)) {
    cli::Info(fmt::format("Turborepo detected — {} tasks", detect::TurboTasks(dir).size()));
  }
}

void printDeployTargets(const std::vector<detect::DeployTarget>& targets) {
  if (targets.empty()) return;
  cli::Info(fmt::format("Deploy targets detected: {}", targets.size()));
  for (const auto& t : targets) {
    cli::Print(
        fmt::format("    {} {} {}\n", cli::Green(">>"), cli::Bold(t.Platform), cli::Dim("(" + t.ConfigFile + ")")));
  }
}

void resolveDeployTarget(const std::string& dir, const std::vector<detect::DeployTarget>& targets) {
  // When targets were detected, nothing is printed.
  if (!targets.empty()) return;
  if (detect::AmbiguousDeploy(detect::RankDeployTargets(dir))) {
    cli::Warn("No clear deploy target detected — add one under deploy: in brisko.yml when you are ready");
  }
}

}  // namespace brisko
